// One scheduled procedure step: the key of its WORKLIST row and 32 texts, one per column.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

class MCNetFieldArray;

struct WorklistItem {
  // The row's key; 0 while the item belongs to no row.
  std::int64_t WORKLIST_PRKEY = 0;

  // The texts, in the order that comparison, emptiness and copying walk (kTextFields).
  std::string PATIENT_ID;                       // (0010,0020)
  std::string PATIENT_NAME;                     // (0010,0010)
  std::string PATIENT_BIRTHDATE;                // (0010,0030)
  std::string PATIENT_SEX;                      // (0010,0040)
  std::string PATIENT_TELEPHONE_NUMBER;         // (0010,2154)
  std::string PATIENT_ADDRESS;                  // (0010,1040)
  std::string CHARACTER_SET;                    // (0008,0005), empty for records from HL7
  std::string ACCESSION_NUMBER;                 // (0008,0050)
  std::string MEDICAL_ALERTS;                   // (0010,2000)
  std::string ALLERGIES;                        // (0010,2110)
  std::string STUDY_INSTANCE_UID;               // (0020,000D)
  std::string STUDY_DESCRIPTION;                // (0008,1030)
  std::string NAME_OF_PHYSICIAN_READING_STUDY;  // (0008,1060)
  std::string REQUESTING_PHYSICIAN_NAME;        // (0032,1032)
  std::string REFERRING_PHYSICIAN_NAME;         // (0008,0090)
  std::string REQUESTED_PROCEDURE_DESCRIPTION;  // (0032,1060)
  // From here to SCHEDULED_PROCEDURE_STATUS: the one Scheduled Procedure Step Sequence item.
  std::string MODALITY;                              // (0008,0060)
  std::string REQUESTED_CONTRAST_AGENT;              // (0032,1070)
  std::string SCHEDULED_STATION_AE_TITLE;            // (0040,0001)
  std::string START_DATE;                            // (0040,0002), DICOM DA text YYYYMMDD
  std::string START_TIME;                            // (0040,0003), DICOM TM text
  std::string SCHEDULED_PERFORMING_PHYSICIAN_NAME;   // (0040,0006)
  std::string SCHEDULED_PROCEDURE_STEP_DESCRIPTION;  // (0040,0007)
  std::string SCHEDULED_PROCEDURE_STEP_COMMENTS;     // (0040,0400)
  std::string SCHEDULED_PROCEDURE_STEP_ID;           // (0040,0009)
  std::string SCHEDULED_STATION_NAME;                // (0040,0010)
  std::string SCHEDULED_PROCEDURE_STEP_LOCATION;     // (0040,0011)
  std::string PRE_MEDICATION;                        // (0040,0012)
  std::string SCHEDULED_PROCEDURE_STATUS;            // (0040,0020)
  std::string REQUESTED_PROCEDURE_ID;                // (0040,1001)
  // "STAT", "HIGH", "ROUTINE", "MEDIUM", "LOW", or empty once it has passed through the store.
  std::string REQUESTED_PROCEDURE_PRIORITY;  // (0040,1003)
  // The HL7 message the record was made from, so that it can be sent again; no DICOM attribute.
  std::string MESSAGE;

  using TextField = std::string WorklistItem::*;
  static constexpr std::size_t kTextCount = 32;
  // The 32 texts in field order; MESSAGE is the last.
  static const std::array<TextField, kTextCount> kTextFields;

  // The empty texts that an order's update writes into its row, by their place in kTextFields: the
  // fields its message clears with HL7's null (""), and the start time of a start it gives without
  // one. Any other empty text of an update leaves the row's value as it is (HL7: a field not valued
  // means no change). Set by the HL7 field mapping; no part of comparison or emptiness.
  std::bitset<kTextCount> emptied;
  void Empty(TextField field);
  bool Empties(TextField field) const;

  // Equal when the 31 texts before MESSAGE are equal byte for byte; the key and MESSAGE do not count.
  bool operator==(const WorklistItem& other) const;
  // True when the 31 texts before MESSAGE are all empty.
  bool IsEmpty() const;

  // An item from one C-FIND response identifier: key 0, MESSAGE empty, the values decoded under
  // the response's own (0008,0005), or the default character set without one, each without the
  // trailing spaces that pad it.
  static WorklistItem SetFromDataSet(const MCNetFieldArray& dataSet);
};

// The priority rule: keeps exactly "STAT", "HIGH", "ROUTINE", "MEDIUM" or "LOW", else empty.
std::string NormalizePriority(const std::string& priority);

// Runs the item's destructor in place, for items destroyed one by one inside a list's storage.
void DestroyWorklistItem(WorklistItem* item);
