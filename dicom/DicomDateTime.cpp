/*
 * Turns date and time text in several written forms into the compact DICOM forms, or into an empty
 * result when the text does not hold up. ToDicomDate and ToDicomTime do the parsing: they take
 * runs of digits off the front of a view, check the separators between them, test the numbers
 * against their ranges and write the text anew. ReadHL7TimeStamp cuts a stamp into date and time
 * and passes both to these two. The StoredDateToDicom and StoredTimeToDicom functions try the
 * plain reading first and looser ones after it.
 */
#include "dicom/DicomDateTime.h"

#include <algorithm>

#include "platform/Text.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// Expects nothing but digits, and at most four of them, as the callers here pass; an int holds
// that easily.
int NumberOf(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The leading run of digits of `text`, taken off it.
std::string_view TakeDigits(std::string_view& text) {
  const auto end = std::find_if_not(text.begin(), text.end(), IsDigit);
  const std::string_view digits = text.substr(0, static_cast<std::size_t>(end - text.begin()));
  text.remove_prefix(digits.size());
  return digits;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsCalendarDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes the table. February gains its day only in leap years,
  // so 29 February passes for 2000 but not for 1900.
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  const int days = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return day <= days;
}

std::string TwoDigits(int value) {
  return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

std::string DateText(int year, int month, int day) {
  std::string text = std::to_string(year);
  // Year 5 becomes 0005. The count of zeros is unsigned, so the year must not exceed four digits,
  // which the callers ensure.
  text.insert(0, 4 - text.size(), '0');
  return text + TwoDigits(month) + TwoDigits(day);
}

// An offset from UTC at the end of a time stamp: +/-ZZZZ as HL7 writes it, "Z", "+HH" or "+HH:MM".
std::string_view WithoutOffset(std::string_view stamp) {
  if (stamp.ends_with('Z')) return stamp.substr(0, stamp.size() - 1);
  // The last sign starts the offset: in 16:15-05:00 it is followed by 05:00, which loses its
  // colon, counts as four digits and leaves 16:15.
  const std::size_t sign = stamp.find_last_of("+-");
  if (sign == std::string_view::npos) return stamp;
  std::string offset(stamp.substr(sign + 1));
  if (offset.size() == 5 && offset[2] == ':') offset.erase(2, 1);
  // Anything else after the sign is not taken for an offset, and the text goes back whole for the
  // caller to judge.
  if ((offset.size() == 2 || offset.size() == 4) && AllDigits(offset)) return stamp.substr(0, sign);
  return stamp;
}

// Day, month and year with one separator between them, the year last, in whichever of the two
// orders alone makes a calendar date; empty when neither or both do (unless they read alike).
std::string YearLastDate(std::string_view text) {
  std::string_view rest = text;
  std::string_view fields[3];
  char separator = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    fields[i] = TakeDigits(rest);
    if (i == 2) break;
    if (rest.empty() || std::string_view("-./").find(rest.front()) == std::string_view::npos ||
        (separator != 0 && rest.front() != separator))
      return {};
    separator = rest.front();
    rest.remove_prefix(1);
  }
  if (!rest.empty() || fields[2].size() != 4) return {};
  for (std::size_t i = 0; i < 2; ++i)
    if (fields[i].empty() || fields[i].size() > 2) return {};
  const int year = NumberOf(fields[2]);
  const int first = NumberOf(fields[0]);
  const int second = NumberOf(fields[1]);
  const bool monthFirst = IsCalendarDate(year, first, second);
  const bool dayFirst = IsCalendarDate(year, second, first);
  // 24.12.2026 has no month 24, so only day first holds and gives 20261224. 05/06/2026 holds both
  // ways and falls through to empty, while 05/05/2026 is the same day either way and is kept.
  if (monthFirst && (!dayFirst || first == second)) return DateText(year, first, second);
  if (dayFirst && !monthFirst) return DateText(year, second, first);
  return {};
}

}  // namespace

std::string ToDicomDate(std::string_view text) {
  // The views taken below point into this copy, which has to outlive them.
  const std::string trimmed = Trim(text);
  std::string_view rest = trimmed;
  const std::string_view year = TakeDigits(rest);
  int y = 0, m = 0, d = 0;
  if (year.size() == 8 && rest.empty()) {
    y = NumberOf(year.substr(0, 4));
    m = NumberOf(year.substr(4, 2));
    d = NumberOf(year.substr(6, 2));
  } else {
    if (year.size() != 4 || rest.empty() ||
        std::string_view("-./").find(rest.front()) == std::string_view::npos)
      return {};
    const char separator = rest.front();
    rest.remove_prefix(1);
    const std::string_view month = TakeDigits(rest);
    // The first separator has to return here. Month and day may lack their leading zero: 2026-1-5
    // gives 20260105.
    if (month.empty() || month.size() > 2 || rest.empty() || rest.front() != separator) return {};
    rest.remove_prefix(1);
    const std::string_view day = TakeDigits(rest);
    if (day.empty() || day.size() > 2 || !rest.empty()) return {};
    y = NumberOf(year);
    m = NumberOf(month);
    d = NumberOf(day);
  }
  return IsCalendarDate(y, m, d) ? DateText(y, m, d) : std::string();
}

