/*
 * Covers a single data element: how it takes a value, holds nested items, copies itself and
 * measures its encoded form. SetValue chooses the VR from the tag, pads odd lengths and decides
 * which of two length members is used. AddItem then keeps a container's length equal to the
 * encoded size of its items, which the encoded-length tests work out for both explicit and
 * implicit VR. The last tests cover byte swapping by VR and the question of which VRs have the
 * long length form.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dicom/MCNetField.h"
#include "tests/support/CaseNames.h"
#include "tests/support/DataSetTestHelpers.h"

namespace {

TEST(MCNetField, StartsEmptyUnderLatin1) {
  const MCNetField field;
  EXPECT_EQ(field.group, 0);
  EXPECT_EQ(field.element, 0);
  EXPECT_STREQ(field.vr, "");
  EXPECT_STREQ(field.name, "");
  EXPECT_EQ(field.ValueLength(), 0u);
  EXPECT_EQ(field.value, nullptr);
  EXPECT_EQ(field.charset, "ISO_IR 100");
  EXPECT_TRUE(field.items.empty());

  // Constructing by tag looks up VR and name at once but leaves the value empty.
  const MCNetField byTag(0x0010, 0x0010);
  EXPECT_STREQ(byTag.vr, "PN");
  EXPECT_STREQ(byTag.name, "Patient's Name");
  EXPECT_EQ(byTag.ValueLength(), 0u);
}

// Here held is the value after padding, and longForm tells whether its length belongs in length32
// or in length16.
struct PaddingCase {
  const char* what;
  std::uint16_t group;
  std::uint16_t element;
  std::string value;
  std::string held;
  bool longForm;
};

// CTest shows the case by its name, not by its bytes.
void PrintTo(const PaddingCase& c, std::ostream* out) { *out << c.what; }

class SetValuePadding : public testing::TestWithParam<PaddingCase> {};

TEST_P(SetValuePadding, PadsOddLengthsByVR) {
  const PaddingCase& c = GetParam();
  const MCNetField field = Text(c.group, c.element, c.value);
  EXPECT_EQ(ValueString(field), c.held);
  // The length stands in one of the two members and the other must be 0, so code that needs a
  // length regardless of VR should ask ValueLength.
  EXPECT_EQ(field.length16, c.longForm ? 0u : c.held.size());
  EXPECT_EQ(field.length32, c.longForm ? c.held.size() : 0u);
}

// The UI case passes the length 10 explicitly, because a std::string built from the bare literal
// would end before the padding NUL.
INSTANTIATE_TEST_SUITE_P(
    VRs, SetValuePadding,
    testing::Values(PaddingCase{"UI pads a NUL", 0x0020, 0x000D, "1.2.3.4.5", std::string("1.2.3.4.5\0", 10),
                                false},
                    PaddingCase{"PN pads a space", 0x0010, 0x0010, "SMITH", "SMITH ", false},
                    PaddingCase{"OB pads a space", 0x0002, 0x0001, "abc", "abc ", true},
                    PaddingCase{"SH even stays", 0x0008, 0x0100, "ABCD", "ABCD", false},
                    PaddingCase{"unknown has no VR", 0x0009, 0x0010, "xyz", "xyz ", false},
                    PaddingCase{"SQ empty", 0x0040, 0x0100, "", "", true},
                    PaddingCase{"UC long form", 0x0008, 0x0119, "long", "long", true}),
    NameByWhat());

TEST(MCNetField, SetValueGivesVRsAndLengthForms) {
  MCNetField field;
  field.SetValue(0x0009, 0x0000, 0, nullptr);
  EXPECT_STREQ(field.vr, "UL");
  EXPECT_EQ(field.value, nullptr);
  EXPECT_EQ(field.length16, 0u);
  EXPECT_EQ(field.length32, 0u);

  // The undefined length is a marker and not a byte count: it is stored as it is, with no padding
  // and no buffer.
  field.SetValue(0x0040, 0x0100, kUndefinedLength, nullptr);
  EXPECT_STREQ(field.vr, "SQ");
  EXPECT_EQ(field.length32, kUndefinedLength);
  EXPECT_EQ(field.length16, 0u);
  EXPECT_EQ(field.value, nullptr);
}

TEST(MCNetField, SetValueDropsFormerItemsAndCharset) {
  MCNetField sequence;
  sequence.SetValue(0x0040, 0x0100, 0, nullptr);
  const MCNetField item(kItemGroup, kItemElement);
  sequence.AddItem(false, &item);
  sequence.charset = "ISO_IR 192";
  sequence.SetValue(0x0010, 0x0020, 2, "ID");
  EXPECT_TRUE(sequence.items.empty());
  EXPECT_EQ(sequence.charset, "ISO_IR 100");
  EXPECT_EQ(ValueString(sequence), "ID");
}

TEST(MCNetField, CopiesDeeply) {
  MCNetField item(kItemGroup, kItemElement);
  const MCNetField code = Text(0x0008, 0x0100, "CODE");
  item.AddItem(false, &code);
  MCNetField sequence;
  sequence.SetValue(0x0008, 0x1110, 0, nullptr);
  sequence.AddItem(false, &item);

  MCNetField copy(sequence);
  ASSERT_EQ(copy.items.size(), 1u);
  ASSERT_EQ(copy.items[0].items.size(), 1u);
  // Different buffers two levels down show that the copy goes through nested items and does not
  // share their values.
  EXPECT_NE(copy.items[0].items[0].value.get(), sequence.items[0].items[0].value.get());
  EXPECT_EQ(ValueString(copy.items[0].items[0]), "CODE");
  EXPECT_EQ(copy.length32, sequence.length32);

  MCNetField assigned = Text(0x0010, 0x0010, "X");
  assigned = sequence;
  EXPECT_EQ(assigned.items.size(), 1u);
  EXPECT_EQ(assigned.element, 0x1110);
  assigned.Clear();
  EXPECT_TRUE(assigned.items.empty());
  EXPECT_EQ(assigned.group, 0);
  EXPECT_EQ(ValueString(sequence.items[0].items[0]), "CODE");

  // An element may take the value of one of its own items.
  sequence = sequence.items[0].items[0];
  EXPECT_EQ(ValueString(sequence), "CODE");
  EXPECT_TRUE(sequence.items.empty());
}

TEST(MCNetField, EncodedLengthByHeaderForm) {
  const std::uint8_t four[4] = {};
  const std::uint8_t ten[10] = {};
  MCNetField field;
  field.SetValue(0x0008, 0x0000, 4, four);  // UL
  // Without explicit VRs the header is 8 bytes, a 4-byte tag and a 4-byte length, so 8 + 4 = 12.
  // With them a short VR still takes 8, as two bytes of VR and two of length replace the four.
  EXPECT_EQ(field.GetEncodedLength(false), 12u);
  EXPECT_EQ(field.GetEncodedLength(true), 12u);
  field.SetValue(0x0002, 0x0001, 10, ten);  // OB
  EXPECT_EQ(field.GetEncodedLength(false), 18u);
  // A long VR has a 12-byte explicit header: tag 4, VR 2, reserved 2, length 4. That gives 12 + 10
  // = 22, against 8 + 10 = 18 without the VR.
  EXPECT_EQ(field.GetEncodedLength(true), 22u);
  field.SetValue(0x0040, 0x0100, kUndefinedLength, nullptr);
  // An undefined length adds the 8-byte delimiter that ends the sequence: 8 + 8 here, and 12 + 8
  // with explicit VRs.
  EXPECT_EQ(field.GetEncodedLength(false), 16u);
  EXPECT_EQ(field.GetEncodedLength(true), 20u);
}

TEST(MCNetField, AddItemSumsEncodedLengths) {
  MCNetField sequence;
  sequence.SetValue(0x0040, 0x0100, kUndefinedLength, nullptr);
  MCNetField first(kItemGroup, kItemElement);
  first.length32 = 20;
  MCNetField second(kItemGroup, kItemElement);
  second.length32 = 30;
  // The first item replaces the undefined length by a real sum. Item headers take 8 bytes even
  // with explicit VRs, so the total is (8 + 20) + (8 + 30) = 66.
  EXPECT_TRUE(sequence.AddItem(true, &first));
  EXPECT_TRUE(sequence.AddItem(true, &second));
  EXPECT_EQ(sequence.length32, 66u);
  EXPECT_FALSE(sequence.AddItem(true, nullptr));
  EXPECT_EQ(sequence.items.size(), 2u);
  EXPECT_EQ(sequence.length32, 66u);
}

// Items added to an element that takes none, or that holds a value, once set its length to theirs
// while its buffer kept the value's bytes: the copy and the encoder then read past the buffer.
TEST(MCNetField, AddItemOnlyWhereItemsBelong) {
  // An item tag with VR "OB" stands for a fragment, which holds bytes and must refuse items,
  // unlike the plain item in the table below.
  MCNetField fragment(kItemGroup, kItemElement);
  fragment.SetValue(kItemGroup, kItemElement, 4, "\x01\x02\x03\x04");
  std::memcpy(fragment.vr, "OB", sizeof fragment.vr);
  MCNetField sequenceWithBytes;
  sequenceWithBytes.SetValue(0x0040, 0x0100, 4, "abcd");
  struct Case {
    const char* what;
    MCNetField field;
    bool holds;
  } cases[] = {
      {"a code string with its value", Text(0x0008, 0x0060, "CT"), false},
      {"an empty code string", Text(0x0008, 0x0060, ""), false},
      {"a fragment of encapsulated data", fragment, false},
      {"a sequence holding bytes", sequenceWithBytes, false},
      {"an empty sequence", MCNetField(0x0040, 0x0100), true},
      {"an item", MCNetField(kItemGroup, kItemElement), true},
  };
  // A hundred empty elements of 8 bytes make this item 808 bytes long with its header. That far
  // exceeds the few bytes the cases hold, so a length wrongly taken from it would show.
  MCNetField inner(kItemGroup, kItemElement);
  const MCNetField empty = Text(0x0011, 0x1000, "");
  for (int i = 0; i < 100; ++i) inner.AddItem(false, &empty);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = ValueString(c.field);
    const std::uint32_t length = c.field.ValueLength();
    EXPECT_EQ(c.field.AddItem(false, &inner), c.holds);
    EXPECT_EQ(c.field.items.size(), c.holds ? 1u : 0u);
    // A refused item must leave the length as it was; an accepted one sets it to the item's full
    // encoded size.
    EXPECT_EQ(c.field.ValueLength(), c.holds ? inner.GetEncodedLength(false) : length);
    const MCNetField copy(c.field);  // reads only the bytes held
    EXPECT_EQ(ValueString(copy), before);
  }
}

// Each append measures only the new item; a length the caller made undefined is measured again.
TEST(MCNetField, AddItemKeepsTheSumThroughAnUndefinedLength) {
  MCNetField sequence(0x0040, 0x0100);
  MCNetField item(kItemGroup, kItemElement);
  item.length32 = 20;
  for (int i = 0; i < 3; ++i) sequence.AddItem(true, &item);
  EXPECT_EQ(sequence.length32, 3u * 28u);
  // The running sum is lost here, and adding 28 to the marker would wrap around. All four items
  // must be counted again, giving 4 * 28 = 112.
  sequence.length32 = kUndefinedLength;
  sequence.AddItem(true, &item);
  EXPECT_EQ(sequence.length32, 4u * 28u);
}

TEST(MCNetField, AddItemMeasuresLongVRsByTheSyntax) {
  MCNetField item(kItemGroup, kItemElement);
  const std::uint8_t bytes[2] = {1, 2};
  MCNetField ob;
  ob.SetValue(0x0002, 0x0001, 2, bytes);
  // The flag decides the header counted for OB: 12 + 2 = 14 with explicit VRs, and 8 + 2 = 10 for
  // the implicit item below.
  item.AddItem(true, &ob);
  EXPECT_EQ(item.length32, 14u);
  MCNetField implicitItem(kItemGroup, kItemElement);
  implicitItem.AddItem(false, &ob);
  EXPECT_EQ(implicitItem.length32, 10u);
}

TEST(MCNetField, UndefinedLengthItemsMeasureWithTheirDelimiters) {
  // A defined-length sequence holding an undefined-length item, as a peer may send.
  MCNetField item(kItemGroup, kItemElement);
  const MCNetField id = Text(0x0010, 0x0020, "ID");
  item.AddItem(false, &id);  // 10 bytes of element
  item.length32 = kUndefinedLength;
  EXPECT_EQ(item.GetEncodedLength(false), 8u + 10u + 8u);
  MCNetField sequence;
  sequence.SetValue(0x0040, 0x0100, 0, nullptr);
  sequence.AddItem(false, &item);
  // The sequence's length covers the item with its header and delimiter, 8 + 10 + 8, but not the
  // sequence's own header.
  EXPECT_EQ(sequence.length32, 26u);
}

TEST(MCNetField, CalcItemLengthStoresDefinedItemLengths) {
  MCNetField item(kItemGroup, kItemElement);
  const MCNetField id = Text(0x0010, 0x0020, "ID");
  // Pushing straight into items bypasses AddItem, so length32 is stale. CalcItemLength measures
  // the contents, stores 10, and returns 18 with the item header.
  item.items.push_back(id);
  item.length32 = 999;
  EXPECT_EQ(item.CalcItemLength(true), 18u);
  EXPECT_EQ(item.length32, 10u);

  MCNetField fragment(kItemGroup, kItemElement);
  std::memcpy(fragment.vr, "OB", 3);
  // A fragment has no items to sum, so its own length counts: 8 + 6 = 14. The header stays 8 bytes
  // although the VR is a long one.
  fragment.length32 = 6;
  EXPECT_EQ(fragment.CalcItemLength(true), 14u);
}

TEST(MCNetField, ValueTextEndsAtNulAndKeepsSpaces) {
  EXPECT_EQ(Text(0x0010, 0x0010, "ABC ").GetValueText(), "ABC ");
  // Five characters are padded with a NUL for UI, and the text stops there. The space that pads a
  // PN is part of the text.
  EXPECT_EQ(Text(0x0020, 0x000D, "1.2.3").GetValueText(), "1.2.3");
  EXPECT_EQ(MCNetField(0x0010, 0x0010).GetValueText(), "");
}

TEST(SwapValueBytes, ReversesEachUnitByVR) {
  // Nine bytes leave one over for units of 2, 4 and 8, and that incomplete unit must stay in
  // place.
  const std::uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const struct {
    const char* vr;
    std::uint8_t expected[9];
  } cases[] = {
      {"US", {2, 1, 4, 3, 6, 5, 8, 7, 9}}, {"UL", {4, 3, 2, 1, 8, 7, 6, 5, 9}},
      {"FD", {8, 7, 6, 5, 4, 3, 2, 1, 9}}, {"OL", {4, 3, 2, 1, 8, 7, 6, 5, 9}},
      {"LO", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    MCNetField field;
    // The value is set by hand because SetValue would pad nine bytes to ten.
    field.length32 = sizeof bytes;
    field.value.reset(new std::uint8_t[sizeof bytes]);
    std::memcpy(field.value.get(), bytes, sizeof bytes);
    std::memcpy(field.vr, c.vr, 3);
    SwapValueBytes(field);
    EXPECT_EQ(0, std::memcmp(field.value.get(), c.expected, sizeof bytes)) << c.vr;
  }
  MCNetField empty;
  std::memcpy(empty.vr, "US", 3);
  SwapValueBytes(empty);  // no value: nothing to do
  EXPECT_EQ(empty.value, nullptr);
}

TEST(IsLongLengthVR, CoversEmptyAndLongVRs) {
  for (const char* vr : {"", "OB", "OW", "OF", "SQ", "UN", "UC", "UR", "UT", "OD", "OL", "OV", "SV", "UV"}) {
    EXPECT_TRUE(IsLongLengthVR(vr)) << vr;
  }
  for (const char* vr : {"SH", "US", "UL", "LT", "PN"}) EXPECT_FALSE(IsLongLengthVR(vr)) << vr;
  // The two functions differ on the empty VR. IsLongLengthVR counts it as long, while SetValue
  // keeps the length of an element without VR in length16, as the padding case for an unknown tag
  // shows.
  EXPECT_FALSE(IsLongVR(""));
}

}  // namespace
