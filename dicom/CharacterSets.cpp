#include "dicom/CharacterSets.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/Text.h"

const std::array<CharacterSet, kCharacterSetCount> g_CharacterSets = {{
    {"Latin 1 (ISO8859-1)", "ISO_IR 100"},
    {"Latin 2 (ISO8859-2)", "ISO_IR 101"},
    {"Latin 3 (ISO8859-3)", "ISO_IR 109"},
    {"Latin 4 (ISO8859-4)", "ISO_IR 110"},
    {"Greek", "ISO_IR 126"},
    {"Arabic", "ISO_IR 127"},
    {"Hebrew", "ISO_IR 138"},
    {"Cyrillic", "ISO_IR 144"},
    {"Turkish (Latin 5)", "ISO_IR 148"},
    {"Korean", "ISO_IR 149"},
    {"Unicode (UTF-8)", "ISO_IR 192"},
    {"Simplified Chinese", "GB18030"},
    {"Thai", "ISO_IR 166"},
    {"Japanese (Katakana)", "ISO_IR 13"},
    {"Japanese (Romaji)", "ISO_IR 14"},
    {"Japanese (Kanji - ISO_IR 87)", "ISO_IR 87"},
    {"Japanese (Kanji - ISO_IR 159)", "ISO_IR 159"},
}};

std::atomic<std::int32_t> g_DefaultCharsetIndex{0};

namespace {

constexpr std::string_view kUtf8Term = "ISO_IR 192";
constexpr std::string_view kJisX0201Term = "ISO_IR 13";
constexpr std::string_view kJisX0201ExtensionTerm = "ISO 2022 IR 13";
constexpr std::string_view kJisX0201WithKanji = "ISO 2022 IR 13\\ISO 2022 IR 87";
constexpr std::string_view kKoreanDesignation = "\x1B\x24\x29\x43";
constexpr char kEsc = 0x1B;

struct CodePageTerms {
  std::vector<std::string_view> terms;
  unsigned codePage;
};

// Tried in this order, by substring: the longer ISO_IR 138..149 come before the ISO_IR 13 and 14
// they contain.
const std::vector<CodePageTerms>& CodePageLookup() {
  static const std::vector<CodePageTerms> lookup = {
      {{"ISO_IR 6"}, kCodePageUsAscii},
      {{"ISO_IR 126", "ISO 2022 IR 126"}, 28597},
      {{"ISO_IR 100", "ISO 2022 IR 100"}, 28591},
      {{"ISO_IR 101", "ISO 2022 IR 101"}, 28592},
      {{"ISO_IR 109", "ISO 2022 IR 109"}, 28593},
      {{"ISO_IR 110", "ISO 2022 IR 110"}, 28594},
      {{"ISO_IR 148", "ISO 2022 IR 148"}, 28599},
      {{"ISO_IR 127", "ISO 2022 IR 127"}, 28596},
      {{"ISO_IR 138", "ISO 2022 IR 138"}, 28598},
      {{"ISO_IR 144", "ISO 2022 IR 144"}, 28595},
      {{"ISO_IR 149", "ISO 2022 IR 149"}, kCodePageKorean},
      {{"ISO_IR 192", "ISO 2022 IR 192", "ISO_IR 196", "ISO 2022 IR 196"}, kCodePageUtf8},
      {{"GB18030"}, kCodePageGb18030},
      {{"GBK"}, kCodePageGbk},
      {{"ISO_IR 166", "ISO 2022 IR 166"}, kCodePageThai},
      {{"ISO_IR 13", "ISO 2022 IR 13"}, kCodePageShiftJis},
      {{"ISO_IR 14", "ISO 2022 IR 14"}, kCodePageShiftJis},
      {{"ISO_IR 87", "ISO 2022 IR 87", "ISO_IR 159", "ISO 2022 IR 159"}, kCodePageIso2022Jp},
  };
  return lookup;
}

// A designation of the Korean set after every "^" and "=" from the first "=" on that is followed by
// a byte other than ESC.
void InsertKoreanDesignations(std::string& bytes) {
  const std::size_t firstEquals = bytes.find('=');
  const std::size_t start = firstEquals == std::string::npos ? 0 : firstEquals;
  for (std::size_t j = start + 1; j < bytes.size(); ++j) {
    if ((bytes[j - 1] == '^' || bytes[j - 1] == '=') && bytes[j] != kEsc) {
      bytes.insert(j, kKoreanDesignation);
      j += kKoreanDesignation.size();
    }
  }
}

// Every ESC with three bytes after it is taken as a four-byte designation and removed.
std::string RemoveKoreanEscapes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (bytes[pos] == kEsc && pos + 4 <= bytes.size()) {
      pos += 4;
    } else {
      out += bytes[pos++];
    }
  }
  return out;
}

