/*
 * Keeps the one table of a worklist item's texts and turns a DICOM data set into an item.
 * Comparison, the emptiness test and the marks for emptied texts all go through that table, so its
 * order is shared state that they depend on. SetFromDataSet passes over the elements once, finds
 * the member for a tag in one of two tag tables, and decodes the value with the character set in
 * force at that point.
 */
#include "worklist/WorklistItem.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "dicom/CharacterSets.h"
#include "dicom/MCNetFieldArray.h"

// MESSAGE has to stay last, because comparison and emptiness leave out the last entry by count. A
// text's place here is also its bit in `emptied`. Were there fewer entries than kTextCount, the
// rest would be null member pointers, which must not be dereferenced.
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

// Ties a DICOM tag to the member that receives its value.
struct TagField {
  std::uint16_t group;
  std::uint16_t element;
  WorklistItem::TextField field;
};

// Looked up for elements of the data set itself; a modality or start date found at that level has
// no entry and is passed over.
const TagField kTopLevelFields[] = {
    {0x0008, 0x0050, &WorklistItem::ACCESSION_NUMBER},
    {0x0008, 0x0090, &WorklistItem::REFERRING_PHYSICIAN_NAME},
    {0x0008, 0x1030, &WorklistItem::STUDY_DESCRIPTION},
    {0x0008, 0x1060, &WorklistItem::NAME_OF_PHYSICIAN_READING_STUDY},
    {0x0010, 0x0010, &WorklistItem::PATIENT_NAME},
    {0x0010, 0x0020, &WorklistItem::PATIENT_ID},
    {0x0010, 0x0030, &WorklistItem::PATIENT_BIRTHDATE},
    {0x0010, 0x0040, &WorklistItem::PATIENT_SEX},
    {0x0010, 0x1040, &WorklistItem::PATIENT_ADDRESS},
    {0x0010, 0x2000, &WorklistItem::MEDICAL_ALERTS},
    {0x0010, 0x2110, &WorklistItem::ALLERGIES},
    {0x0010, 0x2154, &WorklistItem::PATIENT_TELEPHONE_NUMBER},
    {0x0020, 0x000D, &WorklistItem::STUDY_INSTANCE_UID},
    {0x0032, 0x1032, &WorklistItem::REQUESTING_PHYSICIAN_NAME},
    {0x0032, 0x1060, &WorklistItem::REQUESTED_PROCEDURE_DESCRIPTION},
    {0x0040, 0x1001, &WorklistItem::REQUESTED_PROCEDURE_ID},
    {0x0040, 0x1003, &WorklistItem::REQUESTED_PROCEDURE_PRIORITY},
};

// Looked up inside the item of (0040,0100). The accession number is in both tables: the one read
// later stands, which in ascending tag order is the sequence item's.
const TagField kSequenceItemFields[] = {
    {0x0008, 0x0050, &WorklistItem::ACCESSION_NUMBER},
    {0x0008, 0x0060, &WorklistItem::MODALITY},
    {0x0040, 0x0001, &WorklistItem::SCHEDULED_STATION_AE_TITLE},
    {0x0040, 0x0002, &WorklistItem::START_DATE},
    {0x0040, 0x0003, &WorklistItem::START_TIME},
    {0x0040, 0x0006, &WorklistItem::SCHEDULED_PERFORMING_PHYSICIAN_NAME},
    {0x0040, 0x0009, &WorklistItem::SCHEDULED_PROCEDURE_STEP_ID},
    {0x0040, 0x0010, &WorklistItem::SCHEDULED_STATION_NAME},
    {0x0040, 0x0011, &WorklistItem::SCHEDULED_PROCEDURE_STEP_LOCATION},
    {0x0040, 0x0020, &WorklistItem::SCHEDULED_PROCEDURE_STATUS},
};

