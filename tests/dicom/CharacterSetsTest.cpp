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
      {"GBK", 936},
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
    // Regression: under one set other than Latin-1 the first group was written in Latin-1 ("?").
    {"Ж=Ж=Ж", "ISO_IR 144", "\xB6=\xB6=\xB6"s},
    {"Müller=ミュラー", "ISO_IR 192", "M\xC3\xBCller=\xE3\x83\x9F\xE3\x83\xA5\xE3\x83\xA9\xE3\x83\xBC"},
    {"a=b=c=d", "ISO_IR 100", "a=b=c=d"},
    {"a==c", "ISO_IR 100", "a==c"},
    {"=b", "ISO_IR 100", "=b"},
    {"a=", "ISO_IR 100", "a="},
    {"Yamada=山田=やまだ", "ISO 2022 IR 6\\ISO 2022 IR 87", "Yamada=\x1B$B;3ED\x1B(B=\x1B$B$d$^$@\x1B(B"},
    {"Yamada^Tarou=山田^太郎=やまだ^たろう", "\\ISO 2022 IR 87",
     "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B=\x1B$B$d$^$@\x1B(B^\x1B$B$?$m$&\x1B(B"},
    // Code extensions: the first value's G1 set needs no escape; another one is designated, and the
    // first one again before the value ends.
    {"Dvořák=Дворжак", "ISO_IR 101\\ISO_IR 144", "Dvo\xF8\xE1k=\x1B-L\xB4\xD2\xDE\xE0\xD6\xD0\xDA\x1B-B"},
    {"Hong^Gildong=洪^吉洞=홍^길동", "\\ISO 2022 IR 149",
     "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF"},
    {"홍^길동", "ISO 2022 IR 6\\ISO 2022 IR 149", "\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF"},
    {"MÜLLER^JÖRG", "ISO 2022 IR 6\\ISO 2022 IR 100", "M\x1B-A\xDCLLER^J\x1B-A\xD6RG"},
    {"ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎", "ISO 2022 IR 13\\ISO 2022 IR 87",
     "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=\x1B$B;3ED\x1B(J^\x1B$BB@O:\x1B(J"},
    // Each character in the first set that holds it (Ж is in JIS X 0208, Ђ only in ISO 8859-5);
    // G0 and G1 are designated apart.
    {"山^ЖЂ", "\\ISO 2022 IR 87\\ISO 2022 IR 144", "\x1B$B;3\x1B(B^\x1B$B'(\x1B-L\xA2\x1B(B"},
    {"홍길동", "ISO_IR 149", "\xC8\xAB\xB1\xE6\xB5\xBF"},
    {"HONG^", "ISO_IR 149", "HONG^"},
    {"Wang^XiaoDong=王^小东", "GB18030", "Wang^XiaoDong=\xCD\xF5^\xD0\xA1\xB6\xAB"},
    {"สมชาย", "ISO_IR 166", "\xCA\xC1\xAA\xD2\xC2"},
    {"ﾔﾏﾀﾞ^ﾀﾛｳ", "ISO_IR 13", "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3"},
};

TEST(ConvertToCharset, EncodesPersonNamesAsTheStandardsExamples) {
  for (const auto& c : kRoundTrips)
    EXPECT_EQ(ConvertToCharset(c.text, c.charset, ValueKind::PersonName), c.bytes)
        << c.text << " / " << c.charset;
}

TEST(ConvertFromCharset, DecodesPersonNamesRunByRun) {
  for (const auto& c : kRoundTrips) {
    if (c.bytes.find('?') != std::string::npos) continue;
    EXPECT_EQ(ConvertFromCharset(c.bytes, c.charset, ValueKind::PersonName), c.text)
        << c.text << " / " << c.charset;
  }
}

