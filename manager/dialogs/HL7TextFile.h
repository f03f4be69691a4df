// HL7 message files as the manager's HL7 tools open them: the file's bytes in the default character
// set, converted as one whole text, as the order intake converts them.
#pragma once

#include <string>

#include "platform/Files.h"

// The open dialog's filter of the HL7 tools; shown as it stands, never translated.
inline constexpr const char* kHL7FilesFilter = "HL7 Files (*.hl7,*.txt)|*.hl7;*.txt|All Files (*.*)|*.*||";

// The whole file as text; on any result but Read the text is empty.
FileReadResult ReadHL7TextFile(const std::string& path, std::string& text);
