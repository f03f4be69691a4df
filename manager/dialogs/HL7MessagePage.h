// The texts behind the HL7 message viewer: the message as the viewer shows and copies it, and the
// HTML page of its segments and fields. The page skeleton and the cell text rule are shared with
// the HL7 comparison page, which must look the same.
#pragma once

#include <string>
#include <string_view>

// The message as the viewer holds it: every CR becomes CR LF, then every LF LF one LF, then the
// letters a to z become upper case, and whatever stands before the first "MSH" is dropped (a text
// without "MSH" stays whole).
std::string NormaliseHL7ViewerText(std::string message);

// A field as a table cell shows it: CR and LF removed, white space trimmed at both ends, and
// < > & " written as entities, so a field's text is never read as markup.
std::string HL7CellText(std::string_view piece);

// The whole page around `content`: the fixed head with its style sheet on `background` (such as
// "#ffffff"), then the body. Each line ends with one LF; nothing precedes the first line.
std::string HL7PageSkeleton(std::string_view background, std::string_view content);

// The viewer's page of a message: a table with three rows for each segment kind in the order MSH,
// PID, AL1, PV1, ORC, OBR, OBX, ZDS, SCH (the positions, the fields, a separator), each row as wide
// as the longest field list of the message.
std::string BuildMessageHtml(const std::string& message);
