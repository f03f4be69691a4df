/*
 * Checks the fixed table of interface languages and the two steps that pick one at the first
 * start: a locale name becomes a Windows language ID, and the ID becomes an index into the table.
 * An unknown name gives ID 0, and an ID without a language of its own gives language 0, so both
 * end at the first entry.
 */
#include "manager/ui/InterfaceLanguages.h"

#include <gtest/gtest.h>

#include <set>

TEST(InterfaceLanguagesTest, FactsAreIndexedByLanguageAndMenuPositionsAreAPermutation) {
  std::set<int> positions;
  std::set<int> commands;
  for (int language = 0; language < kInterfaceLanguageCount; ++language) {
    const InterfaceLanguage& entry = g_InterfaceLanguages[language];
    EXPECT_EQ(entry.index, language);
    EXPECT_EQ(InterfaceLanguageOf(language), &entry);
    EXPECT_NE(entry.table, nullptr);
    positions.insert(entry.menuPosition);
    commands.insert(entry.menuCommand);
    // The mnemonic languages are the bits of 0x2782BE.
    EXPECT_EQ(HasAutomaticMnemonics(language), ((0x2782BE >> language) & 1) != 0) << language;
    EXPECT_EQ(IsRightToLeft(language), language == 10 || language == 11) << language;
  }
  // Twenty-three different positions from 1 to 23 mean that each place is taken exactly once.
  EXPECT_EQ(positions.size(), 23u);
  EXPECT_EQ(*positions.begin(), 1);
  EXPECT_EQ(*positions.rbegin(), 23);
  EXPECT_EQ(commands.size(), 23u);
  EXPECT_EQ(InterfaceLanguageOf(23), nullptr);
  EXPECT_EQ(TranslationTableOf(-1), nullptr);
  EXPECT_FALSE(HasAutomaticMnemonics(23));
  EXPECT_EQ(g_InterfaceLanguages[7].menuText, "Serbia&n");
  EXPECT_EQ(g_InterfaceLanguages[2].menuCommand, 32781);
}

TEST(InterfaceLanguagesTest, FirstStartChoiceByWindowsLanguageId) {
  struct Case {
    std::uint16_t id;
    int language;
  };
  // The whole ID counts, not just the language part in its low ten bits: 0x040C and 0x080C give 1,
  // but 0x1C0C, with the same low bits, gives 0.
  const Case cases[] = {
      {0x0409, 0},  {0x0809, 0},  {0x040C, 1},  {0x080C, 1},  {0x180C, 1},  {0x1C0C, 0},  {0x0407, 2},
      {0x1407, 2},  {0x1807, 0},  {0x0410, 3},  {0x0810, 0},  {0x040A, 4},  {0x0C0A, 4},  {0x180A, 0},
      {0x1C0A, 4},  {0x540A, 4},  {0x580A, 0},  {0x0416, 5},  {0x0816, 5},  {0x0408, 6},  {0x081A, 0},
      {0x241A, 0},  {0x0402, 0},  {0x041C, 0},  {0x040D, 10}, {0x0401, 11}, {0x4001, 11}, {0x4401, 0},
      {0x0404, 12}, {0x0804, 12}, {0x1404, 12}, {0x0411, 13}, {0x0412, 14}, {0x0413, 0},  {0x0419, 0},
      {0x0422, 0},  {0x041F, 0},  {0x0439, 0},  {0x0000, 0},  {0xFFFF, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(InterfaceLanguageForWindowsLanguageId(c.id), c.language) << std::hex << c.id;
}

TEST(InterfaceLanguagesTest, LocaleNamesMapToWindowsLanguageIds) {
  struct Case {
    const char* name;
    std::uint16_t id;
  };
  // Case does not matter, an underscore serves as well as a hyphen, and a suffix such as .UTF-8 is
  // ignored. A name without a region takes a default one, es the same as es-ES. A script part
  // counts too: sr-Latn-RS and sr-Cyrl-RS get different IDs.
  const Case cases[] = {
      {"en-US", 0x0409},      {"en", 0x0409},
      {"en-GB", 0x0809},      {"fr", 0x040C},
      {"fr-BE", 0x080C},      {"fr_CA.UTF-8", 0x0C0C},
      {"de-AT", 0x0C07},      {"de-CH", 0x0807},
      {"it-IT", 0x0410},      {"it-CH", 0x0810},
      {"es", 0x0C0A},         {"es-ES", 0x0C0A},
      {"es-MX", 0x080A},      {"es-PA", 0x180A},
      {"es-US", 0x540A},      {"pt-BR", 0x0416},
      {"pt-PT", 0x0816},      {"pt", 0x0416},
      {"el-GR", 0x0408},      {"he-IL", 0x040D},
      {"iw", 0x040D},         {"ar-EG", 0x0C01},
      {"ar-QA", 0x4001},      {"zh-CN", 0x0804},
      {"zh-Hans-CN", 0x0804}, {"zh-Hant-TW", 0x0404},
      {"zh-Hant-HK", 0x0C04}, {"zh", 0x0804},
      {"ja-JP", 0x0411},      {"ko", 0x0412},
      {"ru-RU", 0x0419},      {"sr-Latn-RS", 0x241A},
      {"sr-Cyrl-RS", 0x281A}, {"bg", 0x0402},
      {"sq-AL", 0x041C},      {"FR-be", 0x080C},
      {"xx-YY", 0},           {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsLanguageIdForLocaleName(c.name), c.id) << c.name;
  // Through both steps: a Belgian French desktop starts in French, a Panamanian Spanish one in English.
  EXPECT_EQ(InterfaceLanguageForWindowsLanguageId(WindowsLanguageIdForLocaleName("fr-BE")), 1);
  EXPECT_EQ(InterfaceLanguageForWindowsLanguageId(WindowsLanguageIdForLocaleName("es-PA")), 0);
}