TEST(ConvertToCharset, UnrepresentableCharactersBecomeQuestionMarks) {
  // Regression: a set beginning with "\\" was taken as ISO_IR 100 first, so every kanji became "?".
  EXPECT_EQ(ConvertToCharset("山田", "\\ISO 2022 IR 87", ValueKind::PersonName), "\x1B$B;3ED\x1B(B");
  EXPECT_EQ(ConvertToCharset("€😀x", "ISO_IR 100", ValueKind::Text), "??x");
  EXPECT_EQ(ConvertToCharset("Ж=€", "ISO_IR 144", ValueKind::PersonName), "\xB6=?");
  EXPECT_EQ(ConvertToCharset("€^山", "\\ISO 2022 IR 87", ValueKind::PersonName), "?^\x1B$B;3\x1B(B");
  EXPECT_EQ(ConvertToCharset("", "ISO_IR 149", ValueKind::PersonName), "");
}

// Regression: under ISO_IR 13 kanji went out as Shift_JIS double bytes (表 as 95 5C), whose 0x5C a
// peer reads as a value delimiter. The set holds JIS X 0201 alone; kanji take code extensions.
TEST(ConvertToCharset, JisX0201HoldsNoKanji) {
  EXPECT_EQ(ConvertToCharset("表^ｿ", "ISO_IR 13", ValueKind::PersonName), "?^\xBF");
  EXPECT_EQ(ConvertToCharset("ﾔﾏﾀﾞ A\\", "ISO_IR 13", ValueKind::Text), "\xD4\xCF\xC0\xDE A\\");
  const struct {
    const char* text;
    const char* charset;
    const char* holding;
  } cases[] = {
      {"ﾔﾏﾀﾞ^ﾀﾛｳ", "ISO_IR 13", "ISO_IR 13"},
      {"表^ｿ", "ISO_IR 13", "ISO 2022 IR 13\\ISO 2022 IR 87"},
      {"MÜLLER 😀", "ISO_IR 13", "ISO_IR 13"},  // neither set holds them
      {"表", "ISO_IR 100", "ISO_IR 100"},
  };
  for (const auto& c : cases) EXPECT_EQ(CharsetHolding(c.text, c.charset), c.holding) << c.text;
  // Back from kanji to the Roman half of JIS X 0201, ESC ( J as PS3.5 H.3.2 writes it: ASCII is no set
  // of ISO 2022 IR 13, and a reader of ESC ( B takes the katakana after it for something else.
  // Regression: "頭部 ｶﾞｲﾄﾞ" ended its kanji with ESC ( B, and pydicom read "頭部 ¶Þ²ÄÞ".
  EXPECT_EQ(ConvertToCharset("表^ｿ", "ISO 2022 IR 13\\ISO 2022 IR 87", ValueKind::PersonName),
            "\x1B$BI=\x1B(J^\xBF");
  const std::string description = "\x1B$BF,It\x1B(J \xB6\xDE\xB2\xC4\xDE";
  EXPECT_EQ(ConvertToCharset("頭部 ｶﾞｲﾄﾞ", "ISO 2022 IR 13\\ISO 2022 IR 87", ValueKind::Text), description);
  EXPECT_EQ(ConvertFromCharset(description, "ISO 2022 IR 13\\ISO 2022 IR 87", ValueKind::Text), "頭部 ｶﾞｲﾄﾞ");
  // A character neither set holds is a "?" of a set named, and a backslash is the delimiter in both.
  EXPECT_EQ(ConvertToCharset("頭€\\部", "ISO 2022 IR 13\\ISO 2022 IR 87", ValueKind::Text),
            "\x1B$BF,\x1B(J?\\\x1B$BIt\x1B(J");
  EXPECT_EQ(ConvertFromCharset("\x1B$BF,\x1B(J?\\\x1B$BIt\x1B(J", "ISO 2022 IR 13\\ISO 2022 IR 87",
                               ValueKind::Text),
            "頭?\\部");
  // HL7 text in code page 932 is read as before.
  EXPECT_EQ(ConvertMessageFromCharset("\x95\x5C", "ISO_IR 13"), "表");
}

