#include "worklist/WorklistItem.h"

#include <algorithm>
#include <memory>

const std::array<WorklistItem::TextField, WorklistItem::kTextCount> WorklistItem::kTextFields = {
    &WorklistItem::PATIENT_ID,
    &WorklistItem::PATIENT_NAME,
    &WorklistItem::PATIENT_BIRTHDATE,
    &WorklistItem::PATIENT_SEX,
    &WorklistItem::PATIENT_TELEPHONE_NUMBER,
    &WorklistItem::PATIENT_ADDRESS,
    &WorklistItem::CHARACTER_SET,
    &WorklistItem::ACCESSION_NUMBER,
    &WorklistItem::MEDICAL_ALERTS,
    &WorklistItem::ALLERGIES,
    &WorklistItem::STUDY_INSTANCE_UID,
    &WorklistItem::STUDY_DESCRIPTION,
    &WorklistItem::NAME_OF_PHYSICIAN_READING_STUDY,
    &WorklistItem::REQUESTING_PHYSICIAN_NAME,
    &WorklistItem::REFERRING_PHYSICIAN_NAME,
    &WorklistItem::REQUESTED_PROCEDURE_DESCRIPTION,
    &WorklistItem::MODALITY,
    &WorklistItem::REQUESTED_CONTRAST_AGENT,
    &WorklistItem::SCHEDULED_STATION_AE_TITLE,
    &WorklistItem::START_DATE,
    &WorklistItem::START_TIME,
    &WorklistItem::SCHEDULED_PERFORMING_PHYSICIAN_NAME,
    &WorklistItem::SCHEDULED_PROCEDURE_STEP_DESCRIPTION,
    &WorklistItem::SCHEDULED_PROCEDURE_STEP_COMMENTS,
    &WorklistItem::SCHEDULED_PROCEDURE_STEP_ID,
    &WorklistItem::SCHEDULED_STATION_NAME,
    &WorklistItem::SCHEDULED_PROCEDURE_STEP_LOCATION,
    &WorklistItem::PRE_MEDICATION,
    &WorklistItem::SCHEDULED_PROCEDURE_STATUS,
    &WorklistItem::REQUESTED_PROCEDURE_ID,
    &WorklistItem::REQUESTED_PROCEDURE_PRIORITY,
    &WorklistItem::MESSAGE,
};

namespace {

// Every text but the last (MESSAGE) takes part in comparison and emptiness.
constexpr std::size_t kComparedTextCount = WorklistItem::kTextCount - 1;

}  // namespace

bool WorklistItem::operator==(const WorklistItem& other) const {
  return std::all_of(kTextFields.begin(), kTextFields.begin() + kComparedTextCount,
                     [&](TextField field) { return this->*field == other.*field; });
}

bool WorklistItem::IsEmpty() const {
  return std::all_of(kTextFields.begin(), kTextFields.begin() + kComparedTextCount,
                     [&](TextField field) { return (this->*field).empty(); });
}

void DestroyWorklistItem(WorklistItem* item) { std::destroy_at(item); }
