// The rows of the interface translation tables. Each language's table is a constant array of
// literal pairs, so the 22 tables cost nothing at start-up and cannot be changed after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A pair of texts held by value: in the capture lists of windows, the text as captured and the text shown
// now.
struct TextPair {
  std::string first;
  std::string second;
};

// One row of a translation table: the English key first, the translated text second, both UTF-8
// exactly as the table writes them (no trimming; '&' and "..." kept).
struct TranslationRow {
  std::string_view first;
  std::string_view second;
};

// The rows of one interface language, in their fixed order (the first row of a key wins).
struct TranslationTable {
  const TranslationRow* rows;
  std::size_t count;
};

extern const TranslationTable g_EnglishTranslationTable;     // 0
extern const TranslationTable g_FrenchTranslationTable;      // 1
extern const TranslationTable g_GermanTranslationTable;      // 2
extern const TranslationTable g_ItalianTranslationTable;     // 3
extern const TranslationTable g_SpanishTranslationTable;     // 4
extern const TranslationTable g_PortugueseTranslationTable;  // 5
extern const TranslationTable g_GreekTranslationTable;       // 6
extern const TranslationTable g_SerbianTranslationTable;     // 7
extern const TranslationTable g_BulgarianTranslations;       // 8
extern const TranslationTable g_AlbanianTranslations;        // 9
extern const TranslationTable g_HebrewTranslationTable;      // 10
extern const TranslationTable g_ArabicTranslationTable;      // 11
extern const TranslationTable g_ChineseTranslationTable;     // 12
extern const TranslationTable g_JapaneseTranslationTable;    // 13
extern const TranslationTable g_KoreanTranslationTable;      // 14
extern const TranslationTable g_DutchTranslationTable;       // 15
extern const TranslationTable g_SwedishTranslationTable;     // 16
extern const TranslationTable g_PolishTranslationTable;      // 17
extern const TranslationTable g_RomanianTranslationTable;    // 18
extern const TranslationTable g_UkrainianTranslationTable;   // 19
extern const TranslationTable g_RussianTranslationTable;     // 20
extern const TranslationTable g_TurkishTranslationTable;     // 21
extern const TranslationTable g_HindiTranslationTable;       // 22
