// The condition of a search on a DICOM date column: none, one date, or a range with both ends
// included. Dates are DICOM date texts ("%d%02d%02d"), compared with the column as text.
#pragma once

#include <QDate>
#include <string>

struct DateCondition {
  enum class Kind { None, OneDate, Range };
  Kind kind = Kind::None;
  std::string first;  // the one date, or the range's first date
  std::string last;   // the range's last date

  static DateCondition Any() { return {}; }
  static DateCondition On(const QDate& date);
  static DateCondition Between(const QDate& first, const QDate& last);

  // The date text of BuildWorklistSelect: "", "YYYYMMDD" or "YYYYMMDD-YYYYMMDD".
  std::string ToDateRange() const;
  bool operator==(const DateCondition&) const = default;
};

// "%d%02d%02d" of the date.
std::string DicomDateText(const QDate& date);

// The date conditions of the main window's four date buttons, for the day that is today.
DateCondition TodayCondition(const QDate& today);
DateCondition YesterdayCondition(const QDate& today);
DateCondition LastSevenDaysCondition(const QDate& today);
