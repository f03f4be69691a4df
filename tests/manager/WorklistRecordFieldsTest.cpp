/*
 * Checks the table that ties each row of a worklist record to one text field, and the functions
 * that label, show, parse and require those fields. Rows are addressed by number throughout, so
 * the first test pins the labels at several positions and the later ones rely on that order. A
 * stored value goes through WorklistFieldDisplayValue to be read; typed text goes through
 * StoredFieldValue, which gives the DICOM form or nothing. Modes 0 and 4 are the editable ones,
 * and there alone the required fields are marked and enforced.
 */
#include "manager/dialogs/WorklistRecordFields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dicom/DateTimeDisplay.h"

TEST(WorklistRecordFields, RowsCoverEveryTextButCharacterSetAndMessage) {
  WorklistItem record;
  int texts = 0;
  // Each field gets a text of its own, so the set below counts distinct fields: two rows bound to
  // the same field would add one entry, not two.
  for (WorklistItem::TextField field : WorklistItem::kTextFields)
    record.*field = "t" + std::to_string(texts++);
  std::set<std::string> shown;
  for (std::size_t row = 0; row < kWorklistFieldRowCount; ++row)
    shown.insert(record.*kWorklistFieldRows[row].field);
  EXPECT_EQ(shown.size(), 30u) << "every row shows a field of its own";
  EXPECT_FALSE(shown.contains(record.CHARACTER_SET));
  EXPECT_FALSE(shown.contains(record.MESSAGE));

  // Labels are compared letter for letter, the underscores of row 20 and the hyphen of row 25
  // included.
  EXPECT_STREQ(kWorklistFieldRows[9].label, "STUDY INSTANCE UID");
  EXPECT_STREQ(kWorklistFieldRows[15].label, "MODALITY");
  EXPECT_STREQ(kWorklistFieldRows[20].label, "SCHEDULED_PERFORMING_PHYSICIAN_NAME");
  EXPECT_STREQ(kWorklistFieldRows[25].label, "PRE-MEDICATION");
  EXPECT_STREQ(kWorklistFieldRows[29].label, "REQUESTED PROCEDURE PRIORITY");
  // Row 28 may not be empty either, yet it gets no (*) in any mode and its absence does not hold
  // up OK, as the tests below show.
  for (std::size_t row = 0; row < kWorklistFieldRowCount; ++row)
    EXPECT_EQ(kWorklistFieldRows[row].mayBeEmpty, row != 0 && row != 1 && row != 28) << row;
}

TEST(WorklistRecordFields, RequiredMarksOnlyWhereTheRecordCanBeEdited) {
  for (int mode = 0; mode <= 5; ++mode) {
    const bool editable = mode == 0 || mode == 4;
    EXPECT_EQ(WorklistFieldLabel(0, mode), editable ? "PATIENT ID (*)" : "PATIENT ID") << mode;
    EXPECT_EQ(WorklistFieldLabel(1, mode), editable ? "PATIENT NAME (*)" : "PATIENT NAME") << mode;
    EXPECT_EQ(WorklistFieldLabel(28, mode), "REQUESTED PROCEDURE ID") << mode;
  }
}

TEST(WorklistRecordFields, DatesAndTimesAreShownForReadingAndEditedAsStored) {
  WorklistItem record;
  record.PATIENT_BIRTHDATE = "19800131";
  record.START_DATE = "20261215";
  record.START_TIME = "143000";
  // The same eight digits as START_DATE: the row has to decide whether they are shown as a date,
  // not the look of the value.
  record.ACCESSION_NUMBER = "20261215";
  EXPECT_EQ(WorklistFieldDisplayValue(record, 2), FormatDicomDate("19800131"));
  EXPECT_EQ(WorklistFieldDisplayValue(record, 18), FormatDicomDate("20261215"));
  EXPECT_EQ(WorklistFieldDisplayValue(record, 19), "14:30:00");
  EXPECT_EQ(WorklistFieldDisplayValue(record, 6), "20261215") << "an accession number is text";

  SetWorklistFieldValue(record, 15, "mr");
  EXPECT_EQ(record.MODALITY, "MR");
  SetWorklistFieldValue(record, 23, "station a");
  EXPECT_EQ(record.SCHEDULED_STATION_NAME, "station a") << "only MODALITY changes case";
  // An empty text clears a date.
  SetWorklistFieldValue(record, 18, "");
  EXPECT_EQ(record.START_DATE, "");
}

