// The 23 interface languages and everything the manager knows about each, in one place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "manager/ui/TranslationTable.h"

inline constexpr int kInterfaceLanguageCount = 23;

struct InterfaceLanguage {
  int index;              // the value of g_InterfaceLanguage and of the setting "Interface Language"
  std::string_view name;  // English name
  const TranslationTable* table;
  bool rightToLeft;                                   // punctuation fix-ups of TranslateText
  bool automaticMnemonics;                            // TranslateMenu chooses the menu mnemonics itself
  int menuCommand;                                    // the language's command in menu 185
  std::string_view menuText;                          // its English item text there
  int menuPosition;                                   // its place in that menu, 1 = top
  std::span<const std::uint16_t> windowsLanguageIds;  // UI languages that choose it at a first start
};

// Indexed by language; index i describes language i.
extern const InterfaceLanguage g_InterfaceLanguages[kInterfaceLanguageCount];

// Null for an index outside 0 to 22.
const InterfaceLanguage* InterfaceLanguageOf(int language);
const TranslationTable* TranslationTableOf(int language);
bool IsRightToLeft(int language);
bool HasAutomaticMnemonics(int language);

// The language chosen at a first start (no "Interface Language" stored) for a Windows UI language
// identifier; English for every identifier that no language claims.
int InterfaceLanguageForWindowsLanguageId(std::uint16_t languageId);

// The Windows language identifier of a BCP 47 locale name such as "fr-BE", "zh-Hans-CN" or "de";
// 0 for a language the mapping does not know.
std::uint16_t WindowsLanguageIdForLocaleName(std::string_view localeName);

// The identifier of the user's first UI language (Qt's QLocale::system().uiLanguages()).
std::uint16_t UserDefaultUILanguage();
