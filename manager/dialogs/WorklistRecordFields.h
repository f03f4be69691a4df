// The rows of the worklist record editor: which field of a WorklistItem each of its 30 rows shows,
// how the value is displayed and whether the one-field editor lets it be emptied, and the six modes
// the editor is opened in. CHARACTER_SET and MESSAGE have no row; they pass through untouched.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "worklist/WorklistItem.h"

enum class FieldDisplay { Text, Date, Time };

struct WorklistFieldRow {
  const char* label;  // untranslated, as the list shows it
  WorklistItem::TextField field;
  FieldDisplay display;
  bool mayBeEmpty;  // false: the one-field editor refuses an empty value
};

inline constexpr std::size_t kWorklistFieldRowCount = 30;
extern const std::array<WorklistFieldRow, kWorklistFieldRowCount> kWorklistFieldRows;

// What the editor is opened for; the numbers are those the callers pass.
enum WorklistEditorMode : int {
  kCreateRecordMode = 0,
  kImportRecordMode = 1,
  kUpdateRecordMode = 2,
  kDeleteRecordMode = 3,
  kEditRecordMode = 4,
  kViewRecordMode = 5,
};

// The English caption of a mode; empty for a number outside 0 to 5.
std::string WorklistEditorCaption(int mode);
// Modes 0 and 4: the fields can be edited and OK checks the required ones.
bool IsWorklistEditorEditable(int mode);

// The row's label: rows 0 and 1 carry " (*)" in the editable modes.
std::string WorklistFieldLabel(std::size_t row, int mode);
// The value as the list shows it: dates and times in the user's display form, other texts as stored.
std::string WorklistFieldDisplayValue(const WorklistItem& record, std::size_t row);
// Stores an accepted edit: MODALITY upper-cased, every other field as typed.
void SetWorklistFieldValue(WorklistItem& record, std::size_t row, const std::string& value);

// A date or a time as the editor takes it: in the form the list shows it (the numbers in the order
// of the short-date pattern, with "/"; hours and minutes with ":"), in ISO form (2026-12-16) or as
// DICOM stores it; the result is what is stored, a DA (YYYYMMDD) or a TM (HHMM, HHMMSS...). None
// when the text is no real calendar date or time of day. A text field's value is kept as typed.
std::optional<std::string> StoredFieldValue(FieldDisplay display, std::string_view typed,
                                            std::string_view shortDatePattern);
// The refusal of a date or time the editor cannot read, in the interface language, naming the forms
// it takes.
std::string UnreadableFieldValueMessage(FieldDisplay display, std::string_view shortDatePattern);

// The English message that refuses OK in the editable modes (PATIENT ID checked before PATIENT
// NAME; blanks count as a value); none when the record may be handed back.
std::optional<std::string> MissingRequiredFieldMessage(const WorklistItem& record, int mode);
