// ISO-2022-JP with half-width katakana through SO/SI (Windows code page 50222), which the C library
// has no converter for. JIS X 0208 is written after ESC $ B, ASCII after ESC ( B, half-width
// katakana between SO and SI; decoding also reads ESC ( J (JIS X 0201 Roman), ESC ( I (katakana as
// G0), ESC $ @ (JIS C 6226) and ESC $ ( D (JIS X 0212).
#pragma once

#include <string>
#include <string_view>

std::string EncodeIso2022Jp(std::string_view text);
std::string DecodeIso2022Jp(std::string_view bytes);

// The row and cell bytes (0x21..0x7E each) of a JIS X 0208 character; false when it has none.
bool EncodeJisX0208(char32_t codePoint, unsigned char& first, unsigned char& second);
