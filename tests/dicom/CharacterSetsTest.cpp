#include "dicom/CharacterSets.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/ScopedSetting.h"

using namespace std::string_literals;

namespace {

struct LookupCase {
  std::string charset;
  unsigned codePage;
};

TEST(CharsetToCodePage, FirstMatchingRowInTableOrderBySubstring) {
  const LookupCase cases[] = {
      {"", 0},
      {"ISO_IR 6", 20127},
      {"ISO_IR 100", 28591},
      {"ISO_IR 100 ", 28591},
      {"iso_ir 100", 0},  // terms are case-sensitive
      {"ISO 2022 IR 126", 28597},
      {"ISO_IR 138", 28598},
      {"ISO_IR 144", 28595},
      {"ISO_IR 148", 28599},
      {"ISO_IR 149", 949},
      {"\\ISO 2022 IR 149", 949},
      {"ISO_IR 196", 65001},
      {"GB18030", 54936},
      {"ISO_IR 166", 874},
      {"ISO_IR 13", 932},
      {"ISO_IR 14", 932},
      {"ISO 2022 IR 13\\ISO 2022 IR 87", 932},  // the earliest row wins, not the first value
      {"ISO 2022 IR 159", 50222},
      {"ISO 2022 IR 6", 0},
      {"ISO_IR 203", 0},
      {"ISO 2022 IR 58", 0},
      {"GBK", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CharsetToCodePage(c.charset), c.codePage) << c.charset;
}

TEST(CharacterSetTable, EveryChoiceIsRecognisedAndTheDefaultFollowsTheIndex) {
  std::set<std::string> terms;
  for (const auto& row : g_CharacterSets) {
    EXPECT_FALSE(row.displayName.empty());
    EXPECT_NE(CharsetToCodePage(row.definedTerm), 0u) << row.definedTerm;
    terms.insert(row.definedTerm);
  }
  EXPECT_EQ(terms.size(), kCharacterSetCount);
  EXPECT_EQ(g_CharacterSets[9].displayName, "Korean");
  EXPECT_EQ(g_CharacterSets[16].definedTerm, "ISO_IR 159");

  ScopedSetting defaultCharset(g_DefaultCharsetIndex, 7);
  EXPECT_EQ(DefaultCharset(), "ISO_IR 144");
  defaultCharset.Set(99);
  EXPECT_EQ(DefaultCharset(), "ISO_IR 100");
}

struct ConversionCase {
  std::string text;
  std::string charset;
  std::string bytes;
};

// Each case holds both ways: the text encodes to the bytes and the bytes decode to the text.
const ConversionCase kRoundTrips[] = {
    {"Müller", "ISO_IR 100 ", "M\xFCller"},
    {"€", "iso_ir 100", "\x80"},  // unrecognised: Windows-1252
    {"€", "", "\x80"},
    {"Ж=Ж=Ж", "ISO_IR 144", "?=\xB6=\xB6"s},  // first group under the default ISO_IR 100
    {"Müller=ミュラー", "ISO_IR 192", "M\xC3\xBCller=\xE3\x83\x9F\xE3\x83\xA5\xE3\x83\xA9\xE3\x83\xBC"},
    {"a=b=c=d", "ISO_IR 100", "a=b=c=d"},
    {"a==c", "ISO_IR 100", "a==c"},
    {"=b", "ISO_IR 100", "=b"},
    {"a=", "ISO_IR 100", "a="},
    {"€=山田=やまだ", "ISO 2022 IR 6\\ISO 2022 IR 87", "\x80=\x1B$B;3ED\x1B(B=\x1B$B$d$^$@\x1B(B"},
    {"Yamada^Tarou=山田^太郎=やまだ^たろう", "\\ISO 2022 IR 87",
     "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B=\x1B$B$d$^$@\x1B(B^\x1B$B$?$m$&\x1B(B"},
    {"Dvořák=Дворжак", "ISO_IR 101\\ISO_IR 144", "Dvo\xF8\xE1k=\xB4\xD2\xDE\xE0\xD6\xD0\xDA"},
    {"홍길동", "ISO_IR 149", "\xC8\xAB\xB1\xE6\xB5\xBF"},
    {"HONG^", "ISO_IR 149", "HONG^"},
    {"Wang^XiaoDong=王^小东", "GB18030", "Wang^XiaoDong=\xCD\xF5^\xD0\xA1\xB6\xAB"},
    {"สมชาย", "ISO_IR 166", "\xCA\xC1\xAA\xD2\xC2"},
    {"ﾔﾏﾀﾞ^ﾀﾛｳ", "ISO_IR 13", "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3"},
};

TEST(ConvertToCharset, EncodesEachGroupUnderItsOwnValue) {
  for (const auto& c : kRoundTrips)
    EXPECT_EQ(ConvertToCharset(c.text, c.charset), c.bytes) << c.text << " / " << c.charset;
}

TEST(ConvertFromCharset, DecodesEachGroupUnderItsOwnValue) {
  for (const auto& c : kRoundTrips) {
    if (c.bytes.find('?') != std::string::npos) continue;
    EXPECT_EQ(ConvertFromCharset(c.bytes, c.charset), c.text) << c.text << " / " << c.charset;
  }
}

TEST(ConvertToCharset, OneCharsetSideOnlyEncodingsDiffer) {
  // The encoder puts ISO_IR 100 before a set that begins with "\"; the decoder does not.
  EXPECT_EQ(ConvertToCharset("山田", "\\ISO 2022 IR 87"), "??");
  EXPECT_EQ(ConvertFromCharset("\x1B$B;3ED\x1B(B", "\\ISO 2022 IR 87"), "山田");
  // Unrepresentable characters become "?", in one group as in a whole text.
  EXPECT_EQ(ConvertToCharset("€😀x", "ISO_IR 100"), "??x");
  EXPECT_EQ(ConvertToCharset("Ж=€", "ISO_IR 144"), "?=?");
  EXPECT_EQ(ConvertToCharset("", "ISO_IR 149"), "");
}

TEST(ConvertToCharset, KoreanDesignationFollowsEachDelimiterOnce) {
  const ConversionCase cases[] = {
      {"HONG^GILDONG", "ISO_IR 149", "HONG^\x1B$)CGILDONG"},
      {"^HONG", "ISO_IR 149", "^\x1B$)CHONG"},
      {"HONG^", "ISO_IR 149", "HONG^"},
      {"HONG", "ISO_IR 149", "HONG"},
      {"A^^B", "ISO_IR 149", "A^\x1B$)C^\x1B$)CB"},
      {"A^\x1B$)CB", "ISO_IR 149", "A^\x1B$)CB"},
      {"홍^길동", "ISO 2022 IR 149", "\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF"},
      // A person name goes group by group and gets no designation.
      {"Hong^Gildong=洪^吉洞", "\\ISO 2022 IR 149", "Hong^Gildong=\xFB\xF3^\xD1\xCE\xD4\xD7"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertToCharset(c.text, c.charset), c.bytes) << c.text;
  // Called directly with an "=", only delimiters from the first "=" on are followed.
  EXPECT_EQ(WideToCodePage("A^B=C^D", "ISO_IR 149"), "A^B=\x1B$)CC^\x1B$)CD");
}

TEST(ConvertFromCharset, KoreanEscapesAreRemovedWhole) {
  const ConversionCase cases[] = {
      {"홍", "ISO_IR 149", "\x1B$)C\xC8\xAB"},
      {"HONG", "ISO_IR 149", "HONG\x1B$)C"},
      {"HONG\x1B$)", "ISO_IR 149", "HONG\x1B$)"},  // too short to be a designation
      {"Hong^Gildong=洪^吉洞=홍^길동", "\\ISO 2022 IR 149",
       "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertFromCharset(c.bytes, c.charset), c.text) << c.text;
  EXPECT_EQ(CodePageToWide("\x1B$)C\xC8\xAB", "ISO_IR 149"), "홍");
}

TEST(ConvertFromCharset, EqualsInsideAKanjiIsNoGroupSeparator) {
  // 予 is the JIS X 0208 bytes "M=".
  EXPECT_EQ(ConvertFromCharset("A=\x1B$BM=\x1B(B=B", "\\ISO 2022 IR 87"), "A=予=B");
  EXPECT_EQ(ConvertFromCharset("\x1B$BM=\x1B(B", "ISO 2022 IR 87"), "予");
  EXPECT_EQ(ConvertToCharset("A=予=B", "\\ISO 2022 IR 87"), "A=\x1B$BM=\x1B(B=B");
  // Under a set without ISO 2022 JP an "=" byte always separates.
  EXPECT_EQ(ConvertFromCharset("M=N", "ISO_IR 100"), "M=N");
}

TEST(ConvertFromCharset, EmptyNulTerminatedAndInvalidBytes) {
  EXPECT_EQ(ConvertFromCharset(std::string_view(), "ISO_IR 149"), "");
  EXPECT_EQ(ConvertFromCharset("", "ISO_IR 100"), "");
  EXPECT_EQ(ConvertFromCharset("AB\0CD"s, "ISO_IR 100"), "AB");
  EXPECT_EQ(ConvertFromCharset("\xA5", "ISO_IR 109"), "\uFFFD");    // a hole in ISO 8859-3
  EXPECT_EQ(ConvertFromCharset("A\xC8", "ISO_IR 149"), "A\uFFFD");  // cut off after a lead byte
  EXPECT_EQ(ConvertFromCharset("\xFF\xFE", "ISO_IR 192"), "\uFFFD\uFFFD");
  EXPECT_EQ(ConvertFromCharset("\x81", "ISO_IR 6"), "\uFFFD");
}

TEST(ConvertMessage, WholeTextInTheSingleCodePage) {
  // A message is no person name: "=" splits nothing and Korean delimiters get no designation.
  const std::string czech = "PID|||Dvořák=Dvořák";
  EXPECT_EQ(ConvertMessageToCharset(czech, "ISO_IR 101"), "PID|||Dvo\xF8\xE1k=Dvo\xF8\xE1k");
  EXPECT_EQ(ConvertMessageFromCharset("PID|||Dvo\xF8\xE1k=Dvo\xF8\xE1k", "ISO_IR 101"), czech);
  EXPECT_EQ(ConvertToCharset(czech, "ISO_IR 101"), "PID|||Dvo?\xE1k=Dvo\xF8\xE1k");

  const std::string cyrillic = "OBX|1|ST|||a=Иван";
  EXPECT_EQ(ConvertMessageFromCharset(ConvertMessageToCharset(cyrillic, "ISO_IR 144"), "ISO_IR 144"),
            cyrillic);

  const std::string korean = "MSH|^~\\&|홍^길동";
  const std::string bytes = ConvertMessageToCharset(korean, "ISO_IR 149 ");
  EXPECT_EQ(bytes, "MSH|^~\\&|\xC8\xAB^\xB1\xE6\xB5\xBF");
  EXPECT_EQ(ConvertMessageFromCharset(bytes, "ISO_IR 149"), korean);
  EXPECT_EQ(ConvertMessageFromCharset("A\x1B$)CB", "ISO_IR 149"), "A\x1B$)CB");  // no escape removal
}

}  // namespace
