#include "dicom/CharacterSets.h"

#include <vector>

#include "dicom/Iso2022JpCodec.h"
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

constexpr std::string_view kLatin1Term = "ISO_IR 100";
constexpr std::string_view kUtf8Term = "ISO_IR 192";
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
      {{"ISO_IR 166", "ISO 2022 IR 166"}, kCodePageThai},
      {{"ISO_IR 13", "ISO 2022 IR 13"}, kCodePageShiftJis},
      {{"ISO_IR 14", "ISO 2022 IR 14"}, kCodePageShiftJis},
      {{"ISO_IR 87", "ISO 2022 IR 87", "ISO_IR 159", "ISO 2022 IR 159"}, kCodePageIso2022Jp},
  };
  return lookup;
}

// The code pages of the three component groups of a person name under a (multi-valued) set.
std::array<unsigned, 3> GroupCodePages(std::string_view charset) {
  const auto upTo = [](std::string_view text) {
    const auto cut = text.find('\\');
    return cut == std::string_view::npos ? text : text.substr(0, cut);
  };
  const auto after = [](std::string_view text) {
    const auto cut = text.find('\\');
    return cut == std::string_view::npos ? text : text.substr(cut + 1);
  };
  const bool multiValued = charset.find('\\') != std::string_view::npos;
  std::string_view first = multiValued ? upTo(charset) : std::string_view();
  const std::string_view rest = after(charset);
  std::string_view second = upTo(rest);
  std::string_view third = after(rest);  // a fourth value stays inside the third
  if (first.empty()) first = kLatin1Term;
  if (second.empty()) second = first;
  if (third.empty()) third = second;
  return {CharsetToCodePage(first), CharsetToCodePage(second), CharsetToCodePage(third)};
}

// Where the first two group separators stand (npos when absent). Under ISO-2022-JP an "=" byte
// inside a two-byte run is half of a Kanji, not a separator.
std::array<std::size_t, 2> FindGroupSeparators(std::string_view bytes, bool iso2022Jp) {
  std::array<std::size_t, 2> separators{std::string_view::npos, std::string_view::npos};
  if (iso2022Jp) {
    const auto found = FindIso2022JpSingleBytes(bytes, '=');
    for (std::size_t i = 0; i < found.size() && i < 2; ++i) separators[i] = found[i];
  } else {
    separators[0] = bytes.find('=');
    if (separators[0] != std::string_view::npos) separators[1] = bytes.find('=', separators[0] + 1);
  }
  return separators;
}

// The three groups between the separators; the third keeps any further "=".
std::array<std::string_view, 3> CutGroups(std::string_view value,
                                          const std::array<std::size_t, 2>& separators) {
  if (separators[0] == std::string_view::npos) return {value, {}, {}};
  if (separators[1] == std::string_view::npos)
    return {value.substr(0, separators[0]), value.substr(separators[0] + 1), {}};
  return {value.substr(0, separators[0]), value.substr(separators[0] + 1, separators[1] - separators[0] - 1),
          value.substr(separators[1] + 1)};
}

// Converts each non-empty group on its own and joins the results with the separators there were.
template <typename ConvertGroup>
std::string ConvertGroups(std::string_view value, const std::array<std::size_t, 2>& separators,
                          ConvertGroup convert) {
  const auto groups = CutGroups(value, separators);
  std::string out;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (!groups[i].empty()) out += convert(groups[i], i);
    if (i < separators.size() && separators[i] != std::string_view::npos) out += '=';
  }
  return out;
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

std::string_view UpToNul(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

std::string DecodeGroup(std::string_view bytes, unsigned codePage) {
  if (codePage == kCodePageKorean) return DecodeFromCodePage(RemoveKoreanEscapes(bytes), codePage);
  return DecodeFromCodePage(bytes, codePage);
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

std::string ConvertToCharset(std::string_view text, std::string_view charset) {
  std::string value = Trim(charset);
  if (value == kUtf8Term) return EncodeInCodePage(text, kCodePageUtf8);
  if (value.starts_with('\\')) value.insert(0, kLatin1Term);
  if (text.find('=') == std::string_view::npos) return WideToCodePage(text, value);

  const auto codePages = GroupCodePages(value);
  const std::size_t firstEquals = text.find('=');
  const std::array<std::size_t, 2> separators{firstEquals, text.find('=', firstEquals + 1)};
  return ConvertGroups(text, separators, [&](std::string_view group, std::size_t i) {
    return EncodeInCodePage(group, codePages[i]);
  });
}

std::string ConvertToCharsetWithin(std::string_view text, std::string_view charset, std::size_t maxBytes) {
  std::string bytes = ConvertToCharset(text, charset);
  if (bytes.size() <= maxBytes) return bytes;
  // Every character takes at least one byte, so at most maxBytes of them can fit; drop characters
  // from the end until the encoded text fits.
  std::u32string characters = DecodeUtf8(text);
  if (characters.size() > maxBytes) {
    characters.resize(maxBytes);
    bytes = ConvertToCharset(EncodeUtf8(characters), charset);
  }
  while (bytes.size() > maxBytes) {
    characters.pop_back();
    bytes = ConvertToCharset(EncodeUtf8(characters), charset);
  }
  return bytes;
}

std::string ConvertFromCharset(std::string_view bytes, std::string_view charset) {
  const std::string value = Trim(charset);
  bytes = UpToNul(bytes);
  if (value == kUtf8Term) return DecodeFromCodePage(bytes, kCodePageUtf8);

  const auto codePages = GroupCodePages(value);
  const bool iso2022Jp = CharsetToCodePage(value) == kCodePageIso2022Jp ||
                         codePages[0] == kCodePageIso2022Jp || codePages[1] == kCodePageIso2022Jp ||
                         codePages[2] == kCodePageIso2022Jp;
  const auto separators = FindGroupSeparators(bytes, iso2022Jp);
  if (separators[0] == std::string_view::npos) return CodePageToWide(bytes, value);

  return ConvertGroups(bytes, separators, [&](std::string_view group, std::size_t i) {
    return DecodeGroup(group, codePages[i]);
  });
}

std::string WideToCodePage(std::string_view text, std::string_view charset) {
  const unsigned codePage = CharsetToCodePage(charset);
  std::string bytes = EncodeInCodePage(text, codePage);
  if (codePage == kCodePageKorean) InsertKoreanDesignations(bytes);
  return bytes;
}

std::string CodePageToWide(std::string_view bytes, std::string_view charset) {
  return DecodeGroup(UpToNul(bytes), CharsetToCodePage(charset));
}

std::string ConvertMessageToCharset(std::string_view text, std::string_view charset) {
  return EncodeInCodePage(text, CharsetToCodePage(Trim(charset)));
}

std::string ConvertMessageFromCharset(std::string_view bytes, std::string_view charset) {
  return DecodeFromCodePage(UpToNul(bytes), CharsetToCodePage(Trim(charset)));
}
