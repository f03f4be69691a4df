/*
 * Holds the fixed table of interface languages and finds the one that suits the user's system.
 * Lookups by index go through one bounds-checked accessor and read the row at that position. For a
 * first start, the name of the first system UI language is cut into parts and mapped to a Windows
 * language identifier, which is then searched for in the table's identifier lists. Both steps
 * yield 0 for no match: as an identifier it is in no list, as an index it means English.
 */
#include "manager/ui/InterfaceLanguages.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// An identifier holds the primary language in its low ten bits and the sublanguage above them:
// 0x080C is sublanguage 2 of language 0x0C.
constexpr std::uint16_t kEnglishIds[] = {0x0409};
constexpr std::uint16_t kFrenchIds[] = {0x040C, 0x080C, 0x0C0C, 0x100C, 0x140C, 0x180C};
constexpr std::uint16_t kGermanIds[] = {0x0407, 0x0807, 0x0C07, 0x1007, 0x1407};
// Sublanguage 1 alone, so 0x0810, which "it-CH" gives, matches no row and ends in English.
constexpr std::uint16_t kItalianIds[] = {0x0410};
// Every Spanish sublanguage 1 to 21 but 6 (Panama).
constexpr std::uint16_t kSpanishIds[] = {0x040A, 0x080A, 0x0C0A, 0x100A, 0x140A, 0x1C0A, 0x200A,
                                         0x240A, 0x280A, 0x2C0A, 0x300A, 0x340A, 0x380A, 0x3C0A,
                                         0x400A, 0x440A, 0x480A, 0x4C0A, 0x500A, 0x540A};
constexpr std::uint16_t kPortugueseIds[] = {0x0416, 0x0816};
constexpr std::uint16_t kGreekIds[] = {0x0408};
constexpr std::uint16_t kHebrewIds[] = {0x040D};
constexpr std::uint16_t kArabicIds[] = {0x0401, 0x0801, 0x0C01, 0x1001, 0x1401, 0x1801, 0x1C01, 0x2001,
                                        0x2401, 0x2801, 0x2C01, 0x3001, 0x3401, 0x3801, 0x3C01, 0x4001};
constexpr std::uint16_t kChineseIds[] = {0x0404, 0x0804, 0x0C04, 0x1004, 0x1404};
constexpr std::uint16_t kJapaneseIds[] = {0x0411};
constexpr std::uint16_t kKoreanIds[] = {0x0412};
// For languages that no system identifier selects: a Dutch system, 0x0413, gets English at a first
// start.
constexpr std::span<const std::uint16_t> kNone{};

}  // namespace

