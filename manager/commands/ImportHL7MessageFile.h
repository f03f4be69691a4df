// The operator's import of one HL7 order file (the import button and files dropped on the main
// window): the order is parsed, shown in the record editor in the mode its order control asks for,
// and applied only after OK; the outcome is reported in a message.
#pragma once

#include <string>

// 1 when the file was read and handled, whatever the outcome shown; 0, showing nothing, when it
// could not be read or is empty.
int ImportHL7MessageFile(const std::string& path);
