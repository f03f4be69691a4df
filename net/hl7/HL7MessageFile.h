// The raw HL7 message files of the dated log folders: every message the order server receives and
// every answer the order sender receives is kept byte for byte.
#pragma once

#include <string>
#include <string_view>

// Takes the next value of the sequence counter shared with the association names and writes the
// bytes unchanged to "<hhmmss> - Message <number>H.txt" in today's log folder. Returns the file's
// path, or the empty text when it could not be written.
std::string WriteHL7MessageFile(std::string_view bytes);
