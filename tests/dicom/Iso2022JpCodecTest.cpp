/*
 * Checks the conversion between UTF-8 text and ISO 2022 Japanese bytes. The first test runs each
 * pair both ways, the second covers designations that are tested for decoding alone, and the last
 * fixes the substitutes: '?' when encoding, U+FFFD when decoding.
 */
#include "dicom/Iso2022JpCodec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct CodecCase {
  std::string text;
  std::string bytes;
};

TEST(Iso2022JpCodec, RoundTripsKanjiKanaAndAscii) {
  // In the case with half-width kana between two kanji, 0E and 0F bracket the kana byte, and the
  // second kanji follows without a new ESC $ B, because the designation outlasts the shift.
  const CodecCase cases[] = {
      {"山田^太郎", "\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B"},
      {"ｱｲｳ", "\x0E\x31\x32\x33\x0F"},
      {"ﾔﾏﾀﾞ山田x", "\x0E\x54\x4F\x40\x5E\x0F\x1B$B;3ED\x1B(Bx"},
      {"山ｱ田", "\x1B$B;3\x0E\x31\x0F\x45\x44\x1B(B"},
      {"①", "\x1B$B\x2D\x21\x1B(B"},  // NEC special characters, row 13
      {"\u3000", "\x1B$B!!\x1B(B"},
      {"abc", "abc"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeIso2022Jp(c.text), c.bytes) << c.text;
    EXPECT_EQ(DecodeIso2022Jp(c.bytes), c.text) << c.text;
  }
}

TEST(Iso2022JpCodec, DecodesTheOtherDesignations) {
  const CodecCase cases[] = {
      {"¥‾a", "\x1B(J\\~a"},
      {"ｱ", "\x1B(I\x31"},
      {"山", "\x1B$@;3"},
      {"丂", "\x1B$(D\x30\x21"},  // JIS X 0212
      {"ｱ", "\xB1"},              // eight-bit katakana
      {"山a", "\x1B&@\x1B$B;3\x1B(Ba"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeIso2022Jp(c.bytes), c.text) << c.text;
}

TEST(Iso2022JpCodec, ReplacesWhatItCannotCarryOrRead) {
  // One '?' stands for a whole character, not for each of its UTF-8 bytes.
  EXPECT_EQ(EncodeIso2022Jp("€😀丂"), "???");
  EXPECT_EQ(EncodeIso2022Jp("山€"), "\x1B$B;3\x1B(B?");
  EXPECT_EQ(DecodeIso2022Jp("\x1B$B;"), "\uFFFD");          // half a character
  EXPECT_EQ(DecodeIso2022Jp("\x1B$B!\x7F"), "\uFFFD\x7F");  // a control ends the character
  EXPECT_EQ(DecodeIso2022Jp("\x1BXa"), "\uFFFDXa");         // unknown escape
  EXPECT_EQ(DecodeIso2022Jp("\xFF"), "\uFFFD");
}

}  // namespace
