/*
 * Checks the translation layer from the dictionary builder up to the selected language. Small
 * tables made here pin down how rows become keys and how a lookup trims, matches and falls back,
 * and the program's own tables then show what selecting a language changes. Dictionaries and the
 * current language are process-wide state, so the fixture resets them around each test, and the
 * tests that depend on what has been selected so far start from that reset.
 */
#include "manager/ui/Localisation.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "manager/ui/InterfaceLanguages.h"

namespace {

class LocalisationTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLanguageDictionaries(); }
  void TearDown() override { ResetLanguageDictionaries(); }
};

LanguageDictionary DictionaryOf(const TranslationTable& table) {
  LanguageDictionary dictionary;
  BuildLanguageDictionary(table, dictionary);
  return dictionary;
}

// Each row offers its key as written and, if marks can be stripped, a second key without them; a
// key already present is not replaced. "Save &As..." thus also stores "Save As" with "Enregistrer
// sous", and the later row's "Sauver" loses. Lookups trim the text but keys keep their spaces, so
// " Padded " is sought as "Padded", misses, and comes back trimmed. An empty translation counts as
// none: "Blank" answers "Blank".
TEST_F(LocalisationTest, FirstRowOfAKeyWinsAndStrippedVariantsCompeteInRowOrder) {
  static constexpr TranslationRow kRows[] = {
      {"Open", "Ouvrir"},
      {"Open", "Ouvre"},
      {"E&xit", "Quitter"},
      {"Exit", "Sortir"},                      // shadowed by the stripped variant of the row before
      {"&File", "Fichier"},                    // a leading '&' alone gives no variant
      {"&Quick Start Guide...", "&Guide..."},  // its "..." does: both marks go from key and text
      {"Save &As...", "Enregistrer &sous..."},
      {"Save As", "Sauver"},
      {"", ""},
      {" Padded ", "Rembourré"},
      {"Blank", ""},
  };
  const LanguageDictionary dictionary = DictionaryOf({kRows, std::size(kRows)});
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"Open", "Ouvrir"},
      {"  Open\t\n", "Ouvrir"},
      {"open", "open"},
      {"E&xit", "Quitter"},
      {"Exit", "Quitter"},
      {"&File", "Fichier"},
      {"File", "File"},
      {"&Quick Start Guide...", "&Guide..."},
      {"Quick Start Guide", "Guide"},
      {"Save As", "Enregistrer sous"},
      {" Padded ", "Padded"},
      {"Blank", "Blank"},
      {"", ""},
      {" \t ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LookUpTranslation(dictionary, c.text), c.expected) << c.text;
}

TEST_F(LocalisationTest, BuildingAgainAddsNothingAndAnUnknownLanguageNothingAtAll) {
  static constexpr TranslationRow kFirst[] = {{"Open", "Ouvrir"}};
  static constexpr TranslationRow kSecond[] = {{"Open", "Ouvre"}, {"Close", "Fermer"}};
  LanguageDictionary dictionary = DictionaryOf({kFirst, std::size(kFirst)});
  // Building into a filled dictionary merges: "Open" keeps its first translation and only "Close"
  // is new.
  BuildLanguageDictionary({kSecond, std::size(kSecond)}, dictionary);
  EXPECT_EQ(dictionary.at("Open"), "Ouvrir");
  EXPECT_EQ(dictionary.at("Close"), "Fermer");

  LanguageDictionary untouched;
  BuildLanguageDictionary(23, untouched);
  BuildLanguageDictionary(-1, untouched);
  EXPECT_TRUE(untouched.empty());
}

TEST_F(LocalisationTest, EnglishAnswersItsMarkedKeysAndReturnsEverythingElseTrimmed) {
  EXPECT_EQ(TranslateText(0, "Series(p)"), "Series");
  EXPECT_EQ(TranslateText(0, "External(f)"), "External");
  EXPECT_EQ(TranslateText(0, "  Cancel  "), "Cancel");
  EXPECT_EQ(TranslateText(0, ""), "");
  EXPECT_TRUE(TranslateText(0, "Disclaimer").starts_with("Disclaimer. This program has no CE mark"));
  EXPECT_GT(TranslateText(0, "Copywrite Warning").size(), 100u);
}

