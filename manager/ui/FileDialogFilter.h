// The file-type filter of the design's file dialogs ("HL7 Files (*.hl7,*.txt)|*.hl7;*.txt|All
// Files (*.*)|*.*||") in the form of Qt's file dialogs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One Qt name filter per pair: "HL7 Files (*.hl7,*.txt) (*.hl7 *.txt *.HL7 *.TXT)". Each pattern is
// followed by its upper- and lower-case forms where they differ, as Linux names are case-sensitive
// and the design's were not; "*.*" (every file there) becomes "*". The description keeps its own
// text; Qt reads the patterns from the last parentheses. "||" ends the list; a pair of blanks only is
// skipped.
std::vector<std::string> ConvertFileFilter(std::string_view filter);