// JIS X 0201: ASCII below 0x80, the half-width katakana U+FF61..U+FF9F at 0xA1..0xDF, "?" else.
std::string EncodeJisX0201(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (const char32_t codePoint : DecodeUtf8(text)) {
    if (codePoint < 0x80) {
      bytes += static_cast<char>(codePoint);
    } else if (codePoint >= 0xFF61 && codePoint <= 0xFF9F) {
      bytes += static_cast<char>(0xA1 + (codePoint - 0xFF61));
    } else {
      bytes += '?';
    }
  }
  return bytes;
}

bool HoldsOnlyJisX0201(std::string_view text) {
  const std::u32string codePoints = DecodeUtf8(text);
  return std::all_of(codePoints.begin(), codePoints.end(), [](char32_t codePoint) {
    return codePoint < 0x80 || (codePoint >= 0xFF61 && codePoint <= 0xFF9F);
  });
}

std::string_view UpToNul(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

// JIS X 0201 alone, in either form of its term.
bool IsJisX0201(std::string_view value) { return value == kJisX0201Term || value == kJisX0201ExtensionTerm; }

// One set in a single code page; several in ISO 2022 code extensions.
bool IsMultiValued(std::string_view charset) { return charset.find('\\') != std::string_view::npos; }

// Whether every value of the set, cut at "\", is a term that code extensions know (an empty one
// stands for ASCII).
bool AllCodeExtensionTerms(std::string_view value) {
  for (std::size_t start = 0; start <= value.size();) {
    const std::size_t end = std::min(value.find('\\', start), value.size());
    if (!IsCodeExtensionTerm(value.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// A single term of code extensions to which the lookup gives no code page (ISO 2022 IR 58, ISO 2022
// IR 6): in code page 0 its bytes would be read as another set's.
bool IsCodeExtensionSetAlone(std::string_view value) {
  return !value.empty() && !IsMultiValued(value) && CharsetToCodePage(value) == kCodePageDefault &&
         IsCodeExtensionTerm(value);
}

}  // namespace

std::string DefaultCharset() {
  const auto index = g_DefaultCharsetIndex.load(std::memory_order_relaxed);
  const bool valid = index >= 0 && static_cast<std::size_t>(index) < kCharacterSetCount;
  return g_CharacterSets[valid ? static_cast<std::size_t>(index) : 0].definedTerm;
}

unsigned CharsetToCodePage(std::string_view charset) {
  if (charset.empty()) return kCodePageDefault;
  for (const auto& row : CodePageLookup()) {
    for (const auto term : row.terms) {
      if (charset.find(term) != std::string_view::npos) return row.codePage;
    }
  }
  return kCodePageDefault;
}

bool NamesWritableCharset(std::string_view charset) {
  const std::string value = Trim(charset);
  if (IsMultiValued(value)) return AllCodeExtensionTerms(value);
  for (const auto& row : CodePageLookup()) {
    if (row.codePage == kCodePageUsAscii) continue;
    if (std::find(row.terms.begin(), row.terms.end(), value) != row.terms.end()) return true;
  }
  return false;
}

bool NamesReadableCharset(std::string_view charset) {
  const std::string value = Trim(charset);
  if (value.empty()) return false;
  if (CharsetToCodePage(value) != kCodePageDefault) return true;
  // An empty value stands for ASCII only beside another: a set of empty values names none.
  return AllCodeExtensionTerms(value) && value.find_first_not_of("\\ ") != std::string::npos;
}

std::string DefinedTermsFor(std::string_view charset) {
  static constexpr std::pair<std::string_view, std::string_view> kSingleSetForms[] = {
      {"ISO_IR 149", "\\ISO 2022 IR 149"},
      {"ISO_IR 87", "\\ISO 2022 IR 87"},
      {"ISO_IR 159", "\\ISO 2022 IR 87\\ISO 2022 IR 159"},
      {"ISO_IR 14", kJisX0201ExtensionTerm},
  };
  const std::string value = Trim(charset);
  for (const auto& [single, terms] : kSingleSetForms)
    if (value == single) return std::string(terms);
  return std::string(charset);
}

std::string CharsetHolding(std::string_view text, std::string_view charset) {
  if (!IsJisX0201(Trim(charset)) || HoldsOnlyJisX0201(text)) return std::string(charset);
  // Only where the kanji hold what JIS X 0201 loses: a text of Latin letters stays as it was.
  const auto lost = [](const std::string& bytes) { return std::count(bytes.begin(), bytes.end(), '?'); };
  const std::string withKanji = ConvertToCharset(text, kJisX0201WithKanji, ValueKind::Text);
  return lost(withKanji) < lost(EncodeJisX0201(text)) ? std::string(kJisX0201WithKanji)
                                                      : std::string(charset);
}

std::string ConvertToCharset(std::string_view text, std::string_view charset, ValueKind kind) {
  const std::string value = Trim(charset);
  if (value == kUtf8Term) return EncodeInCodePage(text, kCodePageUtf8);
  if (IsJisX0201(value)) return EncodeJisX0201(text);
  if (IsMultiValued(value)) return EncodeWithCodeExtensions(text, value, kind);
  return WideToCodePage(text, value);
}

std::string ConvertToCharsetWithin(std::string_view text, std::string_view charset, ValueKind kind,
                                   std::size_t maxBytes) {
  std::string bytes = ConvertToCharset(text, charset, kind);
  if (bytes.size() <= maxBytes) return bytes;
  // Every character takes at least one byte, so at most maxBytes of them can fit; drop characters
  // from the end until the encoded text fits.
  std::u32string characters = DecodeUtf8(text);
  if (characters.size() > maxBytes) {
    characters.resize(maxBytes);
    bytes = ConvertToCharset(EncodeUtf8(characters), charset, kind);
  }
  while (bytes.size() > maxBytes) {
    characters.pop_back();
    bytes = ConvertToCharset(EncodeUtf8(characters), charset, kind);
  }
  return bytes;
}

std::string ConvertFromCharset(std::string_view bytes, std::string_view charset, ValueKind kind) {
  const std::string value = Trim(charset);
  bytes = UpToNul(bytes);
  if (value == kUtf8Term) return DecodeFromCodePage(bytes, kCodePageUtf8);
  if (IsMultiValued(value) || IsCodeExtensionSetAlone(value))
    return DecodeWithCodeExtensions(bytes, value, kind);
  return CodePageToWide(bytes, value);
}

std::string WideToCodePage(std::string_view text, std::string_view charset) {
  const unsigned codePage = CharsetToCodePage(charset);
  std::string bytes = EncodeInCodePage(text, codePage);
  if (codePage == kCodePageKorean) InsertKoreanDesignations(bytes);
  return bytes;
}

std::string CodePageToWide(std::string_view bytes, std::string_view charset) {
  const unsigned codePage = CharsetToCodePage(charset);
  bytes = UpToNul(bytes);
  if (codePage == kCodePageKorean) return DecodeFromCodePage(RemoveKoreanEscapes(bytes), codePage);
  return DecodeFromCodePage(bytes, codePage);
}

std::string ConvertMessageToCharset(std::string_view text, std::string_view charset) {
  return EncodeInCodePage(text, CharsetToCodePage(Trim(charset)));
}

std::string ConvertMessageFromCharset(std::string_view bytes, std::string_view charset) {
  return DecodeFromCodePage(UpToNul(bytes), CharsetToCodePage(Trim(charset)));
}
