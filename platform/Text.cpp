/*
 * Converts between UTF-8 and code points, and measures, cuts, trims, replaces, changes case in,
 * formats and escapes text. Decoding, UTF-16 counting and trimming all step through the bytes with
 * NextCodePoint, so they agree on where a character ends and how malformed bytes count. The
 * cutting and trimming functions find byte offsets and copy the original bytes between them, so
 * malformed input passes through them unchanged. No function keeps state between calls.
 */
#include "platform/Text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads one code point at `pos`, advancing it; malformed input yields U+FFFD and skips one byte.
char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t extra = 0;
  char32_t cp = 0;
  // The smallest code point this length may carry. It rejects overlong forms: C0 80 would decode
  // to 0, which is below 0x80.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    // A continuation byte with no lead before it, or a byte from F8 up, starts no sequence.
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    // The bounds test comes first, so a sequence cut off by the end of the text is not read past.
    // Only the lead is skipped, and the bytes after it are examined afresh: E2 82 41 gives U+FFFD
    // twice and then 'A'.
    if (pos + i >= text.size() || (byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
    // U+00E9.
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += extra + 1;
  return cp;
}

// Code points from U+10000 up take a surrogate pair. U+FFFD takes one unit, so each malformed byte
// counts as one.
std::size_t Utf16Units(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// Byte offset after the longest run of whole code points that fits in `units` UTF-16 units.
std::size_t Utf16Offset(std::string_view text, std::size_t units) {
  std::size_t pos = 0;
  std::size_t used = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const char32_t cp = NextCodePoint(text, next);
    // `pos` has not moved yet, so a pair with only one unit left for it stays wholly outside the
    // prefix.
    if (used + Utf16Units(cp) > units) break;
    used += Utf16Units(cp);
    pos = next;
  }
  return pos;
}

}  // namespace

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  // No code point takes less than one byte, so the byte count is enough room.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(NextCodePoint(text, pos));
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values beyond U+10FFFF have no valid UTF-8 form; replaced here, they cannot
  // make the output malformed.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC: the top four bits, then two groups of six.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string EncodeUtf8(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (char32_t cp : codePoints) AppendUtf8(out, cp);
  return out;
}

std::size_t Utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) units += Utf16Units(NextCodePoint(text, pos));
  return units;
}

std::string Utf16Left(std::string_view text, std::size_t units) {
  return std::string(text.substr(0, Utf16Offset(text, units)));
}

// Cuts at the same offset as Utf16Left, so the two results joined give back the text.
std::string Utf16Mid(std::string_view text, std::size_t units) {
  return std::string(text.substr(Utf16Offset(text, units)));
}

bool IsWhiteSpace(char32_t cp) {
  // The "space" class of glibc's i18n locale data, which iswspace answers from.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x2006) ||
         (cp >= 0x2008 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x205F || cp == 0x3000;
}

std::string TrimLeft(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!IsWhiteSpace(NextCodePoint(text, next))) break;
    pos = next;
  }
  return std::string(text.substr(pos));
}

std::string TrimRight(std::string_view text) {
  // UTF-8 is decoded from the front, so the whole text is walked and `end` remembers the offset
  // after the last character that is not white space. It stays 0 for a text of nothing but white
  // space.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = NextCodePoint(text, pos);
    if (!IsWhiteSpace(cp)) end = pos;
  }
  return std::string(text.substr(0, end));
}

std::string Trim(std::string_view text) { return TrimLeft(TrimRight(text)); }

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, and the loop would not end.
  if (from.empty()) return text;
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again: "a" to "aa" turns "ba" into "baa".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  // Bytes of multi-byte characters are outside 'a' to 'z', so they stay intact.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up its argument list, so it gets a copy and `args` remains for the
  // writing pass.
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  // A formatting error (negative) and an empty result both return an empty string.
  if (needed > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    out.assign(buffer.data(), static_cast<std::size_t>(needed));
  }
  va_end(args);
  return out;
}

bool HoldsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string EscapeControlCharacters(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto escape = [](std::string& out, unsigned char code) {
    out += {'\\', 'x', kHex[code >> 4], kHex[code & 0x0F]};
  };
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte < 0x20 || byte == 0x7F) {
      escape(escaped, byte);
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // U+0080 to U+009F, the C1 controls: a terminal takes U+009B as the CSI that begins a command.
      escape(escaped, next);
      // The trail byte is already written as part of the escape: C2 9B comes out as \x9B.
      ++i;
    } else {
      escaped += text[i];
    }
  }
  return escaped;
}
