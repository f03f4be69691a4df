/*
 * Copies text into malloc memory with a terminating NUL, and frees it through the caller's
 * pointer, which is nulled so a repeated release does nothing.
 */
#include "dicom/Utf8Buffer.h"

#include <cstdlib>
#include <cstring>

char* CStringToUtf8(std::string_view text) {
  if (text.empty()) return nullptr;
  auto* bytes = static_cast<char*>(std::malloc(text.size() + 1));
  if (bytes == nullptr) return nullptr;
  std::memcpy(bytes, text.data(), text.size());
  bytes[text.size()] = '\0';
  return bytes;
}

void FreeUtf8Buffer(char** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return;
  std::free(*buffer);
  *buffer = nullptr;
}
