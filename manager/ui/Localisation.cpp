/*
 * Keeps one dictionary per interface language and translates English texts through it. Selecting a
 * language makes it current and fills its dictionary from the table; a lookup trims the text,
 * searches for it exactly and falls back to the trimmed text. The dictionaries are shared between
 * threads under one lock, and a lookup returns a copy, so its result does not point into a
 * dictionary once the lock is released. Right-to-left punctuation is fixed last, on the finished
 * text.
 */
#include "manager/ui/Localisation.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "manager/ui/InterfaceLanguages.h"
#include "platform/Text.h"

std::atomic<int> g_InterfaceLanguage{0};

namespace {

constexpr std::string_view kEllipsis = "...";

// One dictionary per language, none until the first selection. Selections write under the
// exclusive lock; lookups read under the shared one.
std::vector<LanguageDictionary> g_LanguageDictionaries;
std::shared_mutex g_LanguageDictionariesMutex;

// `part` must not be empty, or the scan would not advance.
void RemoveAll(std::string& text, std::string_view part) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, part.size(), part) == 0) {
      at += part.size();
    } else {
      result += text[at++];
    }
  }
  text = std::move(result);
}

std::string Stripped(std::string_view text) {
  std::string result(text);
  RemoveAll(result, "&");
  RemoveAll(result, kEllipsis);
  return result;
}

// The first occurrence decides: "&File" has no variant, "E&xit" has "Exit", and "&Open..." has
// "Open" because of its dots.
bool HasStrippedVariant(std::string_view key) {
  const std::size_t ampersand = key.find('&');
  const std::size_t ellipsis = key.find(kEllipsis);
  return (ampersand != std::string_view::npos && ampersand > 0) ||
         (ellipsis != std::string_view::npos && ellipsis > 0);
}

}  // namespace

std::string LookUpTranslation(const LanguageDictionary& dictionary, std::string_view text) {
  std::string trimmed = Trim(text);
  const auto found = dictionary.find(trimmed);
  if (found != dictionary.end() && !found->second.empty()) return found->second;
  return trimmed;
}

void BuildLanguageDictionary(const TranslationTable& table, LanguageDictionary& dictionary) {
  for (std::size_t row = 0; row < table.count; ++row) {
    const TranslationRow& pair = table.rows[row];
    // The first entry of a key stays, so a variant such as "Exit" also blocks a later row with
    // that very key.
    dictionary.try_emplace(std::string(pair.first), pair.second);
    if (!HasStrippedVariant(pair.first)) continue;
    std::string strippedKey = Stripped(pair.first);
    if (strippedKey != pair.first) dictionary.try_emplace(std::move(strippedKey), Stripped(pair.second));
  }
}

void BuildLanguageDictionary(int language, LanguageDictionary& dictionary) {
  if (const TranslationTable* table = TranslationTableOf(language))
    BuildLanguageDictionary(*table, dictionary);
}

void SetInterfaceLanguage(int language) {
  std::unique_lock lock(g_LanguageDictionariesMutex);
  // All slots are made at once, so any valid index can be looked up; one not yet filled is empty
  // and gives back the trimmed text.
  if (g_LanguageDictionaries.empty()) g_LanguageDictionaries.resize(kInterfaceLanguageCount);
  if (language < 0 || language >= kInterfaceLanguageCount) return;
  g_InterfaceLanguage = language;
  BuildLanguageDictionary(language, g_LanguageDictionaries[static_cast<std::size_t>(language)]);
}

std::string TranslateText(int language, std::string text) {
  std::string result;
  {
    std::shared_lock lock(g_LanguageDictionariesMutex);
    if (g_LanguageDictionaries.empty()) {
      // Before the first selection (the start-up messages) each lookup builds its own dictionary.
      LanguageDictionary dictionary;
      // The dictionary is local because the shared lock allows no writing to the common ones.
      BuildLanguageDictionary(language, dictionary);
      result = LookUpTranslation(dictionary, text);
    } else if (language >= 0 && language < kInterfaceLanguageCount) {
      result = LookUpTranslation(g_LanguageDictionaries[static_cast<std::size_t>(language)], text);
    } else {
      result = Trim(text);
    }
  }
  // Decided by the current language, not by the argument, and applied to untranslated texts as
  // well.
  if (IsRightToLeft(g_InterfaceLanguage)) result = FixRightToLeftPunctuation(std::move(result));
  return result;
}

std::string FixRightToLeftPunctuation(std::string text) {
  const std::size_t ellipsis = text.find(kEllipsis);
  // "Open..." becomes "...Open". Dots at the very start or before other text stay, so "..." alone
  // is unchanged.
  if (ellipsis != std::string::npos && ellipsis > 0 && ellipsis + kEllipsis.size() == text.size()) {
    RemoveAll(text, kEllipsis);
    return std::string(kEllipsis) + text;
  }
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos && colon > 0 && colon + 1 == text.size()) text.pop_back();
  return text;
}

void InstallLanguageDictionary(int language, LanguageDictionary dictionary) {
  std::unique_lock lock(g_LanguageDictionariesMutex);
  if (g_LanguageDictionaries.empty()) g_LanguageDictionaries.resize(kInterfaceLanguageCount);
  if (language < 0 || language >= kInterfaceLanguageCount) return;
  g_InterfaceLanguage = language;
  g_LanguageDictionaries[static_cast<std::size_t>(language)] = std::move(dictionary);
}

void ResetLanguageDictionaries() {
  std::unique_lock lock(g_LanguageDictionariesMutex);
  g_LanguageDictionaries.clear();
  g_InterfaceLanguage = 0;
}