TEST_F(LocalisationTest, LookupsBeforeAnySelectionMatchLookupsAfterSelectingEnglish) {
  const char* const texts[] = {"Series(p)", " Disclaimer ", "The database could not be created", "E&xit"};
  std::string before[std::size(texts)];
  // These results must be taken before SetInterfaceLanguage runs, as they record what a lookup
  // answers while no language has been selected.
  for (std::size_t i = 0; i < std::size(texts); ++i) before[i] = TranslateText(g_InterfaceLanguage, texts[i]);
  EXPECT_EQ(TranslateText(1, "Cancel"), "Annuler");  // a private dictionary, built for the one lookup

  SetInterfaceLanguage(0);
  for (std::size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(TranslateText(0, texts[i]), before[i]);
  EXPECT_EQ(TranslateText(1, "Cancel"), "Cancel");  // French is not built until it is selected
}

TEST_F(LocalisationTest, SelectingLanguagesKeepsTheirDictionaries) {
  SetInterfaceLanguage(1);
  EXPECT_EQ(g_InterfaceLanguage, 1);
  SetInterfaceLanguage(2);
  EXPECT_EQ(TranslateText(2, "Cancel"), "Abbrechen");
  // French was selected before German, so it still answers although it is no longer current.
  EXPECT_EQ(TranslateText(1, "Cancel"), "Annuler");
  SetInterfaceLanguage(1);
  EXPECT_EQ(TranslateText(1, "All"), "Tous");
}

TEST_F(LocalisationTest, AnIndexOutOfRangeSelectsNothingAndFindsNothing) {
  SetInterfaceLanguage(3);
  SetInterfaceLanguage(23);
  SetInterfaceLanguage(-1);
  // The last valid choice, 3, survives both bad indexes, one past the end and one negative.
  EXPECT_EQ(g_InterfaceLanguage, 3);
  EXPECT_EQ(TranslateText(23, " Cancel "), "Cancel");
  EXPECT_EQ(TranslateText(-5, "Cancel"), "Cancel");
}

// A fix-up needs the mark at the end and nowhere else: "abc..." becomes "...abc", while "a...b..."
// and "a:b:" stay. A text that is only the mark is kept. One call makes one change, so "Load...:"
// loses its colon but its dots do not move.
TEST_F(LocalisationTest, RightToLeftFixUps) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"abc...", "...abc"},
      {"...abc", "...abc"},
      {"a...b...", "a...b..."},
      {"a...b...c...", "a...b...c..."},
      {"...", "..."},
      {"Port:", "Port"},
      {":", ":"},
      {"a:b:", "a:b:"},
      {"Port", "Port"},
      {"", ""},
      {"Load...:", "Load..."},
  };
  for (const Case& c : cases) EXPECT_EQ(FixRightToLeftPunctuation(c.text), c.expected) << c.text;
}

TEST_F(LocalisationTest, RightToLeftFixUpsApplyOnlyWhileHebrewOrArabicIsCurrent) {
  for (int language = 0; language < kInterfaceLanguageCount; ++language) {
    SetInterfaceLanguage(language);
    const bool rightToLeft = language == 10 || language == 11;
    // Texts that no table holds: the English fall-back is fixed up as well.
    EXPECT_EQ(TranslateText(language, "Zzq unknown text..."),
              rightToLeft ? "...Zzq unknown text" : "Zzq unknown text...")
        << language;
    EXPECT_EQ(TranslateText(language, "Zzq unknown port:"),
              rightToLeft ? "Zzq unknown port" : "Zzq unknown port:")
        << language;
  }
  // Outside the two right-to-left languages a translation's closing colon must survive.
  SetInterfaceLanguage(1);
  EXPECT_EQ(TranslateText(1, "Select monitoring folder:"), "Sélectionner le dossier à surveiller :");
}

}  // namespace
