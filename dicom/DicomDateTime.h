// Dates and times in the forms DICOM writes them (DA, TM), made from the forms they are found in:
// typed by a person, stored by an older version, or sent in an HL7 time stamp. A value that is not
// a whole date or a time of day becomes the empty text, never a malformed DA or TM, which a strict
// peer refuses and a modality would burn into its images.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// YYYYMMDD from itself or from year, month and day with one separator between them ("2026-12-16",
// "2026.12.16", "2026/12/16", "2026-1-5"); blanks around the text are not part of it. Empty when
// the text is no real calendar date (month 1 to 12, the month's days, years 0001 to 9999).
std::string ToDicomDate(std::string_view text);

// HH, HHMM, HHMMSS or HHMMSS.F to HHMMSS.FFFFFF from itself or from the form with ":" ("09:30",
// "9:30", "09:30:15.5"); a fraction beyond six digits is cut. Empty when the text is no time of
// day (hours 00 to 23, minutes 00 to 59, seconds 00 to 60) or has a fraction without seconds.
std::string ToDicomTime(std::string_view text);

// What an HL7 time stamp gives DICOM.
struct DicomDateAndTime {
  std::string date;  // YYYYMMDD; empty when the stamp is less precise than a day
  std::string time;  // a TM; empty when the stamp has no hours
};

// An HL7 time stamp (TS, DTM: YYYY[MM[DD[HH[MM[SS[.S[S[S[S]]]]]]]]][+/-ZZZZ]) as a DICOM date and
// time. The offset from UTC is dropped (a TM carries none: the local time as sent is kept), as are
// the "Z", "+HH" and "+HH:MM" forms of ISO 8601; so is the form of ISO 8601 itself read, a date
// with "-" and a time with ":" after a blank or "T". Nothing when the text is none of these.
std::optional<DicomDateAndTime> ReadHL7TimeStamp(std::string_view text);

// A date in a form it is found stored in, by an earlier version or as a person typed it: any form
// ToDicomDate reads, an HL7 time stamp whole ("19700315000000.0000+0900"), or the month and the day
// before the year ("12/24/2026", "24.12.2026") where only one of the two orders is a calendar date
// ("05/06/2026" is either, so it is neither). Empty when it is none of these.
std::string StoredDateToDicom(std::string_view text);

// A time in a form it is found stored in: any form ToDicomTime reads, or one followed by the offset
// from UTC of the time stamp it was cut from ("161500+0900", "16:15-05:00"), which is dropped as
// ReadHL7TimeStamp drops it. Empty when it is none of these.
std::string StoredTimeToDicom(std::string_view text);
