/*
 * Checks how menu items are translated and given mnemonic letters, first as plain string lists
 * passed to AssignAutomaticMnemonics, then on a real QMenu passed to TranslateMenu. The selected
 * language is shared state, so a test calls SetInterfaceLanguage before it asks for texts, and the
 * fixture resets the dictionaries before and after each test. LanguageMenuTexts supplies the items
 * for both tests of the language menu, in the order in which the expected lists are written.
 */
#include "manager/ui/TranslateMenu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <algorithm>
#include <string>
#include <vector>

#include "manager/ui/InterfaceLanguages.h"
#include "manager/ui/Localisation.h"
#include "tests/support/WidgetFixture.h"

namespace {

// The items of the language menu (menu 185) from top to bottom.
std::vector<std::string> LanguageMenuTexts() {
  // Pointers are sorted rather than the entries, so g_InterfaceLanguages keeps its own order.
  std::vector<const InterfaceLanguage*> byPosition;
  // The loop variable must stay a reference: with a copy, the stored address would dangle after
  // each pass.
  for (const InterfaceLanguage& language : g_InterfaceLanguages) byPosition.push_back(&language);
  std::sort(byPosition.begin(), byPosition.end(), [](const InterfaceLanguage* a, const InterfaceLanguage* b) {
    return a->menuPosition < b->menuPosition;
  });
  std::vector<std::string> texts;
  for (const InterfaceLanguage* language : byPosition) texts.emplace_back(language->menuText);
  return texts;
}

class TranslateMenuTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLanguageDictionaries(); }
  void TearDown() override { ResetLanguageDictionaries(); }
};

TEST_F(TranslateMenuTest, LanguageMenusWithAutomaticMnemonics) {
  struct Case {
    int language;
    std::vector<std::string> expected;
  };
  // A letter serves one item per menu, whatever its case. In French "Portugais" stays bare because
  // Polonais, Roumain, Russe, Turc, Bulgare, Grec, Arabe, Chinois and Suédois hold all nine of its
  // letters.
  const Case cases[] = {
      {1, {"A&nglais",     "&Français", "Alle&mand", "Ita&lien",  "&Espagnol", "Portugais",
           "Néerlan&dais", "&Suédois",  "&Polonais", "R&oumain",  "&Russe",    "U&krainien",
           "Serbian",      "Albanais",  "B&ulgare",  "&Grec",     "&Turc",     "Hé&breu",
           "&Arabe",       "Ch&inois",  "&Hindi",    "&Japonais", "&Coréen"}},
      {3, {"&Inglese", "&Francese", "Te&desco", "Italiano", "Spagnolo", "Portoghese", "O&landese", "&Svedese",
           "&Polacco", "R&umeno",   "&Russo",   "Ucrai&no", "Serbian",  "Albanese",   "&Bulgaro",  "&Greco",
           "&Turco",   "&Ebraico",  "&Arabo",   "&Cinese",  "&Hindi",   "Giapponese", "C&oreano"}},
      {5, {"&Inglês",  "&Francês", "A&lemão", "Italiano",   "Espanhol", "Português", "Neerlan&dês", "&Sueco",
           "&Polonês", "R&omeno",  "&Russo",  "&Ucraniano", "Serbia&n", "Al&banês",  "Búlgaro",     "&Grego",
           "&Turco",   "Hebraico", "Ár&abe",  "&Chinês",    "&Hindi",   "&Japonês",  "Cor&eano"}},
      {9, {"&Anglisht",   "&Frëngjisht", "Gjermanisht",  "&Italisht",  "Spa&njisht", "Portugalisht",
           "H&olandisht", "S&uedisht",   "&Polonisht",   "Ru&manisht", "&Rusisht",   "Ukrainisht",
           "S&erbian",    "&Shqip",      "Bu&llgarisht", "&Greqisht",  "&Turqisht",  "Hebraisht",
           "Ara&bisht",   "&Kinezisht",  "&Hindi",       "&Japonisht", "Koreanisht"}},
  };
  for (const Case& c : cases) {
    SetInterfaceLanguage(c.language);
    EXPECT_EQ(AssignAutomaticMnemonics(LanguageMenuTexts()), c.expected) << "language " << c.language;
  }
}

TEST_F(TranslateMenuTest, MnemonicRules) {
  SetInterfaceLanguage(1);
  struct Case {
    std::vector<std::string> items;
    std::vector<std::string> expected;
  };
  // "Grec" gets the G although it stands second, because it is shorter. Length alone does not
  // decide, though: in the third case the one-letter "E" stays bare while "ee" holds the letter.
  const Case cases[] = {
      {{"Grille", "Grec"}, {"G&rille", "&Grec"}},
      {{"Eve", "ever"}, {"&Eve", "e&ver"}},         // 'E' taken keeps 'e' from the second
      {{"Éé!", "ee", "E"}, {"Éé!", "&ee", "E"}},    // accents and signs never get a mark
      {{"", "-", "Item 2"}, {"", "-", "Item &2"}},  // digits come first; separators stay
      {{"A B", "a b"}, {"&A B", "a &b"}},           // blanks are skipped
      {{"Ab", "ab", "AB"}, {"&Ab", "a&b", "AB"}},   // equal lengths keep their order
  };
  for (const Case& c : cases) EXPECT_EQ(AssignAutomaticMnemonics(c.items), c.expected) << c.items[0];
}

TEST_F(TranslateMenuTest, QtMenuWithSubmenusInBothKindsOfLanguage) {
  // Qt needs a QApplication before the first widget, so this comes ahead of the QMenu.
  TestApplication();
  // Language 1 gets automatic mnemonics; language 8 shows its stored translations without them.
  for (int language : {1, 8}) {
    SetInterfaceLanguage(language);
    QMenu menu;
    QMenu* languages = menu.addMenu("_LANGUAGES_");
    for (const std::string& text : LanguageMenuTexts()) languages->addAction(QString::fromStdString(text));
    languages->addSeparator();
    TranslateMenu(&menu);

    const QList<QAction*> items = languages->actions();
    // 23 languages plus the separator. The assertion stops the test before an index below could
    // run past the list.
    ASSERT_EQ(items.size(), 24);
    EXPECT_TRUE(items[23]->isSeparator());
    if (language == 1) {
      EXPECT_EQ(menu.actions()[0]->text(), "_&LANGUAGES_");  // a menu level of its own, with its own set
      EXPECT_EQ(items[0]->text(), "A&nglais");
      EXPECT_EQ(items[12]->text(), "Serbian");
      EXPECT_EQ(items[22]->text(), "&Coréen");
    } else {
      EXPECT_EQ(menu.actions()[0]->text(), "_LANGUAGES_");
      EXPECT_EQ(items[0]->text(), "Английски");
      EXPECT_EQ(items[12]->text(), "Serbia&n");  // no row: the English text with its own mark
      EXPECT_EQ(items[14]->text(), "Български");
    }
  }
}

}  // namespace
