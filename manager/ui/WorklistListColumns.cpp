/*
 * Lays out the worklist as a table: one constant array fixes the headings, base widths and column
 * order, and the functions derive scaled widths, a heading string and the cell texts of a row from
 * it or in step with it. Columns are matched by index alone, so a column added or moved here needs
 * the same change in the row texts.
 */
#include "manager/ui/WorklistListColumns.h"

#include "dicom/DateTimeDisplay.h"

// Base widths are pixels for a list 1920 wide; they add up to 2420, so the columns together are
// wider than the list.
const std::array<WorklistListColumn, kWorklistListColumnCount> kWorklistListColumns = {{
    {"#", 40},
    {"Patient Name", 140},
    {"Patient ID", 80},
    {"Birth Date", 80},
    {"Sex", 40},
    {"Telephone Number", 140},
    {"Address", 140},
    {"Accession Number", 130},
    {"Modality", 70},
    {"Study Description", 170},
    {"Start Date", 80},
    {"Start Time", 80},
    {"Reading Physician", 140},
    {"Requesting Physician", 140},
    {"Referring Physician", 140},
    {"Scheduled Performing Physician Name", 140},
    {"Requested Procedure", 170},
    {"Status", 50},
    {"Scheduled AE Title", 130},
    {"Scheduled Station Name", 160},
    {"Requested Procedure ID", 160},
}};

std::array<int, kWorklistListColumnCount> WorklistColumnWidths(int listClientWidth) {
  // Floating point keeps the fraction until the cast below cuts it off: at 1280, a base of 40
  // gives 26.
  const double ratio = listClientWidth / 1920.0;
  std::array<int, kWorklistListColumnCount> widths{};
  for (std::size_t i = 0; i < kWorklistListColumnCount; ++i)
    widths[i] = static_cast<int>(kWorklistListColumns[i].baseWidth * ratio);
  return widths;
}

std::string WorklistHeadingsText(int listClientWidth) {
  const std::array<int, kWorklistListColumnCount> widths = WorklistColumnWidths(listClientWidth);
  std::string text;
  for (std::size_t i = 0; i < kWorklistListColumnCount; ++i) {
    text += kWorklistListColumns[i].heading;
    // Each column becomes "heading,width;", so 1920 starts with "#,40;Patient Name,140;"; a
    // heading must hold neither separator.
    text += ',' + std::to_string(widths[i]) + ';';
  }
  return text;
}

std::array<std::string, kWorklistListColumnCount> WorklistRowTexts(const WorklistItem& item,
                                                                   std::size_t rowIndex) {
  // Same order as kWorklistListColumns; an entry left out at the end would compile and leave an
  // empty cell.
  return {
      std::to_string(rowIndex + 1),
      item.PATIENT_NAME,
      item.PATIENT_ID,
      FormatDicomDateYMD(item.PATIENT_BIRTHDATE),
      item.PATIENT_SEX,
      item.PATIENT_TELEPHONE_NUMBER,
      item.PATIENT_ADDRESS,
      item.ACCESSION_NUMBER,
      item.MODALITY,
      item.STUDY_DESCRIPTION,
      FormatDicomDateYMD(item.START_DATE),
      FormatDicomTime(item.START_TIME),
      item.NAME_OF_PHYSICIAN_READING_STUDY,
      item.REQUESTING_PHYSICIAN_NAME,
      item.REFERRING_PHYSICIAN_NAME,
      item.SCHEDULED_PERFORMING_PHYSICIAN_NAME,
      item.REQUESTED_PROCEDURE_DESCRIPTION,
      item.SCHEDULED_PROCEDURE_STATUS,
      item.SCHEDULED_STATION_AE_TITLE,
      item.SCHEDULED_STATION_NAME,
      item.REQUESTED_PROCEDURE_ID,
  };
}
