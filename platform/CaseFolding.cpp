/*
 * Folds a code point through the C library's upper and lower case mappings, with ASCII done by
 * arithmetic, and folds text by decoding, folding and encoding it. CaseVariants answers the
 * reverse question from a table that its first call builds by folding the whole range, and that is
 * then kept.
 */
#include "platform/CaseFolding.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <unordered_map>

#include "platform/Text.h"

namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;

// Null when the C library has no C.UTF-8.
locale_t Utf8Ctype() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return locale;
}

bool IsSurrogate(char32_t codePoint) { return codePoint >= 0xD800 && codePoint <= 0xDFFF; }

// The code points of each folded form that more than one code point shares, from one pass over
// the whole range: the library's mapping read backwards.
const std::unordered_map<char32_t, std::vector<char32_t>>& SharedFoldings() {
  static const auto shared = [] {
    std::unordered_map<char32_t, std::vector<char32_t>> byFolding;
    for (char32_t codePoint = 0; codePoint <= kLastCodePoint; ++codePoint) {
      const char32_t folded = FoldCase(codePoint);
      // Code points that fold to themselves are skipped, so a character without variants gets no
      // entry.
      if (folded != codePoint && !IsSurrogate(codePoint)) byFolding[folded].push_back(codePoint);
    }
    for (auto& [folded, codePoints] : byFolding) {
      // The list is already ascending, so the folded form goes into its sorted place: k (U+006B)
      // lands between K (U+004B) and the Kelvin sign (U+212A).
      if (FoldCase(folded) == folded)
        codePoints.insert(std::upper_bound(codePoints.begin(), codePoints.end(), folded), folded);
    }
    return byFolding;
  }();
  return shared;
}

}  // namespace

char32_t FoldCase(char32_t codePoint) {
  if (codePoint < 0x80) return codePoint >= 'A' && codePoint <= 'Z' ? codePoint + ('a' - 'A') : codePoint;
  const locale_t locale = Utf8Ctype();
  if (locale == nullptr || IsSurrogate(codePoint) || codePoint > kLastCodePoint) return codePoint;
  // Upper case comes first because lower-casing alone would leave final sigma (U+03C2) apart;
  // through U+03A3 it becomes U+03C3.
  return static_cast<char32_t>(towlower_l(towupper_l(static_cast<wint_t>(codePoint), locale), locale));
}

std::string FoldCase(std::string_view text) {
  // Without the cast, a signed char of 0x80 or more would be negative and pass as ASCII.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return AsciiLower(text);
  std::u32string codePoints = DecodeUtf8(text);
  for (char32_t& codePoint : codePoints) codePoint = FoldCase(codePoint);
  return EncodeUtf8(codePoints);
}

std::vector<char32_t> CaseVariants(char32_t codePoint) {
  const auto& shared = SharedFoldings();
  const auto found = shared.find(FoldCase(codePoint));
  if (found == shared.end()) return {codePoint};
  return found->second;
}
