// Worklist rows for the store, matching and intake tests: the keys they look at, every other column empty.
#pragma once

#include <string>
#include <utility>

#include "worklist/WorklistItem.h"

inline WorklistItem Item(std::string patientId, std::string patientName, std::string modality = "",
                         std::string station = "", std::string startDate = "") {
  WorklistItem item;
  item.PATIENT_ID = std::move(patientId);
  item.PATIENT_NAME = std::move(patientName);
  item.MODALITY = std::move(modality);
  item.SCHEDULED_STATION_AE_TITLE = std::move(station);
  item.START_DATE = std::move(startDate);
  return item;
}