// The editor once stored a date typed 2026-12-16 and a time 09:30 as typed: the list showed them,
// but no modality's date key and not "Today" found the record.
TEST(WorklistRecordFields, TypedDatesAndTimesAreStoredAsDicomDatesAndTimes) {
  struct Case {
    const char* what;
    FieldDisplay display;
    const char* pattern;  // the user's short-date pattern
    const char* typed;
    const char* stored;  // "-": refused
  };
  // The pattern settles the order of day and month, not the separator: 16/12/2026 is read under
  // dd.MM.yyyy, but under M/d/yyyy it would mean month 16 and is refused. The ISO and stored forms
  // are taken under either order. Times keep the precision typed, so 9:30 gains a leading zero but
  // no seconds.
  const Case cases[] = {
      {"shown, month first", FieldDisplay::Date, "M/d/yyyy", "12/16/2026", "20261216"},
      {"shown, without leading zeros", FieldDisplay::Date, "M/d/yyyy", "1/5/2026", "20260105"},
      {"shown, day first", FieldDisplay::Date, "dd.MM.yyyy", "16/12/2026", "20261216"},
      {"day first, as the locale writes it", FieldDisplay::Date, "dd.MM.yyyy", "16.12.2026", "20261216"},
      {"shown, year first", FieldDisplay::Date, "yyyy/MM/dd", "2026/12/16", "20261216"},
      {"ISO", FieldDisplay::Date, "M/d/yyyy", "2026-12-16", "20261216"},
      {"ISO under a day-first pattern", FieldDisplay::Date, "dd.MM.yyyy", " 2026-12-16 ", "20261216"},
      {"as stored", FieldDisplay::Date, "M/d/yyyy", "20261216", "20261216"},
      {"no such day", FieldDisplay::Date, "M/d/yyyy", "2/30/2026", "-"},
      {"the other order", FieldDisplay::Date, "M/d/yyyy", "16/12/2026", "-"},
      {"two separators", FieldDisplay::Date, "M/d/yyyy", "12/16-2026", "-"},
      {"words", FieldDisplay::Date, "M/d/yyyy", "tomorrow", "-"},
      {"a two-digit year", FieldDisplay::Date, "M/d/yyyy", "12/16/26", "-"},
      {"shown time", FieldDisplay::Time, "", "09:30", "0930"},
      {"shown time with seconds", FieldDisplay::Time, "", "14:30:05", "143005"},
      {"one-digit hour", FieldDisplay::Time, "", "9:30", "0930"},
      {"time as stored", FieldDisplay::Time, "", "093000", "093000"},
      {"no such hour", FieldDisplay::Time, "", "25:00", "-"},
      {"words for a time", FieldDisplay::Time, "", "noon", "-"},
      {"a text is kept as typed", FieldDisplay::Text, "", " 12/16/2026 ", " 12/16/2026 "},
  };
  for (const Case& c : cases) {
    // A refusal comes back as nullopt and is turned into "-", so one comparison serves both
    // outcomes.
    const std::optional<std::string> stored = StoredFieldValue(c.display, c.typed, c.pattern);
    EXPECT_EQ(stored.value_or("-"), c.stored) << c.what;
  }
  // The hint follows the order of the pattern but is written with slashes, a separator the parser
  // takes under a dotted pattern too.
  EXPECT_EQ(UnreadableFieldValueMessage(FieldDisplay::Date, "dd.MM.yyyy"),
            "The value is not a date: type it as DD/MM/YYYY or as YYYY-MM-DD");
  // The date pattern passed here leaves no trace in the message for a time.
  EXPECT_EQ(UnreadableFieldValueMessage(FieldDisplay::Time, "M/d/yyyy"),
            "The value is not a time: type it as HH:MM or HH:MM:SS");
}

TEST(WorklistRecordFields, OkNeedsPatientIdThenPatientNameInTheEditableModes) {
  WorklistItem record;
  // Both required fields are empty here, and only the first is named.
  EXPECT_EQ(MissingRequiredFieldMessage(record, 0), "The field \"PATIENT ID\" is empty");
  record.PATIENT_ID = " ";
  EXPECT_EQ(MissingRequiredFieldMessage(record, 4), "The field \"PATIENT NAME\" is empty");
  record.PATIENT_NAME = " ";
  EXPECT_EQ(MissingRequiredFieldMessage(record, 4), std::nullopt) << "blanks count as a value";
  // A wholly empty record passes in the modes that cannot edit it.
  for (int mode : {1, 2, 3, 5})
    EXPECT_EQ(MissingRequiredFieldMessage(WorklistItem{}, mode), std::nullopt) << mode;
}
