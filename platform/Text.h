// Text helpers. Every text in memory is UTF-8 in a std::string; where a rule counts characters it
// counts UTF-16 code units, as the system's limits were defined that way, and never cuts a code point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Decodes UTF-8 into code points; an invalid or truncated sequence becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view text);
void AppendUtf8(std::string& out, char32_t codePoint);
std::string EncodeUtf8(std::u32string_view codePoints);

// Number of UTF-16 code units the text takes.
std::size_t Utf16Length(std::string_view text);
// The longest prefix of at most `units` UTF-16 code units; a code point that would not fit whole is left out.
std::string Utf16Left(std::string_view text, std::size_t units);
// The text from UTF-16 unit `units` on; starts after a whole code point.
std::string Utf16Mid(std::string_view text, std::size_t units);

// White space as the C library's iswspace knows it.
bool IsWhiteSpace(char32_t codePoint);
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Whether the text holds CR or LF: no text that becomes one line of a file may.
bool HoldsLineBreak(std::string_view text);

// A text that came off the wire as a log may show it: each control character (below 0x20, 0x7F,
// and the C1 controls U+0080 to U+009F) written as "\xNN" (its code in two upper-case hex digits),
// so that a peer can neither begin a line of a log nor steer the terminal that shows it. Everything
// else stays as it is.
std::string EscapeControlCharacters(std::string_view text);

// Every occurrence of `from` replaced by `to`, left to right; occurrences do not overlap.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);

// printf-style formatting, so the system's own format strings stay as they are written.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
