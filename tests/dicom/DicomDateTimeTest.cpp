/*
 * Checks the conversions from typed, HL7 and stored dates and times to the DICOM DA and TM forms.
 * The tests are tables of input, expected result and a note shown on failure. The typed and stored
 * conversions answer with an empty string when they refuse an input, while the HL7 reader has a
 * separate result for that. The stored forms are read more leniently than typed ones: a date may
 * carry a time and a time may carry an offset.
 */
#include "dicom/DicomDateTime.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::string input;
  std::string expected;
  const char* what;
};

// A date is eight digits, or three parts with the same separator twice, and one-digit parts are
// filled up to two. It must also exist in the calendar: 1900 divides by 100 but not by 400, so it
// has no 29 February.
TEST(ToDicomDate, GivesAWholeCalendarDateOrNothing) {
  const Case cases[] = {
      {"20261216", "20261216", "already a DA"},
      {" 20261216 ", "20261216", "padded"},
      {"2026-12-16", "20261216", "typed with dashes"},
      {"2026.12.16", "20261216", "the older form with dots"},
      {"2026/1/5", "20260105", "one-digit month and day"},
      {"20240229", "20240229", "a leap day"},
      {"20230229", "", "no leap day in 2023"},
      {"19000229", "", "nor in 1900"},
      {"20261301", "", "month 13"},
      {"20261200", "", "day 0"},
      {"00001216", "", "year 0"},
      {"2026-12-16 09:30", "", "a date and a time are no date"},
      {"2026-12/16", "", "two separators"},
      {"2000", "", "a year"},
      {"200007", "", "a month"},
      {"2000-07-", "", "the front of a date"},
      {"", "", "empty"},
      {"2026121６", "", "a full-width digit"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToDicomDate(c.input), c.expected) << c.what;
}

// Without colons the digits must come in pairs, as 093 could be split in two ways; with a colon
// the hour may be a single digit. A fraction needs seconds before it and is cut, not rounded:
// .1234567 becomes .123456 and not .123457.
TEST(ToDicomTime, GivesATimeOfDayOrNothing) {
  const Case cases[] = {
      {"0930", "0930", "already a TM"},
      {"09", "09", "hours alone"},
      {"093015", "093015", "with seconds"},
      {"093015.123456", "093015.123456", "with a fraction"},
      {"093015.1234567", "093015.123456", "a fraction cut to six digits"},
      {"235960", "235960", "a leap second"},
      {"09:30", "0930", "typed with a colon"},
      {"9:30", "0930", "an hour without its zero"},
      {"09:30:15.5", "093015.5", "typed with seconds and a fraction"},
      {"0930.5", "", "a fraction without seconds"},
      {"09:30.5", "", "the same, typed"},
      {"2400", "", "hour 24"},
      {"0960", "", "minute 60"},
      {"093", "", "three digits"},
      {"01 09:30", "", "a day before the time"},
      {"0930+01", "", "an offset"},
      {"", "", "empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToDicomTime(c.input), c.expected) << c.what;
}

// There are three outcomes to keep apart. No value means the text is no valid stamp, an empty date
// and time means a valid stamp too coarse for a DICOM date, and otherwise the date is filled, with
// a time if there was one. Offsets are dropped without shifting the clock, so 0930-0500 stays
// 0930.
TEST(ReadHL7TimeStamp, ReadsEveryPrecisionAsHL7DefinesIt) {
  struct StampCase {
    std::string stamp;
    std::optional<DicomDateAndTime> expected;
    const char* what;
  };
  const StampCase cases[] = {
      {"2000", DicomDateAndTime{}, "a year: no DICOM date"},
      {"200007", DicomDateAndTime{}, "a month"},
      {"20000701", DicomDateAndTime{"20000701", ""}, "a day"},
      {"2000070109", DicomDateAndTime{"20000701", "09"}, "an hour"},
      {"200007010930", DicomDateAndTime{"20000701", "0930"}, "minutes"},
      {"20000701093015", DicomDateAndTime{"20000701", "093015"}, "seconds"},
      {"20000701093015.1234", DicomDateAndTime{"20000701", "093015.1234"}, "a fraction"},
      {"200007010930-0500", DicomDateAndTime{"20000701", "0930"}, "an offset dropped"},
      {"200007010930+01", DicomDateAndTime{"20000701", "0930"}, "a short offset dropped"},
      {"200007010930Z", DicomDateAndTime{"20000701", "0930"}, "Z dropped"},
      {"20000701-0500", DicomDateAndTime{"20000701", ""}, "a day with an offset"},
      {"2000-07-01 09:30", DicomDateAndTime{"20000701", "0930"}, "ISO 8601 with a blank"},
      {"2000-07-01T09:30:15+01:00", DicomDateAndTime{"20000701", "093015"}, "ISO 8601 with T"},
      {"2000-07-01", DicomDateAndTime{"20000701", ""}, "an ISO date"},
      {"20000701093", std::nullopt, "an odd count of digits"},
      {"200007010930.5", std::nullopt, "a fraction without seconds"},
      {"20001301", std::nullopt, "month 13"},
      {"200013", std::nullopt, "month 13 of a month's stamp"},
      {"200007012500", std::nullopt, "hour 25"},
      {"2000-07-01 soon", std::nullopt, "no time after the date"},
      {"tomorrow", std::nullopt, "no stamp"},
      {"", std::nullopt, "empty"},
  };
  for (const StampCase& c : cases) {
    const auto read = ReadHL7TimeStamp(c.stamp);
    // Both sides must agree before either is dereferenced below. A mismatch ends the whole test,
    // so later rows are not run.
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.what;
    if (!read) continue;
    EXPECT_EQ(read->date, c.expected->date) << c.what;
    EXPECT_EQ(read->time, c.expected->time) << c.what;
  }
}

// Rows written before hold the dates and times as those programs stored them: an HL7 time stamp
// whole, a date typed month or day first, a time cut from a stamp with its offset.
TEST(StoredDateToDicom, ReadsTheFormsRowsWereStoredIn) {
  const Case cases[] = {
      {"20261224", "20261224", "already a DA"},
      {" 2026-12-24 ", "20261224", "ISO, padded"},
      {"19700315000000.0000+0900", "19700315", "an HL7 time stamp whole"},
      {"197003151200", "19700315", "a stamp to the minute"},
      {"2026-12-24T16:15", "20261224", "ISO 8601 with a time"},
      {"12/24/2026", "20261224", "month first: 24 is no month"},
      {"24/12/2026", "20261224", "day first: 24 is no month"},
      {"24.12.2026", "20261224", "day first with dots"},
      {"1-5-2026", "", "either order is a date"},
      {"05/06/2026", "", "either order again"},
      {"05/05/2026", "20260505", "both orders read alike"},
      {"02/30/2026", "", "neither order is a date"},
      {"12/24-2026", "", "two separators"},
      {"12/24/26", "", "a year of two digits"},
      {"197003", "", "a month's stamp gives no date"},
      {"next week", "", "no date"},
      {"", "", "empty"},
  };
  // Where the year comes last, both orders are tried. 12/24/2026 works only with the month first,
  // and 1-5-2026 gives 5 January or 1 May and is refused, because a guess could store a wrong
  // date. 05/05/2026 is the same day either way and is accepted.
  for (const Case& c : cases) EXPECT_EQ(StoredDateToDicom(c.input), c.expected) << c.what;
}

// The offset is cut off and not applied, so 161500+0900 stays 161500. What remains must still be a
// valid time: 2500+0100 is refused and not carried over into the next day.
TEST(StoredTimeToDicom, ReadsTheFormsRowsWereStoredIn) {
  const Case cases[] = {
      {"161500", "161500", "already a TM"},
      {"161500  ", "161500", "padded"},
      {"16:15", "1615", "typed"},
      {"161500+0900", "161500", "cut from a stamp with its offset"},
      {"161500.0000-0500", "161500.0000", "with a fraction and a western offset"},
      {"1615Z", "1615", "Z"},
      {"16:15:00+09:00", "161500", "ISO's offset"},
      {"2500+0100", "", "hour 25, with an offset"},
      {"+0900", "", "an offset alone"},
      {"soon", "", "no time"},
      {"", "", "empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(StoredTimeToDicom(c.input), c.expected) << c.what;
}

}  // namespace