// A null member pointer means that the tag is not one the item keeps, so callers test the result
// before they assign through it.
template <std::size_t N>
WorklistItem::TextField FieldFor(const TagField (&table)[N], const MCNetField& element) {
  for (const TagField& entry : table) {
    if (element.HasTag(entry.group, entry.element)) return entry.field;
  }
  return nullptr;
}

// Every tag read here is of a text VR (AE, CS, DA, LO, PN, SH, TM, UI), whose trailing spaces pad
// the value to an even length and are no part of it (PS3.5 6.2); leading spaces stay. Without the
// pad, "P1001" from another server is the same text as "P1001" from an HL7 order.
std::string DecodeValue(const MCNetField& element, const std::string& charset) {
  if (!element.value) return {};
  const std::string_view bytes(reinterpret_cast<const char*>(element.value.get()), element.ValueLength());
  std::string text = ConvertFromCharset(bytes, charset, element.TextKind());
  // For "P1001 " the last other character is at 4, so the erase starts at 5. For a text of blanks
  // alone, npos + 1 wraps to 0 and the whole text goes.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

// The message, the key and the emptied marks take no part, so two items with equal texts from
// different orders are equal.
bool WorklistItem::operator==(const WorklistItem& other) const {
  return std::all_of(kTextFields.begin(), kTextFields.begin() + kComparedTextCount,
                     [&](TextField field) { return this->*field == other.*field; });
}

namespace {

// A member that is not in the table gives kTextCount, one past the last valid place.
std::size_t PlaceOf(WorklistItem::TextField field) {
  return static_cast<std::size_t>(
      std::find(WorklistItem::kTextFields.begin(), WorklistItem::kTextFields.end(), field) -
      WorklistItem::kTextFields.begin());
}

}  // namespace

// An empty string alone cannot tell a text that was never given from one deliberately emptied; the
// mark keeps them apart. Assigning to the member later does not take the mark away.
void WorklistItem::Empty(TextField field) {
  (this->*field).clear();
  emptied.set(PlaceOf(field));
}

bool WorklistItem::Empties(TextField field) const { return emptied.test(PlaceOf(field)); }

// An item that holds nothing but a message counts as empty.
bool WorklistItem::IsEmpty() const {
  return std::all_of(kTextFields.begin(), kTextFields.begin() + kComparedTextCount,
                     [&](TextField field) { return (this->*field).empty(); });
}

WorklistItem WorklistItem::SetFromDataSet(const MCNetFieldArray& dataSet) {
  WorklistItem item;
  const std::string defaultCharset = DefaultCharset();
  // (0008,0005) has the lowest tag of all: it governs every value after it.
  std::string charset = defaultCharset;
  for (const auto& element : dataSet.fields) {
    if (element->HasTag(0x0008, 0x0005)) {
      // Read with the default character set, since no other is known before this value.
      item.CHARACTER_SET = DecodeValue(*element, defaultCharset);
      charset = item.CHARACTER_SET;
    } else if (TextField field = FieldFor(kTopLevelFields, *element)) {
      item.*field = DecodeValue(*element, charset);
    } else if (element->HasTag(0x0040, 0x0100) && element->items.size() == 1) {
      // Only a sequence of exactly one item is read, as a WorklistItem has room for one step; with
      // none or several, its members stay as they were.
      for (const MCNetField& inner : element->items.front().items) {
        if (TextField field = FieldFor(kSequenceItemFields, inner)) item.*field = DecodeValue(inner, charset);
      }
    }
  }
  return item;
}

// Runs the destructor only: the storage remains the caller's to release, and the pointer must be
// to a live item.
void DestroyWorklistItem(WorklistItem* item) { std::destroy_at(item); }

// The match is exact: "STAT" is kept, while "stat" or "STAT " gives an empty text.
std::string NormalizePriority(const std::string& priority) {
  static constexpr std::array<std::string_view, 5> kPriorities = {"STAT", "HIGH", "ROUTINE", "MEDIUM", "LOW"};
  return std::find(kPriorities.begin(), kPriorities.end(), priority) != kPriorities.end() ? priority
                                                                                          : std::string();
}