// clang-format off
const InterfaceLanguage g_InterfaceLanguages[kInterfaceLanguageCount] = {
  { 0, "English",    &g_EnglishTranslationTable,    false, false, 32776, "&English",    1,  kEnglishIds},
  { 1, "French",     &g_FrenchTranslationTable,     false, true,  32778, "&French",     2,  kFrenchIds},
  { 2, "German",     &g_GermanTranslationTable,     false, true,  32781, "Ger&man",     3,  kGermanIds},
  { 3, "Italian",    &g_ItalianTranslationTable,    false, true,  32779, "&Italian",    4,  kItalianIds},
  { 4, "Spanish",    &g_SpanishTranslationTable,    false, true,  32780, "&Spanish",    5,  kSpanishIds},
  { 5, "Portuguese", &g_PortugueseTranslationTable, false, true,  32782, "&Portuguese", 6,  kPortugueseIds},
  { 6, "Greek",      &g_GreekTranslationTable,      false, false, 32777, "&Greek",      16, kGreekIds},
  { 7, "Serbian",    &g_SerbianTranslationTable,    false, true,  32798, "Serbia&n",    13, kNone},
  { 8, "Bulgarian",  &g_BulgarianTranslations,      false, false, 32797, "&Bulgarian",  15, kNone},
  { 9, "Albanian",   &g_AlbanianTranslations,       false, true,  32799, "&Albanian",   14, kNone},
  {10, "Hebrew",     &g_HebrewTranslationTable,     true,  false, 32786, "&Hebrew",     18, kHebrewIds},
  {11, "Arabic",     &g_ArabicTranslationTable,     true,  false, 32787, "&Arabic",     19, kArabicIds},
  {12, "Chinese",    &g_ChineseTranslationTable,    false, false, 32783, "&Chinese",    20, kChineseIds},
  {13, "Japanese",   &g_JapaneseTranslationTable,   false, false, 32784, "&Japanese",   22, kJapaneseIds},
  {14, "Korean",     &g_KoreanTranslationTable,     false, false, 32785, "&Korean",     23, kKoreanIds},
  {15, "Dutch",      &g_DutchTranslationTable,      false, true,  32789, "&Dutch",      7,  kNone},
  {16, "Swedish",    &g_SwedishTranslationTable,    false, true,  32790, "S&wedish",    8,  kNone},
  {17, "Polish",     &g_PolishTranslationTable,     false, true,  32791, "Po&lish",     9,  kNone},
  {18, "Romanian",   &g_RomanianTranslationTable,   false, true,  32792, "R&omanian",   10, kNone},
  {19, "Ukrainian",  &g_UkrainianTranslationTable,  false, false, 32794, "&Ukrainian",  12, kNone},
  {20, "Russian",    &g_RussianTranslationTable,    false, false, 32795, "&Russian",    11, kNone},
  {21, "Turkish",    &g_TurkishTranslationTable,    false, true,  32793, "&Turkish",    17, kNone},
  {22, "Hindi",      &g_HindiTranslationTable,      false, false, 32796, "&Hindi",      21, kNone},
};
// clang-format on

const InterfaceLanguage* InterfaceLanguageOf(int language) {
  // The other lookups by index lean on this check: out of range they get null and answer null or
  // false in turn.
  if (language < 0 || language >= kInterfaceLanguageCount) return nullptr;
  return &g_InterfaceLanguages[language];
}

const TranslationTable* TranslationTableOf(int language) {
  const InterfaceLanguage* entry = InterfaceLanguageOf(language);
  return entry ? entry->table : nullptr;
}

bool IsRightToLeft(int language) {
  const InterfaceLanguage* entry = InterfaceLanguageOf(language);
  return entry && entry->rightToLeft;
}

bool HasAutomaticMnemonics(int language) {
  const InterfaceLanguage* entry = InterfaceLanguageOf(language);
  return entry && entry->automaticMnemonics;
}

int InterfaceLanguageForWindowsLanguageId(std::uint16_t languageId) {
  // No identifier stands in two lists, so the order of the rows does not affect the result.
  for (const InterfaceLanguage& language : g_InterfaceLanguages) {
    for (std::uint16_t id : language.windowsLanguageIds) {
      if (id == languageId) return language.index;
    }
  }
  return 0;
}