TEST(NamesWritableCharset, DefinedTermsAsTheyStand) {
  const std::pair<const char*, bool> cases[] = {
      {"ISO_IR 100", true},
      {" ISO_IR 100 ", true},
      {"ISO_IR 192", true},
      {"GB18030", true},
      {"ISO_IR 13", true},
      {"ISO 2022 IR 13\\ISO 2022 IR 87", true},
      {"\\ISO 2022 IR 149", true},
      {"iso_ir 100", false},
      {"ISO_IR 999", false},
      {"ISO_IR 6", false},
      {"ISO 2022 IR 6", false},
      {"ISO_IR 100X", false},
      {"ISO 2022 IR 6\\ISO 2022 IR 999", false},
  };
  for (const auto& [charset, writable] : cases) EXPECT_EQ(NamesWritableCharset(charset), writable) << charset;
}

// A byte past 0x7F is announced by an escape sequence that put a set in G1, or by a first value
// whose set is in G1 from the start; a person name's delimiters take back what an escape announced.
TEST(HoldsUnannouncedBytes, AByteOfNoSetInG1) {
  const struct {
    const char* charset;
    std::string bytes;
    ValueKind kind;
    bool unannounced;
  } cases[] = {
      {"ISO 2022 IR 6", "M\xDCLLER", ValueKind::PersonName, true},
      {"ISO 2022 IR 6", "MULLER^JORG", ValueKind::PersonName, false},
      {"ISO 2022 IR 6", "M\x1B-A\xDCLLER", ValueKind::PersonName, false},
      {"ISO 2022 IR 6", "\x1B-A\xC5^\xDC", ValueKind::PersonName, true},
      {"ISO 2022 IR 6", "\x1B-A\xC5^\xDC", ValueKind::Text, false},
      {"ISO 2022 IR 6\\ISO 2022 IR 100", "\xDC", ValueKind::Text, true},
      {"ISO 2022 IR 100\\ISO 2022 IR 87", "\xDC", ValueKind::Text, false},
      {"ISO 2022 IR 58", "\xD5\xD4", ValueKind::PersonName, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HoldsUnannouncedBytes(c.bytes, c.charset, c.kind), c.unannounced)
        << c.charset << " " << c.bytes;
}

// Regression: ISO 2022 IR 58, which the lookup gives no code page, was taken for a set this system
// cannot read, and a C-FIND's keys under it were read in the site's set.
TEST(NamesReadableCharset, EverySetTheDecoderReads) {
  const std::pair<const char*, bool> cases[] = {
      {"ISO_IR 100", true},
      {" ISO_IR 192 ", true},
      {"GB18030", true},
      {"GBK", true},
      {"ISO_IR 6", true},
      {"ISO 2022 IR 6", true},
      {"ISO 2022 IR 58", true},
      {"\\ISO 2022 IR 58", true},
      {"ISO 2022 IR 6\\ISO 2022 IR 58", true},
      {"\\ISO 2022 IR 87\\ISO 2022 IR 159", true},
      {"", false},
      {"\\", false},
      {"ISO_IR 999", false},
      {"iso 2022 ir 58", false},
      {"GB2312", false},
      {"ISO 2022 IR 6\\ISO 2022 IR 999", false},
  };
  for (const auto& [charset, readable] : cases) EXPECT_EQ(NamesReadableCharset(charset), readable) << charset;
}

// Regression: every value was split at "=" as a person name is, so "МРТ ГОЛОВЫ=КОНТРАСТ" under
// ISO_IR 144 lost the letters before the "=".
TEST(ConvertToCharset, OnlyAPersonNameHasGroupsAndDelimiters) {
  const struct {
    const char* what;
    std::string text;
    std::string charset;
    ValueKind kind;
    std::string bytes;
  } cases[] = {
      {"text under one set", "МРТ ГОЛОВЫ=КОНТРАСТ", "ISO_IR 144", ValueKind::Text,
       "\xBC\xC0\xC2 \xB3\xBE\xBB\xBE\xB2\xCB=\xBA\xBE\xBD\xC2\xC0\xB0\xC1\xC2"},
      {"text keeps G1 over a \"^\"", "홍^길동", "\\ISO 2022 IR 149", ValueKind::Text,
       "\x1B$)C\xC8\xAB^\xB1\xE6\xB5\xBF"},
      {"a person name designates G1 after it", "홍^길동", "\\ISO 2022 IR 149", ValueKind::PersonName,
       "\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF"},
      {"text returns to ASCII before a line break", "山\r\n田", "\\ISO 2022 IR 87", ValueKind::Text,
       "\x1B$B;3\x1B(B\r\n\x1B$BED\x1B(B"},
      {"text keeps JIS X 0208 over an \"=\"", "山=田", "\\ISO 2022 IR 87", ValueKind::Text,
       "\x1B$B;3\x1B(B=\x1B$BED\x1B(B"},
      {"GBK", "王^小明", "GBK", ValueKind::PersonName, "\xCD\xF5^\xD0\xA1\xC3\xF7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertToCharset(c.text, c.charset, c.kind), c.bytes) << c.what;
    EXPECT_EQ(ConvertFromCharset(c.bytes, c.charset, c.kind), c.text) << c.what;
  }
  // Read as a person name, the text's bytes after the "^" are in no set.
  EXPECT_EQ(ConvertFromCharset("\x1B$)C\xC8\xAB^\xB1\xE6", "\\ISO 2022 IR 149", ValueKind::PersonName),
            "홍^\uFFFD\uFFFD");
}

TEST(ConvertFromCharset, CodeExtensionsReadEachRunInItsSet) {
  const struct {
    const char* what;
    std::string bytes;
    std::string charset;
    std::string text;
  } cases[] = {
      {"ESC ( J after a kanji, as peers write it", "\xD4\xCF=\x1B$B;3ED\x1B(J",
       "ISO 2022 IR 13\\ISO 2022 IR 87", "ﾔﾏ=山田"},
      {"Latin-1 without its escape is in no set", "M\xDCLLER", "ISO 2022 IR 6\\ISO 2022 IR 100",
       "M\uFFFDLLER"},
      {"Latin-1 as the first value needs none", "M\xDCLLER", "ISO 2022 IR 100\\ISO 2022 IR 87", "MÜLLER"},
      {"an unknown escape", "A\x1B%GB", "\\ISO 2022 IR 87", "A\uFFFD%GB"},
      {"a kanji cut short", "\x1B$B;", "\\ISO 2022 IR 87", "\uFFFD"},
      {"JIS X 0212", "\x1B$(D\x30\x21\x1B(B", "\\ISO 2022 IR 159", "丂"},
      {"a Korean byte cut short", "\x1B$)C\xC8", "\\ISO 2022 IR 149", "\uFFFD"},
      {"Chinese in G1", "\x1B$)A\xCD\xF5", "\\ISO 2022 IR 58", "王"},
      {"Chinese alone, in G1 from the start", "\xCD\xF5", "ISO 2022 IR 58", "王"},
      {"ASCII alone with its escape", "\x1B(BA", "ISO 2022 IR 6", "A"},
      {"a fourth value", "\x1B-F\xE1", "\\ISO 2022 IR 87\\ISO 2022 IR 149\\ISO 2022 IR 126", "α"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConvertFromCharset(c.bytes, c.charset, ValueKind::PersonName), c.text) << c.what;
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
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConvertToCharset(c.text, c.charset, ValueKind::PersonName), c.bytes) << c.text;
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
  for (const auto& c : cases)
    EXPECT_EQ(ConvertFromCharset(c.bytes, c.charset, ValueKind::PersonName), c.text) << c.text;
  EXPECT_EQ(CodePageToWide("\x1B$)C\xC8\xAB", "ISO_IR 149"), "홍");
}

TEST(ConvertFromCharset, EqualsInsideAKanjiIsNoGroupSeparator) {
  constexpr ValueKind kName = ValueKind::PersonName;
  // 予 is the JIS X 0208 bytes "M=".
  EXPECT_EQ(ConvertFromCharset("A=\x1B$BM=\x1B(B=B", "\\ISO 2022 IR 87", kName), "A=予=B");
  EXPECT_EQ(ConvertFromCharset("\x1B$BM=\x1B(B", "ISO 2022 IR 87", kName), "予");
  EXPECT_EQ(ConvertToCharset("A=予=B", "\\ISO 2022 IR 87", kName), "A=\x1B$BM=\x1B(B=B");
  // Under a set without ISO 2022 JP an "=" byte always separates.
  EXPECT_EQ(ConvertFromCharset("M=N", "ISO_IR 100", kName), "M=N");
}

TEST(ConvertFromCharset, EmptyNulTerminatedAndInvalidBytes) {
  constexpr ValueKind kText = ValueKind::Text;
  EXPECT_EQ(ConvertFromCharset(std::string_view(), "ISO_IR 149", kText), "");
  EXPECT_EQ(ConvertFromCharset("", "ISO_IR 100", kText), "");
  EXPECT_EQ(ConvertFromCharset("AB\0CD"s, "ISO_IR 100", kText), "AB");
  EXPECT_EQ(ConvertFromCharset("AB\0\x1B$B;3"s, "\\ISO 2022 IR 87", kText), "AB");
  EXPECT_EQ(ConvertFromCharset("\xA5", "ISO_IR 109", kText), "\uFFFD");    // a hole in ISO 8859-3
  EXPECT_EQ(ConvertFromCharset("A\xC8", "ISO_IR 149", kText), "A\uFFFD");  // cut off after a lead byte
  EXPECT_EQ(ConvertFromCharset("\xFF\xFE", "ISO_IR 192", kText), "\uFFFD\uFFFD");
  EXPECT_EQ(ConvertFromCharset("\x81", "ISO_IR 6", kText), "\uFFFD");
}

TEST(ConvertMessage, WholeTextInTheSingleCodePage) {
  // A message is no person name: "=" splits nothing and Korean delimiters get no designation.
  const std::string czech = "PID|||Dvořák=Dvořák";
  EXPECT_EQ(ConvertMessageToCharset(czech, "ISO_IR 101"), "PID|||Dvo\xF8\xE1k=Dvo\xF8\xE1k");
  EXPECT_EQ(ConvertMessageFromCharset("PID|||Dvo\xF8\xE1k=Dvo\xF8\xE1k", "ISO_IR 101"), czech);
  EXPECT_EQ(ConvertToCharset(czech, "ISO_IR 101", ValueKind::Text),
            ConvertMessageToCharset(czech, "ISO_IR 101"));

  const std::string cyrillic = "OBX|1|ST|||a=Иван";
  EXPECT_EQ(ConvertMessageFromCharset(ConvertMessageToCharset(cyrillic, "ISO_IR 144"), "ISO_IR 144"),
            cyrillic);

  const std::string korean = "MSH|^~\\&|홍^길동";
  const std::string bytes = ConvertMessageToCharset(korean, "ISO_IR 149 ");
  EXPECT_EQ(bytes, "MSH|^~\\&|\xC8\xAB^\xB1\xE6\xB5\xBF");
  EXPECT_EQ(ConvertMessageFromCharset(bytes, "ISO_IR 149"), korean);
  EXPECT_EQ(ConvertMessageFromCharset("A\x1B$)CB", "ISO_IR 149"), "A\x1B$)CB");  // no escape removal
  // A Korean pair that is no character, at the end: the C library reported it invalid with no byte
  // left after it, and the decoder stepped past the end (found by the character-set fuzzer).
  EXPECT_EQ(ConvertMessageFromCharset("\xA2\xE8", "\\ISO 2022 IR 149"), "\xEF\xBF\xBD");
}

}  // namespace
