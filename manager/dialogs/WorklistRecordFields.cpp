/*
 * Holds the rules of the worklist record editor apart from its window. A table ties each row
 * number to a label, a record field and a display kind; labels, shown values and stored values are
 * all looked up there by row. A typed value goes through StoredFieldValue, which turns a date or
 * time into its DICOM form or refuses it, and an accepted one is then put into the record by
 * SetWorklistFieldValue. The second does no checking of its own, so the conversion has to come
 * first.
 */
#include "manager/dialogs/WorklistRecordFields.h"

#include <vector>

#include "dicom/DateTimeDisplay.h"
#include "dicom/DicomDateTime.h"
#include "manager/ui/Localisation.h"
#include "platform/Text.h"

namespace {

// The position of "MODALITY" in kWorklistFieldRows, counted from 0. It must follow when rows are
// inserted or moved before it, or another field gets upper-cased.
constexpr std::size_t kModalityRow = 15;

}  // namespace

// SCHEDULED_PERFORMING_PHYSICIAN_NAME keeps its underscores: that is how users know the row.
const std::array<WorklistFieldRow, kWorklistFieldRowCount> kWorklistFieldRows = {{
    {"PATIENT ID", &WorklistItem::PATIENT_ID, FieldDisplay::Text, false},
    {"PATIENT NAME", &WorklistItem::PATIENT_NAME, FieldDisplay::Text, false},
    {"PATIENT BIRTHDATE", &WorklistItem::PATIENT_BIRTHDATE, FieldDisplay::Date, true},
    {"PATIENT SEX", &WorklistItem::PATIENT_SEX, FieldDisplay::Text, true},
    {"PATIENT TELEPHONE NUMBER", &WorklistItem::PATIENT_TELEPHONE_NUMBER, FieldDisplay::Text, true},
    {"PATIENT ADDRESS", &WorklistItem::PATIENT_ADDRESS, FieldDisplay::Text, true},
    {"ACCESSION NUMBER", &WorklistItem::ACCESSION_NUMBER, FieldDisplay::Text, true},
    {"MEDICAL ALERTS", &WorklistItem::MEDICAL_ALERTS, FieldDisplay::Text, true},
    {"ALLERGIES", &WorklistItem::ALLERGIES, FieldDisplay::Text, true},
    {"STUDY INSTANCE UID", &WorklistItem::STUDY_INSTANCE_UID, FieldDisplay::Text, true},
    {"STUDY DESCRIPTION", &WorklistItem::STUDY_DESCRIPTION, FieldDisplay::Text, true},
    {"NAME OF PHYSICIAN READING STUDY", &WorklistItem::NAME_OF_PHYSICIAN_READING_STUDY, FieldDisplay::Text,
     true},
    {"REQUESTING PHYSICIAN NAME", &WorklistItem::REQUESTING_PHYSICIAN_NAME, FieldDisplay::Text, true},
    {"REFERRING PHYSICIAN NAME", &WorklistItem::REFERRING_PHYSICIAN_NAME, FieldDisplay::Text, true},
    {"REQUESTED PROCEDURE DESCRIPTION", &WorklistItem::REQUESTED_PROCEDURE_DESCRIPTION, FieldDisplay::Text,
     true},
    {"MODALITY", &WorklistItem::MODALITY, FieldDisplay::Text, true},
    {"REQUESTED CONTRAST AGENT", &WorklistItem::REQUESTED_CONTRAST_AGENT, FieldDisplay::Text, true},
    {"SCHEDULED STATION AE TITLE", &WorklistItem::SCHEDULED_STATION_AE_TITLE, FieldDisplay::Text, true},
    {"START DATE", &WorklistItem::START_DATE, FieldDisplay::Date, true},
    {"START TIME", &WorklistItem::START_TIME, FieldDisplay::Time, true},
    {"SCHEDULED_PERFORMING_PHYSICIAN_NAME", &WorklistItem::SCHEDULED_PERFORMING_PHYSICIAN_NAME,
     FieldDisplay::Text, true},
    {"SCHEDULED PROCEDURE STEP DESCRIPTION", &WorklistItem::SCHEDULED_PROCEDURE_STEP_DESCRIPTION,
     FieldDisplay::Text, true},
    {"SCHEDULED PROCEDURE STEP ID", &WorklistItem::SCHEDULED_PROCEDURE_STEP_ID, FieldDisplay::Text, true},
    {"SCHEDULED STATION NAME", &WorklistItem::SCHEDULED_STATION_NAME, FieldDisplay::Text, true},
    {"SCHEDULED PROCEDURE STEP LOCATION", &WorklistItem::SCHEDULED_PROCEDURE_STEP_LOCATION,
     FieldDisplay::Text, true},
    {"PRE-MEDICATION", &WorklistItem::PRE_MEDICATION, FieldDisplay::Text, true},
    {"SCHEDULED PROCEDURE STEP COMMENTS", &WorklistItem::SCHEDULED_PROCEDURE_STEP_COMMENTS,
     FieldDisplay::Text, true},
    {"SCHEDULED PROCEDURE STATUS", &WorklistItem::SCHEDULED_PROCEDURE_STATUS, FieldDisplay::Text, true},
    {"REQUESTED PROCEDURE ID", &WorklistItem::REQUESTED_PROCEDURE_ID, FieldDisplay::Text, false},
    {"REQUESTED PROCEDURE PRIORITY", &WorklistItem::REQUESTED_PROCEDURE_PRIORITY, FieldDisplay::Text, true},
}};

