/*
 * Exercises a data set as an ordered container and as text. SetField and AddField both insert by
 * tag but differ on a tag already held: the first replaces the element, the second puts another
 * after it. Copying, assigning and clearing treat the elements and the set's own charset
 * differently. The Dump tests compare whole tables, and show that dumping also changes state,
 * since it settles the charset of the set.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dicom/CharacterSets.h"
#include "dicom/MCNetFieldArray.h"
#include "platform/Text.h"
#include "tests/support/DataSetTestHelpers.h"
#include "tests/support/ScopedSetting.h"

namespace {

// Lists the tags in stored order, so one string comparison checks order, count and repeats
// together.
std::string Tags(const MCNetFieldArray& set) {
  std::string out;
  for (const auto& field : set.fields) out += Format("(%04X,%04X)", field->group, field->element);
  return out;
}

TEST(MCNetFieldArray, SetFieldKeepsTagOrderAndOneElementPerTag) {
  MCNetFieldArray set;
  const MCNetField accession = Text(0x0008, 0x0050, "A1");
  const MCNetField id = Text(0x0010, 0x0020, "ID");
  set.SetField(&accession);
  set.SetField(&id);
  const MCNetField name = Text(0x0010, 0x0010, "DOE");
  set.SetField(&name);
  EXPECT_EQ(Tags(set), "(0008,0050)(0010,0010)(0010,0020)");
  const MCNetField renamed = Text(0x0010, 0x0010, "ROE");
  set.SetField(&renamed);
  EXPECT_EQ(set.fields.size(), 3u);
  // Three characters are padded to an even length with a space, hence "ROE ".
  EXPECT_EQ(ValueString(*set.fields[1]), "ROE ");
  const MCNetField first = Text(0x0008, 0x0005, "ISO_IR 100");
  set.SetField(&first);
  EXPECT_EQ(Tags(set), "(0008,0005)(0008,0050)(0010,0010)(0010,0020)");
}

// The place of a tag is searched for, not walked to: a set of tags arriving in any order ends in
// tag order with one element per tag, and a repeated tag finds the element it replaces.
TEST(MCNetFieldArray, SetFieldFindsThePlaceOfEveryTagInAnyOrder) {
  MCNetFieldArray set;
  std::vector<std::uint16_t> numbers;
  for (std::uint16_t number = 0x1000; number < 0x1400; ++number) numbers.push_back(number);
  std::uint32_t state = 12345;  // a fixed shuffle
  // Going down from the last place, each number is swapped with one at or below it, so the result
  // is a permutation with no number lost or doubled. The unsigned product wraps, which gives the
  // same order on each run.
  for (std::size_t i = numbers.size() - 1; i > 0; --i) {
    state = state * 1103515245u + 12345u;
    std::swap(numbers[i], numbers[(state >> 8) % (i + 1)]);
  }
  for (std::uint16_t number : numbers) {
    const MCNetField field = Text(0x0011, number, "A");
    set.SetField(&field);
  }
  // The second pass meets tags that are all present. A search that missed one would add an
  // element, and the size would exceed 1024.
  for (std::uint16_t number : numbers) {
    const MCNetField field = Text(0x0011, number, "BB");
    set.SetField(&field);
  }
  ASSERT_EQ(set.fields.size(), numbers.size());
  for (std::size_t i = 0; i < set.fields.size(); ++i) {
    EXPECT_EQ(set.fields[i]->element, 0x1000 + i);
    EXPECT_EQ(ValueString(*set.fields[i]), "BB");
  }
  // Numbers start at 0x1000, so tag 0x1200 stands at index 0x200 and its repeat lands at 0x201.
  const MCNetField repeated = Text(0x0011, 0x1200, "C");
  set.AddField(&repeated);
  EXPECT_EQ(ValueString(*set.fields[0x201]), "C ");  // after the one already held
  EXPECT_EQ(set.fields.size(), numbers.size() + 1);
}

TEST(MCNetFieldArray, AddFieldAllowsRepeatedTags) {
  MCNetFieldArray set;
  const MCNetField name = Text(0x0010, 0x0010, "DOE");
  const MCNetField id = Text(0x0010, 0x0020, "ID");
  set.AddField(&id);
  set.AddField(&name);
  const MCNetField second = Text(0x0010, 0x0010, "ROE");
  set.AddField(&second);
  EXPECT_EQ(Tags(set), "(0010,0010)(0010,0010)(0010,0020)");
  EXPECT_EQ(ValueString(*set.fields[1]), "ROE ");
}

TEST(MCNetFieldArray, CopiesAndAssignmentsOwnTheirElementsAndKeepTheirCharset) {
  MCNetFieldArray set = WorklistIdentifier(false, false);
  // Dumping first gives the set a charset. Without that, the copy's empty charset below would not
  // show that the copy constructor leaves it behind.
  set.Dump();
  EXPECT_EQ(set.charset, "ISO_IR 100");
  MCNetFieldArray copy(set);
  EXPECT_EQ(copy.charset, "");
  EXPECT_EQ(copy.fields.size(), set.fields.size());
  EXPECT_NE(copy.fields[0].get(), set.fields[0].get());

  MCNetFieldArray assigned;
  // The target gets a charset different from the source's, to show that assignment replaces the
  // elements and keeps the target's own charset. Clear keeps it too.
  assigned.charset = "ISO_IR 192";
  assigned = set;
  EXPECT_EQ(assigned.charset, "ISO_IR 192");
  EXPECT_EQ(Tags(assigned), Tags(set));
  assigned.Clear();
  EXPECT_TRUE(assigned.fields.empty());
  EXPECT_EQ(assigned.charset, "ISO_IR 192");
}

TEST(Dump, EmptySetGivesNoTextAndTakesTheDefaultCharset) {
  // With no (0008,0005) element to read, Dump falls back on the default charset, and index 10
  // selects ISO_IR 192.
  const ScopedSetting defaultCharset(g_DefaultCharsetIndex, 10);
  MCNetFieldArray set;
  EXPECT_EQ(set.Dump(), "");
  EXPECT_EQ(set.charset, "ISO_IR 192");
}

TEST(Dump, WritesTheMessageContentsTable) {
  MCNetFieldArray set = WorklistIdentifier(false, true);
  // One buffer serves three numbers, read little-endian: the first two bytes are 0xFFFE, or 65534,
  // the last two are 0xFFFF, or 65535, and all four are 0xFFFFFFFE, which is -2 when shown signed.
  const std::uint8_t bytes[4] = {0xFE, 0xFF, 0xFF, 0xFF};
  MCNetField number;
  number.SetValue(0x0028, 0x0010, 2, bytes);  // US 65534
  set.SetField(&number);
  MCNetField signedShort;
  signedShort.SetValue(0x0028, 0x0106, 2, bytes + 2);  // US by the dictionary: 65535
  set.SetField(&signedShort);
  MCNetField word;
  word.SetValue(0x0040, 0xA132, 4, bytes);  // UL, shown signed
  set.SetField(&word);
  const MCNetField station = Text(0x0040, 0x0241, "AE01");  // AE of 4 bytes: text
  set.SetField(&station);

  // A size of -1 is the undefined length 0xFFFFFFFF printed signed. Elements inside a sequence are
  // indented by eight more spaces per level, and sizes count the padding, as in the 6 for "12345
  // ".
  EXPECT_EQ(set.Dump(),
            "        - Message Contents:\r\n"
            "          Group\t Elem\t VR\t Size\t Data\r\n"
            "          0008\t 0005\t CS\t 10\t ISO_IR 100\r\n"
            "          0010\t 0010\t PN\t 8\t DOE^JOHN\r\n"
            "          0010\t 0020\t LO\t 6\t 12345 \r\n"
            "          0028\t 0010\t US\t 2\t 65534\r\n"
            "          0028\t 0106\t US\t 2\t 65535\r\n"
            "          0040\t 0100\t SQ\t -1\t\r\n"
            "                  0008\t 0060\t CS\t 2\t MR\r\n"
            "                  0040\t 0001\t AE\t 8\t STATION1\r\n"
            "                  0040\t 0002\t DA\t 8\t 20261215\r\n"
            "                  0040\t 0008\t SQ\t -1\t\r\n"
            "                          0008\t 0100\t SH\t 2\t P1\r\n"
            "                          0008\t 0102\t SH\t 6\t LOCAL \r\n"
            "          0040\t 0241\t AE\t 4\t AE01\r\n"
            "          0040\t A132\t UL\t 4\t -2\r\n");
}

TEST(Dump, ShowsCommandNumbersInHexadecimal) {
  MCNetFieldArray command;
  // The repeated (0000,0100) is added last, yet must come out before (0000,0800), directly after
  // the one with the same tag.
  for (const MCNetField& field : {UShortField(0x0000, 0x0100, 0x0020), UShortField(0x0000, 0x0800, 0x0101),
                                  UShortField(0x0000, 0x0100, 0x8020)}) {
    command.AddField(&field);
  }
  EXPECT_EQ(command.Dump(),
            "        - Message Contents:\r\n"
            "          Group\t Elem\t VR\t Size\t Data\r\n"
            "          0000\t 0100\t US\t 2\t 20H\r\n"
            "          0000\t 0100\t US\t 2\t 8020H\r\n"
            "          0000\t 0800\t US\t 2\t 101H\r\n");
}

TEST(Dump, LongTextsAreShownWhole) {
  MCNetFieldArray set;
  const std::string text(1024, 'x');
  const MCNetField comments = Text(0x0040, 0x0400, text);  // LT
  set.SetField(&comments);
  const std::string dump = set.Dump();
  EXPECT_NE(dump.find("0040\t 0400\t LT\t 1024\t " + text + "\r\n"), std::string::npos);
}

TEST(Dump, FirstDumpFixesTheCharacterSet) {
  MCNetFieldArray set;
  const MCNetField charset = Text(0x0008, 0x0005, "ISO_IR 192");
  const MCNetField name = Text(0x0010, 0x0010, "M\xC3\xBCller");
  set.SetField(&charset);
  set.SetField(&name);
  set.Dump();
  EXPECT_EQ(set.charset, "ISO_IR 192");
  EXPECT_EQ(set.fields[1]->charset, "ISO_IR 192");

  // Each element is written as group and element, then a four-byte length and the value, with no
  // VR: 0A 00 00 00 announces the ten characters of 'ISO_IR 100'.
  const Bytes latin = Hex("08 00 05 00 0A 00 00 00 'ISO_IR 100' 10 00 10 00 02 00 00 00 'AB'");
  ASSERT_TRUE(set.Decode(0, latin.data(), latin.size()));
  set.Dump();
  // Decoding brings new elements with the charset named in the data, while the set keeps what its
  // first Dump settled. The two can therefore differ.
  EXPECT_EQ(set.charset, "ISO_IR 192");
  EXPECT_EQ(set.fields[1]->charset, "ISO_IR 100");
}

}  // namespace
