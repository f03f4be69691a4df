/*
 * Stamps a new association record with the local time, or has the association fill it.
 */
#include "net/MCServiceData.h"

#include "net/MCService.h"

MCServiceData::MCServiceData() {
  std::time_t now = std::time(nullptr);
  // Plain localtime would share one static buffer between threads.
  localtime_r(&now, &startTime);
}

MCServiceData::MCServiceData(const MCService& service) { Assign(service); }

void MCServiceData::Assign(const MCService& service) { service.CopyInto(*this); }

void MCServiceData::CopyFields(const MCServiceData& other) { *this = other; }
