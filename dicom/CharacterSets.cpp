#include "dicom/CharacterSets.h"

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

std::string DefaultCharset() {
  const auto index = g_DefaultCharsetIndex.load(std::memory_order_relaxed);
  return g_CharacterSets[index >= 0 && static_cast<std::size_t>(index) < kCharacterSetCount ? index : 0]
      .definedTerm;
}

// Placeholders until the conversions land: they pass UTF-8 through unchanged.
unsigned CharsetToCodePage(std::string_view) { return 0; }
std::string ConvertToCharset(std::string_view text, std::string_view) { return std::string(text); }
std::string ConvertFromCharset(std::string_view bytes, std::string_view) { return std::string(bytes); }
std::string WideToCodePage(std::string_view text, std::string_view) { return std::string(text); }
std::string CodePageToWide(std::string_view bytes, std::string_view) { return std::string(bytes); }
std::string ConvertMessageToCharset(std::string_view text, std::string_view) { return std::string(text); }
std::string ConvertMessageFromCharset(std::string_view bytes, std::string_view) { return std::string(bytes); }
std::string EncodeInCodePage(std::string_view text, unsigned) { return std::string(text); }
std::string DecodeFromCodePage(std::string_view bytes, unsigned) { return std::string(bytes); }