std::string ToDicomTime(std::string_view text) {
  const std::string trimmed = Trim(text);
  std::string_view rest = trimmed;
  std::string_view fields[3];
  std::size_t count = 0;
  if (trimmed.find(':') != std::string::npos) {
    // H:MM, HH:MM, HH:MM:SS, each with ":" between.
    while (count < 3) {
      fields[count] = TakeDigits(rest);
      const std::size_t least = count == 0 ? 1 : 2;  // the hour may be typed without its zero
      // 9:30 passes and becomes 0930, while 9:5 is refused for its one-digit minute.
      if (fields[count].size() < least || fields[count].size() > 2) return {};
      ++count;
      if (rest.empty() || rest.front() != ':') break;
      rest.remove_prefix(1);
    }
    if (count < 2) return {};
  } else {
    const std::string_view digits = TakeDigits(rest);
    // Without colons the digits must pair up, so 930 is refused rather than guessed at.
    if (digits.size() != 2 && digits.size() != 4 && digits.size() != 6) return {};
    for (std::size_t pos = 0; pos < digits.size(); pos += 2) fields[count++] = digits.substr(pos, 2);
  }
  std::string_view fraction;
  if (!rest.empty()) {
    // A fraction needs all three fields before it. Any other leftover, a UTC offset included,
    // makes this no time; StoredTimeToDicom counts on that and tries again without the offset.
    if (rest.front() != '.' || count != 3) return {};
    rest.remove_prefix(1);
    fraction = TakeDigits(rest);
    if (fraction.empty() || !rest.empty()) return {};
    fraction = fraction.substr(0, 6);
  }
  static constexpr int kMost[] = {23, 59, 60};
  std::string time;
  for (std::size_t i = 0; i < count; ++i) {
    const int value = NumberOf(fields[i]);
    if (value > kMost[i]) return {};
    time += TwoDigits(value);
  }
  if (!fraction.empty()) time += "." + std::string(fraction);
  return time;
}

std::optional<DicomDateAndTime> ReadHL7TimeStamp(std::string_view text) {
  const std::string trimmed = Trim(text);
  const std::string_view stamp = trimmed;
  // This form is settled before WithoutOffset sees the whole stamp, which could take the last dash
  // of a date for the sign of an offset: 2026-12-16 would lose its -16.
  if (stamp.size() > 4 && stamp[4] == '-') {
    // ISO 8601: YYYY-MM-DD, then a time after a blank or "T".
    const std::size_t between = stamp.find_first_of(" T");
    DicomDateAndTime read{ToDicomDate(stamp.substr(0, between)), {}};
    if (read.date.empty()) return std::nullopt;
    if (between == std::string_view::npos) return read;
    const std::string_view time = WithoutOffset(stamp.substr(between + 1));
    read.time = ToDicomTime(time);
    // Text after the date that is no time spoils the whole stamp, but a bare T, or a T with only
    // an offset, still yields the date.
    if (read.time.empty() && !Trim(time).empty()) return std::nullopt;
    return read;
  }

  std::string_view rest = WithoutOffset(stamp);
  const std::string_view digits = TakeDigits(rest);
  const bool precise = digits.size() == 14 && !rest.empty() && rest.front() == '.';
  if ((!rest.empty() && !precise) || digits.size() < 4 || digits.size() > 14 || digits.size() % 2 != 0)
    return std::nullopt;
  // Less than a day: a real year (and month), but no DICOM date.
  if (digits.size() < 8) {
    const int month = digits.size() == 6 ? NumberOf(digits.substr(4, 2)) : 1;
    if (!IsCalendarDate(std::max(NumberOf(digits.substr(0, 4)), 0), month, 1)) return std::nullopt;
    // Both texts are empty but the result is engaged: the stamp was valid, which nullopt would
    // deny.
    return DicomDateAndTime{};
  }
  DicomDateAndTime read{ToDicomDate(digits.substr(0, 8)), {}};
  if (read.date.empty()) return std::nullopt;
  if (digits.size() == 8) return read;
  // 20261216093015.5 leaves 093015 and .5, joined again here so that ToDicomTime checks them as
  // one.
  read.time = ToDicomTime(std::string(digits.substr(8)) + std::string(rest));
  if (read.time.empty()) return std::nullopt;
  return read;
}

std::string StoredDateToDicom(std::string_view text) {
  if (std::string date = ToDicomDate(text); !date.empty()) return date;
  const std::string trimmed = Trim(text);
  if (const std::optional<DicomDateAndTime> stamp = ReadHL7TimeStamp(trimmed); stamp && !stamp->date.empty())
    return stamp->date;
  return YearLastDate(trimmed);
}

std::string StoredTimeToDicom(std::string_view text) {
  if (std::string time = ToDicomTime(text); !time.empty()) return time;
  const std::string trimmed = Trim(text);
  const std::string_view withoutOffset = WithoutOffset(trimmed);
  // Nothing was taken off, so this is the text ToDicomTime has just refused.
  if (withoutOffset.size() == trimmed.size()) return {};
  return ToDicomTime(withoutOffset);
}
