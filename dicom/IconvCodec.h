// The C library's iconv, wrapped for whole texts: UTF-8 on one side, a named character set on the
// other. Nothing is ever reported: what cannot be converted is replaced.
#pragma once

#include <string>
#include <string_view>

// UTF-8 text to bytes in `charset`; a character that has no form there becomes "?".
std::string EncodeWithIconv(std::string_view text, const char* charset);
// Bytes in `charset` to UTF-8 text; an invalid or truncated byte sequence becomes U+FFFD.
std::string DecodeWithIconv(std::string_view bytes, const char* charset);
