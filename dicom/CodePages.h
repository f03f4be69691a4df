// Code pages, numbered as Windows numbers them since the character sets were defined in those terms,
// and the plain conversion between UTF-8 text and the bytes of one code page.
#pragma once

#include <string>
#include <string_view>

inline constexpr unsigned kCodePageDefault = 0;  // fixed to Windows-1252, never the locale
inline constexpr unsigned kCodePageUsAscii = 20127;
inline constexpr unsigned kCodePageLatin1 = 28591;  // 28591..28599 are ISO 8859-1..9
inline constexpr unsigned kCodePageCyrillic = 28595;
inline constexpr unsigned kCodePageKorean = 949;
inline constexpr unsigned kCodePageUtf8 = 65001;
inline constexpr unsigned kCodePageGb18030 = 54936;
inline constexpr unsigned kCodePageGbk = 936;
inline constexpr unsigned kCodePageThai = 874;
inline constexpr unsigned kCodePageShiftJis = 932;
inline constexpr unsigned kCodePageIso2022Jp = 50222;

// A character the code page cannot hold becomes "?"; a code page not listed above is taken as 0.
std::string EncodeInCodePage(std::string_view text, unsigned codePage);
// An invalid or truncated byte sequence becomes U+FFFD.
std::string DecodeFromCodePage(std::string_view bytes, unsigned codePage);
