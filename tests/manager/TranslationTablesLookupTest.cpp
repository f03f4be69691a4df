// What the manager shows for these languages' tables once the lookup has run: the right-to-left
// fix-ups of Hebrew and Arabic, formatted messages, and the language menus with their mnemonics.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "manager/ui/Localisation.h"
#include "manager/ui/TranslateMenu.h"
#include "platform/Text.h"

namespace {

class TranslationTablesLookup : public testing::Test {
 protected:
  // The selected language outlives a test, so the dictionaries are dropped after each one. There
  // is no matching SetUp: every test here selects its language before its first lookup.
  void TearDown() override { ResetLanguageDictionaries(); }
};

struct LookupCase {
  int language;
  std::string_view english;
  std::string_view shown;
};

// The English column also pins how a text is matched. Blanks at both ends are ignored (" OK "
// finds "OK"), but case counts: Polish has a row "OK", yet "ok" comes back unchanged. The
// right-to-left fix-ups also run on texts without a row, which is why "PATIENT ID:" loses its
// colon in Hebrew and Arabic while Chinese keeps the one of "STUDY DESCRIPTION:".
const LookupCase kLookupCases[] = {
    // Hebrew (10): a final "..." moves to the front, a final ':' goes; leading ones stay.
    {10, "Edit AE Title...", "...ערוך כותרת AE"},
    {10, "Export to HTML file...", "...ייצא לקובץ HTML"},
    {10, "Browse...", "...חיפוש"},
    {10, "Select monitoring folder:", ":בחר תיקיית ניטור"},
    {10, "PATIENT ID:", "PATIENT ID"},
    {10, "STUDY INSTANCE UID: ", "STUDY INSTANCE UID"},
    {10, "Exit", "יציאה"},
    {10, "Quick Start Guide", "מדריך התחלה מהירה"},
    {10, "Guide", "הדרכה"},
    {10, "Serbia&n", "Serbia&n"},
    {10, "&Hindi", "הינדי"},
    // Arabic (11).
    {11, "View HL7 Message...", "...عرض رسالة HL7"},
    {11, "Open HL7 Sample File...", "...فتح ملف عينة HL7"},
    {11, "Export To Text File...", "...تصدير إلى ملف نصي"},
    {11, "PATIENT ID:", "PATIENT ID"},
    {11, "Quick Start Guide", "دليل البداية السريعة"},
    {11, "", ""},
    // Left-to-right languages show their texts as stored.
    {12, "Modality", "设备"},
    {12, "Browse...", "浏览..."},
    {12, "Select monitoring folder:", "选择监控文件夹："},
    {12, "STUDY DESCRIPTION: ", "STUDY DESCRIPTION:"},
    {12, "Exit", "退出"},
    {13, "Quick Start Guide", "クイックスタートガイド"},
    {13, "Debug Mode", "Debug Mode"},
    {14, "Exit", "종료"},
    {15, "Quick Start Guide", "Snelstartgids"},
    {15, "Query Results", "Zoekresultaten"},
    {16, "Setup", "Inställning"},
    {16, "Close", "Stäng"},
    {17, " Patient Name: ", "Nazwisko pacjenta:"},
    {17, "ok", "ok"},
    {17, "Exit", "Zamknij"},
    {19, "Failed (time out)", "Failed (time out)"},
    {20, "Succeeded", "Успешно"},
    {21, "Failed", "Başarısız"},
    {22, " OK ", "ठीक"},
    {22, "Modality", "तरीका"},
};

TEST_F(TranslationTablesLookup, ShowsTheTextsOfTheSelectedLanguage) {
  for (const LookupCase& c : kLookupCases) {
    SetInterfaceLanguage(c.language);
    // The lookup is told the language through g_InterfaceLanguage, so the selection above has to
    // come first.
    EXPECT_EQ(TranslateText(g_InterfaceLanguage, std::string(c.english)), c.shown)
        << "language " << c.language << ": " << c.english;
  }
}

TEST_F(TranslationTablesLookup, FormatsTheTranslatedMessage) {
  SetInterfaceLanguage(10);
  const std::string hebrew = TranslateText(g_InterfaceLanguage, "The command %s is not supported");
  // The invisible U+200E in front of %s must survive both the lookup and the formatting; it keeps
  // the inserted code reading left to right inside the Hebrew sentence.
  EXPECT_EQ(Format(hebrew.c_str(), "DC"), "הפקודה \u200EDC אינה נתמכת");
  SetInterfaceLanguage(21);
  const std::string turkish = TranslateText(g_InterfaceLanguage, "Network Log (Service ID:%04XH)");
  // %04X pads to four upper-case hex digits, so 0x1F becomes 001F; the H after it is plain text.
  EXPECT_EQ(Format(turkish.c_str(), 0x1Fu), "Ağ Günlüğü (Hizmet Kimliği:001FH)");
  SetInterfaceLanguage(13);
  // 0x1A and 26 are the same number, so both sides must format alike.
  EXPECT_EQ(Format(TranslateText(g_InterfaceLanguage, "Network Log (Service ID:%04XH)").c_str(), 0x1Au),
            Format(TranslateText(g_InterfaceLanguage, "Network Log (Service ID:%04XH)").c_str(), 26u));
}

TEST_F(TranslationTablesLookup, SwitchingAwayAndBackShowsTheSameTexts) {
  SetInterfaceLanguage(10);
  const std::string first = TranslateText(g_InterfaceLanguage, "Worklist Database");
  SetInterfaceLanguage(20);
  // The Russian text in between proves that the language really changed; without it, the last
  // comparison would also pass if switching did nothing.
  EXPECT_EQ(TranslateText(g_InterfaceLanguage, "Worklist Database"), "База данных рабочего списка");
  SetInterfaceLanguage(10);
  EXPECT_EQ(TranslateText(g_InterfaceLanguage, "Worklist Database"), first);
}

// The language menu's items in menu order, as menu 185 holds them.
const std::vector<std::string> kLanguageMenu = {
    "&English", "&French",   "Ger&man",  "&Italian",   "&Spanish", "&Portuguese", "&Dutch",     "S&wedish",
    "Po&lish",  "R&omanian", "&Russian", "&Ukrainian", "Serbia&n", "&Albanian",   "&Bulgarian", "&Greek",
    "&Turkish", "&Hebrew",   "&Arabic",  "&Chinese",   "&Hindi",   "&Japanese",   "&Korean",
};

// One shown item: its text and the letter that carries the mnemonic (its first occurrence), or 0.
struct MenuItem {
  std::string_view text;
  // One byte, so only an ASCII letter can be given, in the case in which the text writes it. 0
  // means that the item's letters were all taken: "Nederlands" finds n, e, d, r, l, a and s
  // already used in the Dutch menu.
  char mnemonic;
};

struct MenuCase {
  int language;
  std::vector<MenuItem> items;
};

// Each case lists its items in the order of kLanguageMenu, 23 of them. Item 12 has no translation,
// loses the mark that its English text carries and competes for a letter like the others: in Dutch
// S, e and r are gone, so "Serbian" gets b.
const MenuCase kGoldenMenus[] = {
    {15, {{"Engels", 'E'},    {"Frans", 'F'},     {"Duits", 'D'},     {"Italiaans", 'I'}, {"Spaans", 'S'},
          {"Portugees", 'o'}, {"Nederlands", 0},  {"Zweeds", 'Z'},    {"Pools", 'P'},     {"Roemeens", 'R'},
          {"Russisch", 'u'},  {"Oekraïens", 'n'}, {"Serbian", 'b'},   {"Albanees", 'l'},  {"Bulgaars", 0},
          {"Grieks", 'G'},    {"Turks", 'T'},     {"Hebreeuws", 'w'}, {"Arabisch", 'A'},  {"Chinees", 'C'},
          {"Hindi", 'H'},     {"Japans", 'J'},    {"Koreaans", 'K'}}},
    {16,
     {{"Engelska", 'E'},   {"Franska", 'F'},      {"Tyska", 'T'},    {"Italienska", 'l'}, {"Spanska", 'S'},
      {"Portugisiska", 0}, {"Nederländska", 'd'}, {"Svenska", 'v'},  {"Polska", 'P'},     {"Rumänska", 'm'},
      {"Ryska", 'R'},      {"Ukrainska", 'n'},    {"Serbian", 'b'},  {"Albanska", 'A'},   {"Bulgariska", 0},
      {"Grekiska", 'G'},   {"Turkiska", 'u'},     {"Hebreiska", 0},  {"Arabiska", 'i'},   {"Kinesiska", 'K'},
      {"Hindi", 'H'},      {"Japanska", 'J'},     {"Koreanska", 'o'}}},
    {17,
     {{"Angielski", 'i'}, {"Francuski", 'F'},   {"Niemiecki", 'N'}, {"Włoski", 'W'},   {"Hiszpański", 'z'},
      {"Portugalski", 0}, {"Holenderski", 'd'}, {"Szwedzki", 'S'},  {"Polski", 'P'},   {"Rumuński", 'R'},
      {"Rosyjski", 'o'},  {"Ukraiński", 'U'},   {"Serbian", 'e'},   {"Albański", 'l'}, {"Bułgarski", 'k'},
      {"Grecki", 'G'},    {"Turecki", 'T'},     {"Hebrajski", 'b'}, {"Arabski", 'A'},  {"Chiński", 'C'},
      {"Hindi", 'H'},     {"Japoński", 'J'},    {"Koreański", 0}}},
    {21, {{"İngilizce", 'g'},  {"Fransızca", 'F'},  {"Almanca", 'm'},  {"İtalyanca", 'c'}, {"İspanyolca", 0},
          {"Portekizce", 'P'}, {"Hollandaca", 'd'}, {"İsveççe", 's'},  {"Lehçe", 'L'},     {"Romence", 'o'},
          {"Rusça", 'R'},      {"Ukraynaca", 0},    {"Serbian", 'e'},  {"Arnavutça", 'n'}, {"Bulgarca", 'u'},
          {"Yunanca", 'Y'},    {"Türkçe", 'T'},     {"İbranice", 'b'}, {"Arapça", 'A'},    {"Çince", 'i'},
          {"Hintçe", 'H'},     {"Japonca", 'J'},    {"Korece", 'K'}}},
};

std::string WithMnemonic(const MenuItem& item) {
  std::string text(item.text);
  // Puts the mark before the first match: "Italienska" with 'l' becomes "Ita&lienska". The letter
  // must occur in the text, otherwise find gives npos and insert throws. Byte positions are fine
  // in UTF-8, since an ASCII byte never occurs inside a longer character.
  if (item.mnemonic != 0) text.insert(text.find(item.mnemonic), 1, '&');
  return text;
}

TEST_F(TranslationTablesLookup, LanguageMenusGetTheirMnemonics) {
  for (const MenuCase& c : kGoldenMenus) {
    SetInterfaceLanguage(c.language);
    const std::vector<std::string> shown = AssignAutomaticMnemonics(kLanguageMenu);
    // Stops here on a different length, because the loop indexes both lists with the same counter.
    ASSERT_EQ(shown.size(), c.items.size());
    for (std::size_t i = 0; i < shown.size(); ++i)
      EXPECT_EQ(shown[i], WithMnemonic(c.items[i])) << "language " << c.language << ", item " << i;
  }
}

// Without automatic mnemonics an item shows its translation as stored; "Serbia&n" has no row.
TEST_F(TranslationTablesLookup, PlainMenusShowTheStoredNames) {
  const struct {
    int language;
    std::string_view hebrew, japanese, serbian;
  } cases[] = {
      {10, "עברית", "יפנית", "Serbia&n"},    {11, "عبرية", "يابانية", "Serbia&n"},
      {12, "希伯来语", "日语", "Serbia&n"},  {13, "ヘブライ語", "日本語", "Serbia&n"},
      {19, "Іврит", "Японська", "Serbia&n"}, {22, "हिब्रू", "जापानी", "Serbia&n"},
  };
  for (const auto& c : cases) {
    SetInterfaceLanguage(c.language);
    // The key is the menu text with its '&', and the answer has none, because the tables store
    // translations without marks.
    EXPECT_EQ(TranslateText(g_InterfaceLanguage, "&Hebrew"), c.hebrew) << c.language;
    EXPECT_EQ(TranslateText(g_InterfaceLanguage, "&Japanese"), c.japanese) << c.language;
    // A plain lookup returns a text without a row untouched, so the English mark stays;
    // AssignAutomaticMnemonics would replace it.
    EXPECT_EQ(TranslateText(g_InterfaceLanguage, "Serbia&n"), c.serbian) << c.language;
  }
}

}  // namespace