std::string WorklistEditorCaption(int mode) {
  switch (mode) {
    case kCreateRecordMode:
      return "Create New Worklist Record";
    case kImportRecordMode:
      return "Import Worklist Record";
    case kUpdateRecordMode:
      return "Update Worklist Record";
    case kDeleteRecordMode:
      return "Delete Worklist Record";
    case kEditRecordMode:
      return "Edit Worklist Record";
    case kViewRecordMode:
      return "View Worklist Record";
    default:
      return {};
  }
}

bool IsWorklistEditorEditable(int mode) { return mode == kCreateRecordMode || mode == kEditRecordMode; }

std::string WorklistFieldLabel(std::size_t row, int mode) {
  // The table's order matters here as well: rows 0 and 1 are the patient's ID and name, the two
  // fields MissingRequiredFieldMessage insists on. A row outside the table makes at() throw
  // std::out_of_range.
  std::string label = kWorklistFieldRows.at(row).label;
  if (row <= 1 && IsWorklistEditorEditable(mode)) label += " (*)";
  return label;
}

std::string WorklistFieldDisplayValue(const WorklistItem& record, std::size_t row) {
  const WorklistFieldRow& field = kWorklistFieldRows.at(row);
  // The row holds a pointer to a member, so one lookup serves every field without a switch over
  // names.
  const std::string& value = record.*field.field;
  switch (field.display) {
    case FieldDisplay::Date:
      return FormatDicomDate(value);
    case FieldDisplay::Time:
      return FormatDicomTime(value);
    case FieldDisplay::Text:
      break;
  }
  return value;
}

void SetWorklistFieldValue(WorklistItem& record, std::size_t row, const std::string& value) {
  // DICOM code strings such as the modality allow no lower-case letters, so "ct" is stored as
  // "CT".
  record.*kWorklistFieldRows.at(row).field = row == kModalityRow ? AsciiUpper(value) : value;
}

