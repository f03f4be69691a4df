// The translation of the manager's English interface texts into the current interface language.
// Every text on screen is written in English and passed through TranslateText just before it is shown.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "manager/ui/TranslationTable.h"

// English key -> translated text. An insert never replaces a present entry, so the first one wins.
using LanguageDictionary = std::map<std::string, std::string, std::less<>>;

// The current interface language, 0 (English) to 22; only SetInterfaceLanguage writes it.
extern std::atomic<int> g_InterfaceLanguage;

// Makes the language current and fills its dictionary (once; a later selection adds nothing).
// An index outside 0 to 22 selects no table and no dictionary.
void SetInterfaceLanguage(int language);

// Inserts the table's rows in order, each row followed by its stripped variant: a key whose first '&'
// or first "..." stands after its first character also enters without every '&' and then every "...".
void BuildLanguageDictionary(const TranslationTable& table, LanguageDictionary& dictionary);
// The same for the table of a language; an index without a table inserts nothing.
void BuildLanguageDictionary(int language, LanguageDictionary& dictionary);

// The text to show for an English text: trimmed, looked up exactly; the trimmed text itself when no
// non-empty translation exists. Hebrew and Arabic get their punctuation moved for right-to-left reading.
// Callers pass g_InterfaceLanguage. Safe from any thread while no language is being selected.
std::string TranslateText(int language, std::string text);

// The dictionary's non-empty translation of the trimmed text, or the trimmed text itself.
std::string LookUpTranslation(const LanguageDictionary& dictionary, std::string_view text);

// The right-to-left fix-up: a trailing "..." moves to the front, else a trailing ':' is dropped.
std::string FixRightToLeftPunctuation(std::string text);

// Makes the language current with exactly this dictionary in place of its table's, so tests see
// translations of their own. An index outside 0 to 22 changes nothing.
void InstallLanguageDictionary(int language, LanguageDictionary dictionary);

// Back to the state at program start: no dictionaries, English current. For tests.
void ResetLanguageDictionaries();
