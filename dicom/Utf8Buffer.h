// A text as a plain C-heap UTF-8 byte string, for code that hands bytes on and frees them later.
#pragma once

#include <string_view>

// A new NUL-terminated copy of the text (release it with FreeUtf8Buffer); null for an empty text or
// when no memory can be had.
char* CStringToUtf8(std::string_view text);
// Releases the bytes and sets the pointer to null; a null pointer is left alone.
void FreeUtf8Buffer(char** buffer);