namespace {

// The second argument must be a lower-case letter; its capital is derived from it, so 'm' matches
// both "MM/dd/yyyy" and "m/d/yy".
bool IsLetter(char c, char letter) { return c == letter || c == letter - 'a' + 'A'; }

// The date in the shown order or ISO's, as "Y-M-D" for the DICOM reader; empty when it is neither.
std::string YearMonthDay(const std::string& text, std::string_view shortDatePattern) {
  // Splits the text into digit groups, then orders them by the first and last letters of the
  // pattern. With "dd/MM/yyyy", "16/12/2026" gives the groups 16, 12 and 2026 and the result
  // "2026-12-16". Whether the day and month exist is left to ToDicomDate.
  std::vector<std::string> parts(1);
  char separator = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      parts.back() += c;
    } else if ((c == '/' || c == '-' || c == '.') && !parts.back().empty() &&
               (separator == 0 || c == separator)) {
      // A separator counts only after a digit and must be the same throughout, so "/12/2026" and
      // "12/16-2026" are both refused.
      separator = c;
      parts.emplace_back();
    } else {
      return {};
    }
  }
  // The first two groups cannot be empty, since a separator needs digits before it; only the last
  // can, as in "12/16/".
  if (parts.size() != 3 || parts[2].empty()) return {};
  // Without a pattern the order is taken as year, month, day, so a date with its year last is then
  // refused.
  const char first = shortDatePattern.empty() ? 'y' : shortDatePattern.front();
  const char last = shortDatePattern.empty() ? 'd' : shortDatePattern.back();
  if (parts[0].size() == 4) {
    // Year first: ISO's order, or the shown one, which may put the day before the month.
    if (separator == '/' && IsLetter(first, 'y') && IsLetter(last, 'm'))
      return parts[0] + "-" + parts[2] + "-" + parts[1];
    return parts[0] + "-" + parts[1] + "-" + parts[2];
  }
  // The year must have four digits, so "12/16/26" is refused rather than given a guessed century.
  if (parts[2].size() != 4) return {};
  if (IsLetter(first, 'm')) return parts[2] + "-" + parts[0] + "-" + parts[1];
  if (IsLetter(first, 'd')) return parts[2] + "-" + parts[1] + "-" + parts[0];
  // The year was typed last but the pattern does not begin with day or month, so nothing tells
  // which of the two came first.
  return {};
}

// The shown form of a date, for the refusal.
std::string ShownDateForm(std::string_view shortDatePattern) {
  // Without a pattern the message names DICOM's own form, which StoredFieldValue takes under any
  // pattern.
  if (shortDatePattern.empty()) return "YYYYMMDD";
  const char first = shortDatePattern.front();
  const char last = shortDatePattern.back();
  if (IsLetter(first, 'm')) return "MM/DD/YYYY";
  if (IsLetter(first, 'd')) return "DD/MM/YYYY";
  return IsLetter(last, 'm') ? "YYYY/DD/MM" : "YYYY/MM/DD";
}

}  // namespace

std::optional<std::string> StoredFieldValue(FieldDisplay display, std::string_view typed,
                                            std::string_view shortDatePattern) {
  // Only dates and times use the trimmed text; a text field returns early with its blanks kept,
  // and an empty one is a value, not a refusal.
  const std::string text = Trim(typed);
  std::string stored;
  switch (display) {
    case FieldDisplay::Text:
      return std::string(typed);
    case FieldDisplay::Date:
      // Digits alone are DICOM's own form; otherwise the shown order or ISO's.
      stored = ToDicomDate(text.find_first_not_of("0123456789") == std::string::npos
                               ? text
                               : YearMonthDay(text, shortDatePattern));
      break;
    case FieldDisplay::Time:
      stored = ToDicomTime(text);
      break;
  }
  // Both converters and YearMonthDay report failure by an empty string, which becomes "none" here,
  // so a caller cannot store it by mistake.
  if (stored.empty()) return std::nullopt;
  return stored;
}

std::string UnreadableFieldValueMessage(FieldDisplay display, std::string_view shortDatePattern) {
  if (display == FieldDisplay::Time)
    return TranslateText(g_InterfaceLanguage, "The value is not a time: type it as HH:MM or HH:MM:SS");
  // The form is put in after translation, so the key stays the same for every date pattern and a
  // translation may place "%s" where its grammar needs it.
  return ReplaceAll(
      TranslateText(g_InterfaceLanguage, "The value is not a date: type it as %s or as YYYY-MM-DD"), "%s",
      ShownDateForm(shortDatePattern));
}

std::optional<std::string> MissingRequiredFieldMessage(const WorklistItem& record, int mode) {
  // The other modes hand back a record without this check, even one with no ID or name.
  if (!IsWorklistEditorEditable(mode)) return std::nullopt;
  if (record.PATIENT_ID.empty()) return "The field \"PATIENT ID\" is empty";
  if (record.PATIENT_NAME.empty()) return "The field \"PATIENT NAME\" is empty";
  return std::nullopt;
}
