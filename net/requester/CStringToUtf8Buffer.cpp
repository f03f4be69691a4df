/*
 * Copies a text whole or not at all: 511 bytes still fit with their NUL, 512 do not.
 */
#include "net/requester/CStringToUtf8Buffer.h"

#include <cstring>

void CStringToUtf8Buffer(char (&buffer)[kUtf8BufferSize], const std::string& text) {
  buffer[0] = '\0';
  if (text.empty() || text.size() + 1 > kUtf8BufferSize) return;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}
