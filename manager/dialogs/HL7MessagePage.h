// The texts behind the HL7 message viewer and the HL7 comparison: the message as the viewer shows and
// copies it, the viewer's HTML page of its segments and fields, and the comparison's page of two
// messages side by side. Both pages stand on one skeleton and one cell text rule, so they look alike.
#pragma once

#include <string>
#include <string_view>

// The message as the viewer holds it: every CR becomes CR LF, then every LF LF one LF, then the
// letters a to z become upper case, and whatever stands before the first "MSH" is dropped (a text
// without "MSH" stays whole).
std::string NormaliseHL7ViewerText(std::string message);

// Text put into a page: < > & " written as entities, so it is never read as markup.
std::string EscapeHtmlText(std::string_view text);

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

// The comparison page of two messages, each given with the path of its file: a table with three
// rows for each segment kind in the viewer's order (the positions, the first file's fields, the
// second file's fields), each row led by a cell naming its file and as wide as the longest field
// list of both messages. Without a field list in either message the body is empty. A file's name
// is shown with its control characters as "?", since a Linux file name may hold any of them.
std::string BuildComparisonHtml(const std::string& firstPath, const std::string& firstText,
                                const std::string& secondPath, const std::string& secondText);
