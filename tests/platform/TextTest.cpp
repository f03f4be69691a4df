/*
 * Pins down how the text helpers treat UTF-8 held in std::string: lengths and cuts counted in
 * UTF-16 units, malformed bytes, trimming, ASCII-only case, printf-style formatting and the
 * escaping of control characters. Non-ASCII text is spelled with escapes, so the expectations do
 * not depend on the source file's encoding. The tests share no state and can run in any order.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

TEST(Text, Utf16LengthCountsSurrogatePairsAsTwo) {
  EXPECT_EQ(Utf16Length(""), 0u);
  EXPECT_EQ(Utf16Length("abc"), 3u);
  EXPECT_EQ(Utf16Length("\xC3\xA9t\xC3\xA9"), 3u);  // été
  EXPECT_EQ(Utf16Length("\xE6\x97\xA5"), 1u);       // 日
  // The literal is split because a hex escape takes every hex digit after it: joined, \x80a would
  // be read as one escape.
  EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"
                        "a"),
            3u);  // emoji + a
}

TEST(Text, Utf16LeftNeverSplitsACodePoint) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    std::string text;
    std::size_t units;
    std::string expected;
  };
  // The count is a limit: "a" plus the pair needs 1 + 2 = 3 units, so 2 gives back only "a".
  const Case cases[] = {
      {"abcdef", 3, "abc"},
      {"ab", 8, "ab"},
      {"a" + emoji + "b", 2, "a"},  // the pair does not fit in one unit
      {"a" + emoji + "b", 3, "a" + emoji},
      {"\xC3\xA9\xC3\xA9", 1, "\xC3\xA9"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16Left(c.text, c.units), c.expected) << c.text;
  EXPECT_EQ(Utf16Mid("a" + emoji + "b", 3), "b");
}

TEST(Text, InvalidUtf8DecodesToReplacement) {
  EXPECT_EQ(DecodeUtf8("a\xFF"
                       "b"),
            std::u32string(U"a\uFFFDb"));
  // The lead byte E6 and its continuation 97 each yield a U+FFFD, not one for the whole sequence.
  EXPECT_EQ(DecodeUtf8("\xE6\x97"), std::u32string(U"\uFFFD\uFFFD"));  // truncated
  EXPECT_EQ(DecodeUtf8("\xC0\xAF"), std::u32string(U"\uFFFD\uFFFD"));  // overlong
  EXPECT_EQ(EncodeUtf8(U"\u65E5\U0001F600"), "\xE6\x97\xA5\xF0\x9F\x98\x80");
}

TEST(Text, TrimKnowsUnicodeWhiteSpaceButNotNoBreakSpace) {
  EXPECT_EQ(Trim("  \t abc \r\n"), "abc");
  EXPECT_EQ(Trim("\xE3\x80\x80"
                 "abc"
                 "\xE2\x80\x83"),
            "abc");  // ideographic and em space
  EXPECT_EQ(Trim("\xC2\xA0"
                 "abc"),
            "\xC2\xA0"
            "abc");  // U+00A0 is not white space
  EXPECT_EQ(TrimLeft("  a  "), "a  ");
  EXPECT_EQ(TrimRight("  a  "), "  a");
  EXPECT_EQ(Trim("   "), "");
}

TEST(Text, AsciiCaseLeavesOtherLettersAlone) {
  // é is C3 A9 and É is C3 89, so case mapping beyond ASCII would show in the last byte.
  EXPECT_EQ(AsciiUpper("abc\xC3\xA9z"), "ABC\xC3\xA9Z");
  EXPECT_EQ(AsciiLower("ABC\xC3\x89Z"), "abc\xC3\x89z");
}

TEST(Text, FormatIsPrintfStyle) {
  EXPECT_EQ(Format("%02d%02d%02d - Service %04XH", 9, 5, 7, 0x2a), "090507 - Service 002AH");
  EXPECT_EQ(Format("%s", std::string(5000, 'x').c_str()).size(), 5000u);
}

TEST(EscapeControlCharacters, WritesControlCharactersAsHexAndKeepsTheRest) {
  // The NUL row passes its length, 6, since a bare literal would end at the NUL. C1 controls are
  // escaped by code point, not by byte: C2 9B becomes the single \x9B.
  const struct {
    const char* what;
    std::string text;
    std::string escaped;
  } cases[] = {
      {"line feed and escape", "Z\nRe\x1B[2J", "Z\\x0ARe\\x1B[2J"},
      {"carriage return, tab and NUL", std::string("a\r\tb\0c", 6), "a\\x0D\\x09b\\x00c"},
      {"DEL and the last control", "\x7F\x1F", "\\x7F\\x1F"},
      {"printable ASCII and a backslash", "CT_1 \\ ~", "CT_1 \\ ~"},
      {"UTF-8 stays whole", "M\xC3\xBCller \xE3\x81\x82", "M\xC3\xBCller \xE3\x81\x82"},
      // Regression: U+009B, a terminal's CSI, passed into the logs from a calling AE title.
      {"C1 controls",
       "CT\xC2\x9B"
       "2J \xC2\x80\xC2\x9F",
       "CT\\x9B"
       "2J \\x80\\x9F"},
      {"beside C1: U+00A0 and U+00BF stay", "\xC2\xA0\xC2\xBF", "\xC2\xA0\xC2\xBF"},
      {"a lead byte at the end stays", "A\xC2", "A\xC2"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlCharacters(c.text), c.escaped) << c.what;
}
