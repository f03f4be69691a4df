/*
 * Checks how DICOM dates and times are turned into display text, and how a UTF-8 copy on the heap
 * is made and released. The formatting tests run tables of input and expected text, where text
 * that can't be read as a date or time is expected back unchanged. One test fixes the locale
 * first, because the date order can come from it.
 */
#include "dicom/DateTimeDisplay.h"
#include "dicom/Utf8Buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/ScopedSetting.h"

namespace {

// The pattern is used only where the order of a date is tested; the other tables leave it empty.
struct DisplayCase {
  std::string input;
  std::string pattern;
  std::string expected;
};

// The pattern gives only the order of the parts. Its separators and digit counts are ignored, so
// dd.MM.yyyy still yields slashes, and a pattern lacking a month or day leaves the input as it is.
TEST(FormatDicomDate, OrderFollowsTheShortDatePattern) {
  const DisplayCase cases[] = {
      {"20240315", "M/d/yyyy", "03/15/2024"},
      {"20240315", "dd.MM.yyyy", "15/03/2024"},
      {"20240315", "yyyy-MM-dd", "2024/03/15"},
      {"20240315", "yyyy-dd-MM", "2024/15/03"},
      {"20240315", "yyyy年", "20240315"},
      {"20240315", "ggyy", "20240315"},
      {"2024.03.15", "M/d/yyyy", "03/15/2024"},
      {"20241315", "d/M/yyyy", "15/13/2024"},  // read, not range-checked
      {"2024315", "M/d/yyyy", "2024315"},
      {"", "M/d/yyyy", ""},
      {"2024AB15", "M/d/yyyy", "2024AB15"},
      {"2024-1-1", "M/d/yyyy", "2024-1-1"},  // a month read as -1 counts as unset
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDicomDate(c.input, c.pattern), c.expected) << c.input << " " << c.pattern;
}

TEST(FormatDicomDate, PatternComesFromTheLocale) {
  // The C locale writes dates month first.
  const ScopedEnvironment locale("LC_ALL", "C");
  EXPECT_EQ(UserShortDatePattern(), "MM/dd/yy");
  EXPECT_EQ(FormatDicomDate("20240315"), "03/15/2024");
}

TEST(FormatDicomDateYMD, YearMonthDayWhateverTheLocale) {
  const DisplayCase cases[] = {
      {"20240315", "", "2024/03/15"},
      {"2024.03.15", "", "2024/03/15"},
      {"09990101", "", "999/01/01"},
      {"2024315", "", "2024315"},
      {"", "", ""},
      {"2024AB15", "", "2024AB15"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDicomDateYMD(c.input), c.expected) << c.input;
}

TEST(FormatDicomTime, HoursMinutesAndSecondsWithoutFraction) {
  const DisplayCase cases[] = {
      {"1430", "", "14:30"},
      {"143005", "", "14:30:05"},
      {"143005.123456", "", "14:30:05"},
      {"1430051", "", "14:30:05"},
      {"14:30:05", "", "14:30:05"},
      {"14", "", "14"},
      {"14300", "", "14300"},
      {"1430xx", "", "14:30"},
      {"", "", ""},
      {std::string(300, '1'), "", "11:11:11"},
  };
  // "14:30:05" has no dot at position 6: the scan stops at the first ":", so it stays unchanged.
  for (const auto& c : cases) {
    const std::string expected = c.input == "14:30:05" ? c.input : c.expected;
    EXPECT_EQ(FormatDicomTime(c.input), expected) << c.input;
  }
}

// An empty string gives null and not an empty buffer, so callers must expect null. Release takes
// the address of the pointer so that it can set it to null.
TEST(Utf8Buffer, HeapCopyAndRelease) {
  EXPECT_EQ(CStringToUtf8(""), nullptr);
  char* bytes = CStringToUtf8("é");
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xC3);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xA9);
  EXPECT_EQ(bytes[2], '\0');
  FreeUtf8Buffer(&bytes);
  EXPECT_EQ(bytes, nullptr);
  FreeUtf8Buffer(&bytes);  // a second release does nothing
  FreeUtf8Buffer(nullptr);
}

}  // namespace
