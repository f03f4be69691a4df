/*
 * Turns calendar dates into DICOM date texts and joins them into the search text for one day or a
 * range.
 */
#include "manager/ui/DateCondition.h"

#include "platform/Text.h"

std::string DicomDateText(const QDate& date) {
  // Zero padding gives month and day two digits each, so later dates also sort later as text.
  return Format("%d%02d%02d", date.year(), date.month(), date.day());
}

DateCondition DateCondition::On(const QDate& date) { return {Kind::OneDate, DicomDateText(date), {}}; }

DateCondition DateCondition::Between(const QDate& first, const QDate& last) {
  return {Kind::Range, DicomDateText(first), DicomDateText(last)};
}

std::string DateCondition::ToDateRange() const {
  switch (kind) {
    case Kind::None:
      return {};
    case Kind::OneDate:
      return first;
    case Kind::Range:
      return first + "-" + last;
  }
  return {};
}

// The calendar arithmetic is QDate's, so century years are right (2100 is no leap year).
DateCondition TodayCondition(const QDate& today) { return DateCondition::On(today); }
DateCondition YesterdayCondition(const QDate& today) { return DateCondition::On(today.addDays(-1)); }
// Today is one of the seven, hence -6: on the 10th the range starts on the 4th.
DateCondition LastSevenDaysCondition(const QDate& today) {
  return DateCondition::Between(today.addDays(-6), today);
}