namespace {

// A language's Windows primary identifier and its sublanguages by region (sublanguage 1 first).
struct WindowsLanguage {
  std::string_view code;  // ISO 639-1
  std::uint16_t primary;
  // Used when no part of the name picks another, as for "es", which gives 3 and so 0x0C0A.
  std::uint16_t defaultSublanguage;
  std::string_view regions;  // region codes in sublanguage order from 1, blank-separated; "-" skips one
};

// Codes are lower case and regions upper case, because the lookup folds the parts of the name that
// way before comparing. "he" and "iw" are two codes for one language.
constexpr WindowsLanguage kWindowsLanguages[] = {
    {"ar", 0x01, 1, "SA IQ EG LY DZ MA TN OM YE SY JO LB KW AE BH QA"},
    {"bg", 0x02, 1, "BG"},
    {"zh", 0x04, 2, "TW CN HK SG MO"},
    {"de", 0x07, 1, "DE CH AT LU LI"},
    {"el", 0x08, 1, "GR"},
    {"en", 0x09, 1, "US GB AU CA NZ IE ZA JM - BZ TT ZW PH"},
    {"es", 0x0A, 3, "- MX ES GT CR PA DO VE CO PE AR EC CL UY PY BO SV HN NI PR US"},
    {"fr", 0x0C, 1, "FR BE CA CH LU MC"},
    {"he", 0x0D, 1, "IL"},
    {"iw", 0x0D, 1, "IL"},
    {"it", 0x10, 1, "IT CH"},
    {"ja", 0x11, 1, "JP"},
    {"ko", 0x12, 1, "KR"},
    {"nl", 0x13, 1, "NL BE"},
    {"pl", 0x15, 1, "PL"},
    {"pt", 0x16, 1, "BR PT"},
    {"ro", 0x18, 1, "RO"},
    {"ru", 0x19, 1, "RU"},
    {"sr", 0x1A, 9, ""},  // Latin (Serbia); Cyrillic is sublanguage 10
    {"sq", 0x1C, 1, "AL"},
    {"sv", 0x1D, 1, "SE FI"},
    {"tr", 0x1F, 1, "TR"},
    {"uk", 0x22, 1, "UA"},
    {"hi", 0x39, 1, "IN"},
};

// Cuts at '-' and '_' and stops at an encoding or modifier. The result has at least one part, so
// parts[0] exists even for an empty name.
std::vector<std::string> LocaleParts(std::string_view name) {
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == '-' || c == '_') {
      parts.emplace_back();
    } else if (c == '.' || c == '@') {
      break;  // "fr_BE.UTF-8", "sr_RS@latin"
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// Counts the blank-separated codes from 1 until one equals the region: in "FR BE CA", "CA" is 3. A
// "-" still counts, holding the place of a number without a region, and cannot match a two-letter
// region. 0 means not found, as for an empty list.
std::uint16_t SublanguageOfRegion(std::string_view regions, std::string_view region) {
  std::uint16_t sublanguage = 1;
  for (std::size_t at = 0; at < regions.size(); ++sublanguage) {
    // The last code has no blank after it, so the end of the text closes it.
    const std::size_t end = std::min(regions.find(' ', at), regions.size());
    if (regions.substr(at, end - at) == region) return sublanguage;
    at = end + 1;
  }
  return 0;
}

}  // namespace

// For example, "fr_BE.UTF-8" gives the parts "fr" and "BE"; BE is sublanguage 2, and 2 << 10 |
// 0x0C is 0x080C.
std::uint16_t WindowsLanguageIdForLocaleName(std::string_view localeName) {
  const std::vector<std::string> parts = LocaleParts(localeName);
  std::string code;
  for (char c : parts[0]) code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const WindowsLanguage& language : kWindowsLanguages) {
    if (language.code != code) continue;
    std::uint16_t sublanguage = language.defaultSublanguage;
    for (std::size_t part = 1; part < parts.size(); ++part) {
      const std::string& text = parts[part];
      // Script names are matched in exactly this spelling. A known region after the script
      // overrides it: "zh-Hant" gives 0x0404, "zh-Hant-HK" 0x0C04.
      if (text == "Hant" && code == "zh") sublanguage = 1;
      if (text == "Cyrl" && code == "sr") sublanguage = 10;
      if (text.size() == 2) {
        std::string region;
        for (char c : text) region += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // An unknown region leaves the sublanguage as it was, so "de-US" counts as plain "de",
        // 0x0407.
        if (const std::uint16_t found = SublanguageOfRegion(language.regions, region)) sublanguage = found;
      }
    }
    return static_cast<std::uint16_t>((sublanguage << 10) | language.primary);
  }
  return 0;
}

std::uint16_t UserDefaultUILanguage() {
  const QStringList languages = QLocale::system().uiLanguages();
  if (languages.isEmpty()) return 0;
  // Only the first preference counts; later ones are not tried when it maps to 0.
  return WindowsLanguageIdForLocaleName(languages.front().toStdString());
}
