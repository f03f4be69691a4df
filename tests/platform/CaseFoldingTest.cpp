/*
 * Checks caseless matching two ways: folding both spellings of a text to one form, and listing a
 * character together with its case partners.
 */
#include "platform/CaseFolding.h"

#include <gtest/gtest.h>

TEST(CaseFolding, LettersOfEveryScriptMeetTheirOtherCase) {
  struct Case {
    const char* what;
    const char* one;
    const char* other;
  };
  // Capital sigma pairs with U+03C3 inside the word and U+03C2 at its end, so all three must fold
  // alike.
  const Case cases[] = {
      {"Latin-1", "M\u00DCLLER^J\u00D6RG", "m\u00FCller^j\u00F6rg"},
      {"Greek, final sigma", "\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3",
       "\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C2"},
      {"Cyrillic", "\u0418\u0412\u0410\u041D\u041E\u0412", "\u0438\u0432\u0430\u043D\u043E\u0432"},
      {"CJK has no case", "\u5C71\u7530", "\u5C71\u7530"},
  };
  for (const Case& c : cases) EXPECT_EQ(FoldCase(c.one), FoldCase(c.other)) << c.what;
  EXPECT_NE(FoldCase("\u00C5"), FoldCase("A")) << "a letter with a mark is another letter";
}

TEST(CaseFolding, VariantsIncludeThePartnersOutsideAscii) {
  // Vectors compare in order, here ascending by code point: 0x53, 0x73, 0x17F.
  EXPECT_EQ(CaseVariants(U's'), (std::vector<char32_t>{U'S', U's', U'\u017F'}));
  EXPECT_EQ(CaseVariants(U'\u212A'), (std::vector<char32_t>{U'K', U'k', U'\u212A'}));
  EXPECT_EQ(CaseVariants(U'\u00FC'), (std::vector<char32_t>{U'\u00DC', U'\u00FC'}));
  // A character without case yields itself, not an empty list.
  EXPECT_EQ(CaseVariants(U'7'), std::vector<char32_t>{U'7'});
}
