// What an application entity title may be (DICOM PS3.5 6.2, VR AE): 1 to 16 characters of the
// default repertoire (printable ASCII), with no backslash, the value separator, and no control
// character. Leading and trailing blanks are not significant: a title is checked, and sent, without
// them.
#pragma once

#include <string>
#include <string_view>

enum class AETitleFault {
  None,               // the title fits
  Empty,              // nothing but blanks
  TooLong,            // more than 16 characters
  Backslash,          // holds the value separator
  ControlCharacter,   // holds a control character (tab, line break, ...)
  OutsideRepertoire,  // holds a character outside printable ASCII
};

inline constexpr std::size_t kAETitleMaxLength = 16;

// The title without its leading and trailing blanks.
std::string TrimAETitle(std::string_view title);
// What keeps the title, once trimmed, from being an AE title; None when it is one.
AETitleFault CheckAETitle(std::string_view title);
// The fault in words, for a log line: "it has more than 16 characters".
const char* DescribeAETitleFault(AETitleFault fault);
