// Display forms of the DICOM date (YYYYMMDD, or the older YYYY.MM.DD) and time (HHMMSS.FFFFFF)
// texts for the manager's lists. A text that cannot be read is returned unchanged.
#pragma once

#include <string>
#include <string_view>

// The date in the order of the user's short-date pattern, always with "/" between the numbers.
std::string FormatDicomDate(std::string_view date);
// The same under a given short-date pattern in the Windows form ("M/d/yyyy", "dd.MM.yyyy"...).
std::string FormatDicomDate(std::string_view date, std::string_view shortDatePattern);
// The date as year/month/day whatever the locale.
std::string FormatDicomDateYMD(std::string_view date);
// Hours, minutes and, when present, seconds with ":" between them; the fraction is not shown.
std::string FormatDicomTime(std::string_view time);

// The user's short-date pattern in the Windows form, made from the locale's date format (LC_TIME).
std::string UserShortDatePattern();
