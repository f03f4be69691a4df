// Places a text as a NUL-terminated UTF-8 string in a caller's fixed buffer (identifier values of
// the worklist query client).
#pragma once

#include <cstddef>
#include <string>

constexpr std::size_t kUtf8BufferSize = 512;

// An empty text, or one that with its NUL does not fit, leaves an empty string.
void CStringToUtf8Buffer(char (&buffer)[kUtf8BufferSize], const std::string& text);
