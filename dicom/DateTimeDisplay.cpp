#include "dicom/DateTimeDisplay.h"

#include <langinfo.h>
#include <locale.h>
#include <array>
#include <optional>

#include "platform/Text.h"

namespace {

// Reads the text the way a formatted wide scan does: a number skips leading white space, may have a
// sign, and takes at most `width` characters; a field that cannot be read ends the scan.
class FieldScanner {
 public:
  explicit FieldScanner(std::string_view text) : text_(DecodeUtf8(text)) {}

  std::optional<int> Number(std::size_t width) {
    if (failed_) return std::nullopt;
    while (pos_ < text_.size() && IsWhiteSpace(text_[pos_])) ++pos_;
    std::size_t taken = 0;
    bool negative = false;
    if (pos_ < text_.size() && width > 0 && (text_[pos_] == U'+' || text_[pos_] == U'-')) {
      negative = text_[pos_] == U'-';
      ++pos_, ++taken;
    }
    long long value = 0;
    std::size_t digits = 0;
    while (pos_ < text_.size() && taken < width && text_[pos_] >= U'0' && text_[pos_] <= U'9') {
      if (value < 1'000'000'000LL) value = value * 10 + (text_[pos_] - U'0');
      ++pos_, ++taken, ++digits;
    }
    if (digits == 0) return Fail();
    return static_cast<int>(negative ? -value : value);
  }

  // One character of any kind, white space included.
  bool AnyCharacter() {
    if (failed_ || pos_ >= text_.size()) return Fail(), false;
    ++pos_;
    return true;
  }

  bool Literal(char32_t expected) {
    if (failed_ || pos_ >= text_.size() || text_[pos_] != expected) return Fail(), false;
    ++pos_;
    return true;
  }

 private:
  std::optional<int> Fail() {
    failed_ = true;
    return std::nullopt;
  }

  std::u32string text_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// A field read as -1 counts as unset, as an unread one does.
bool IsSet(const std::optional<int>& field) { return field.has_value() && *field != -1; }

struct DateFields {
  int year, month, day;
};

std::optional<DateFields> ReadDate(std::string_view date) {
  const std::size_t length = Utf16Length(date);
  if (length != 8 && length != 10) return std::nullopt;
  FieldScanner scan(date);
  const auto year = scan.Number(4);
  if (length == 10) scan.AnyCharacter();
  const auto month = scan.Number(2);
  if (length == 10) scan.AnyCharacter();
  const auto day = scan.Number(2);
  if (!IsSet(year) || !IsSet(month) || !IsSet(day)) return std::nullopt;
  return DateFields{*year, *month, *day};
}

bool IsLetterOf(char c, char letter) { return c == letter || c == letter - 'a' + 'A'; }

// The Windows-form pattern of one strftime conversion; empty for those that show no date field.
std::string_view PatternOfConversion(char conversion) {
  switch (conversion) {
    case 'd':
    case 'e':
      return "dd";
    case 'm':
      return "MM";
    case 'b':
    case 'B':
    case 'h':
      return "MMM";
    case 'y':
      return "yy";
    case 'Y':
    case 'G':
      return "yyyy";
    case 'D':
      return "MM/dd/yy";
    case 'F':
      return "yyyy-MM-dd";
    default:
      return "";
  }
}

}  // namespace

std::string UserShortDatePattern() {
  std::string format = "%m/%d/%y";
  if (locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr))) {
    format = nl_langinfo_l(D_FMT, locale);
    freelocale(locale);
  }
  std::string pattern;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      pattern += format[i];
      continue;
    }
    while (i + 1 < format.size() && std::string_view("EO_-0^#").find(format[i + 1]) != std::string_view::npos)
      ++i;
    if (i + 1 < format.size()) pattern += PatternOfConversion(format[++i]);
  }
  // Words around the fields (a year mark after the day, say) are not part of the order.
  const auto first = pattern.find_first_of("dMy");
  if (first == std::string::npos) return {};
  return pattern.substr(first, pattern.find_last_of("dMy") - first + 1);
}

std::string FormatDicomDate(std::string_view date) { return FormatDicomDate(date, UserShortDatePattern()); }

std::string FormatDicomDate(std::string_view date, std::string_view shortDatePattern) {
  const auto fields = ReadDate(date);
  if (!fields || shortDatePattern.empty()) return std::string(date);
  const char first = shortDatePattern.front();
  const char last = shortDatePattern.back();
  if (IsLetterOf(first, 'm')) return Format("%02d/%02d/%d", fields->month, fields->day, fields->year);
  if (IsLetterOf(first, 'd')) return Format("%02d/%02d/%d", fields->day, fields->month, fields->year);
  if (IsLetterOf(first, 'y')) {
    if (IsLetterOf(last, 'm')) return Format("%d/%02d/%02d", fields->year, fields->day, fields->month);
    if (IsLetterOf(last, 'd')) return Format("%d/%02d/%02d", fields->year, fields->month, fields->day);
  }
  return std::string(date);
}

std::string FormatDicomDateYMD(std::string_view date) {
  const auto fields = ReadDate(date);
  if (!fields) return std::string(date);
  return Format("%d/%02d/%02d", fields->year, fields->month, fields->day);
}

std::string FormatDicomTime(std::string_view time) {
  const std::size_t length = Utf16Length(time);
  if (length < 4 || length == 5) return std::string(time);
  FieldScanner scan(time);
  const auto hours = scan.Number(2);
  const auto minutes = scan.Number(2);
  std::optional<int> seconds;
  if (length >= 6) seconds = scan.Number(2);
  if (length > 6) {  // the fraction (or a number run on after the seconds) is read but never shown
    const auto dot = time.find('.');
    if (dot != std::string_view::npos && Utf16Length(time.substr(0, dot)) == 6) scan.Literal(U'.');
    scan.Number(kUnbounded);
  }
  if (IsSet(hours) && IsSet(minutes) && IsSet(seconds))
    return Format("%02d:%02d:%02d", *hours, *minutes, *seconds);
  if (IsSet(hours) && IsSet(minutes)) return Format("%02d:%02d", *hours, *minutes);
  return std::string(time);
}
