/*
 * Checks the DICOM data set codec in both directions against byte strings written by hand. The
 * encoding tests build fields and compare the bytes Encode gives, while the decoding tests turn
 * bytes into a field tree, compare it as text through Outline and often encode it again. In that
 * tree a sequence's items are item fields, whose own items are the elements. The code given to
 * each call picks the syntax: 0 is implicit VR little endian, 1 explicit little endian, 2 explicit
 * big endian. Later tests generate input to probe the limits on nesting and on the number of
 * parts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/Text.h"
#include "tests/support/DataSetTestHelpers.h"

namespace {

// Defined lengths count everything beneath them, so a change to one value must be carried
// outwards. The inner item is 10 + 14 = 24 bytes (18 hex), its sequence 8 + 24 = 32 (20), the
// outer item 10 + 16 + 16 + 40 = 82 (52) and the outer sequence 8 + 82 = 90 (5A).
const Bytes kImplicitIdentifier =
    Hex("08 00 05 00 0A 00 00 00 'ISO_IR 100'"
        "10 00 10 00 08 00 00 00 'DOE^JOHN'"
        "10 00 20 00 06 00 00 00 '12345 '"
        "40 00 00 01 5A 00 00 00"
        "  FE FF 00 E0 52 00 00 00"
        "    08 00 60 00 02 00 00 00 'MR'"
        "    40 00 01 00 08 00 00 00 'STATION1'"
        "    40 00 02 00 08 00 00 00 '20261215'"
        "    40 00 08 00 20 00 00 00"
        "      FE FF 00 E0 18 00 00 00"
        "        08 00 00 01 02 00 00 00 'P1'"
        "        08 00 02 01 06 00 00 00 'LOCAL '");

// The same identifier with its VRs written out and FFFFFFFF as the length of each sequence and
// item. Nothing counts the bytes here, so the delimiters alone end things: (FFFE,E00D) closes an
// item and (FFFE,E0DD) a sequence, innermost first.
const Bytes kExplicitUndefinedIdentifier =
    Hex("08 00 05 00 'CS' 0A 00 'ISO_IR 100'"
        "10 00 10 00 'PN' 08 00 'DOE^JOHN'"
        "10 00 20 00 'LO' 06 00 '12345 '"
        "40 00 00 01 'SQ' 00 00 FF FF FF FF"
        "  FE FF 00 E0 FF FF FF FF"
        "    08 00 60 00 'CS' 02 00 'MR'"
        "    40 00 01 00 'AE' 08 00 'STATION1'"
        "    40 00 02 00 'DA' 08 00 '20261215'"
        "    40 00 08 00 'SQ' 00 00 FF FF FF FF"
        "      FE FF 00 E0 FF FF FF FF"
        "        08 00 00 01 'SH' 02 00 'P1'"
        "        08 00 02 01 'SH' 06 00 'LOCAL '"
        "      FE FF 0D E0 00 00 00 00"
        "    FE FF DD E0 00 00 00 00"
        "  FE FF 0D E0 00 00 00 00"
        "FE FF DD E0 00 00 00 00");

// Tags and lengths have their high byte first, while text stays as it is. The outer lengths are 4
// more than in the implicit form, 86 (56 hex) for the item and 94 (5E) for the sequence, because
// the nested SQ header takes 12 bytes instead of 8. The items' own headers carry no VR even in
// explicit syntax.
const Bytes kBigEndianIdentifier =
    Hex("00 08 00 05 'CS' 00 0A 'ISO_IR 100'"
        "00 10 00 10 'PN' 00 08 'DOE^JOHN'"
        "00 10 00 20 'LO' 00 06 '12345 '"
        "00 40 01 00 'SQ' 00 00 00 00 00 5E"
        "  FF FE E0 00 00 00 00 56"
        "    00 08 00 60 'CS' 00 02 'MR'"
        "    00 40 00 01 'AE' 00 08 'STATION1'"
        "    00 40 00 02 'DA' 00 08 '20261215'"
        "    00 40 00 08 'SQ' 00 00 00 00 00 20"
        "      FF FE E0 00 00 00 00 18"
        "        00 08 01 00 'SH' 00 02 'P1'"
        "        00 08 01 02 'SH' 00 06 'LOCAL '");

// The elements of a decoded identifier, as a comparable outline.
std::string Outline(const MCNetField& field, const std::string& indent = "") {
  // Tag, VR and value go into the line but the stored length does not, so sets read from defined
  // and undefined lengths can compare equal. Tests that care about the length form check length32
  // or encode again.
  std::string out = indent + Format("(%04X,%04X) %s [%s]\n", field.group, field.element, field.vr,
                                    ValueString(field).c_str());
  // Each step down the tree crosses two levels, the item and then its elements. An item's own tag
  // and value are left out, so the content of an encapsulated fragment would not show here.
  for (const MCNetField& item : field.items) {
    out += indent + "  item\n";
    for (const MCNetField& element : item.items) out += Outline(element, indent + "    ");
  }
  return out;
}

// Walks the fields in the order the set holds them, so a comparison also pins that order.
std::string Outline(const MCNetFieldArray& set) {
  std::string out;
  for (const auto& field : set.fields) out += Outline(*field);
  return out;
}

// The second flag of WorklistIdentifier goes with the length form: true is paired with the
// FFFFFFFF bytes, false with counted lengths. Each set is compared with a constant written by hand
// rather than with decoded output, so an error made alike in Encode and Decode would still show.
TEST(Encode, WritesGoldenBytesInEachSyntax) {
  MCNetFieldArray implicitSet = WorklistIdentifier(false, false);
  EXPECT_EQ(EncodeSet(implicitSet, kImplicitVRLittleEndian), kImplicitIdentifier);
  MCNetFieldArray undefinedSet = WorklistIdentifier(true, true);
  EXPECT_EQ(EncodeSet(undefinedSet, kExplicitVRLittleEndian), kExplicitUndefinedIdentifier);
  MCNetFieldArray bigSet = WorklistIdentifier(true, false);
  EXPECT_EQ(EncodeSet(bigSet, kExplicitVRBigEndian), kBigEndianIdentifier);
  // Codes 3 to 6 are explicit VR little endian.
  for (std::uint8_t code = 3; code <= 6; ++code) {
    // The same set is encoded four more times and must give the same bytes each time, so encoding
    // may not alter the lengths or values it holds.
    EXPECT_EQ(EncodeSet(undefinedSet, code), kExplicitUndefinedIdentifier) << int(code);
  }
}

// 512 is 0200 hex: the wire gets 02 00, while the field keeps its little endian 00 02 after the
// call. A swap left in the field would turn the number into 2 for the next reader or the next
// encoding. The 55 53 in the expected bytes is the VR US.
TEST(Encode, BigEndianSwapsNumbersOnTheWireOnly) {
  MCNetFieldArray set;
  const MCNetField rows = UShortField(0x0028, 0x0010, 512);
  set.SetField(&rows);
  EXPECT_EQ(EncodeSet(set, kExplicitVRBigEndian), Hex("00 28 00 10 55 53 00 02 02 00"));
  EXPECT_EQ(set.fields[0]->value[0], 0x00);
  EXPECT_EQ(set.fields[0]->value[1], 0x02);
}

// The group length counts the bytes after its own element. The UID has 17 characters and is padded
// to 18, giving 26 bytes with its header, and the four numbers take 10 each: 26 + 40 = 66, or 42
// hex. These VRs have 8-byte headers in explicit syntax as well, so the count is the same for all
// three codes.
TEST(Encode, StoresTheCommandGroupLength) {
  MCNetFieldArray command;
  const std::uint8_t zero[4] = {};
  MCNetField groupLength;
  groupLength.SetValue(0x0000, 0x0000, 4, zero);
  const MCNetField sopClass = Text(0x0000, 0x0002, "1.2.840.10008.1.1");
  for (const MCNetField& field :
       {groupLength, sopClass, UShortField(0x0000, 0x0100, 0x0030), UShortField(0x0000, 0x0110, 1),
        UShortField(0x0000, 0x0800, 0x0101), UShortField(0x0000, 0x0900, 0)}) {
    command.SetField(&field);
  }
  for (std::uint8_t code : {0, 1, 2}) {
    // Clears the count left by the pass before. Without this the second and third codes would pass
    // on the old value even if Encode stored nothing.
    command.fields[0]->value[0] = 0;
    const Bytes bytes = EncodeSet(command, code);
    // The length is given to the string because the value holds zero bytes, at which a plain C
    // string would end. The field stays little endian for code 2 too.
    EXPECT_EQ(ValueString(*command.fields[0]), std::string("\x42\0\0\0", 4)) << int(code);
    EXPECT_FALSE(bytes.empty());
  }
  // 12 bytes for the group length element itself, 8 of header and 4 of value, which the stored 66
  // does not include.
  EXPECT_EQ(EncodeSet(command, 0).size(), 12u + 66u);

  // A group length without its 4 bytes gets them.
  MCNetField bare;
  // The value starts with no bytes at all, so Encode has to make room for four before it can store
  // the count.
  bare.SetValue(0x0000, 0x0000, 0, nullptr);
  command.SetField(&bare);
  EncodeSet(command, 0);
  EXPECT_EQ(ValueString(*command.fields[0]), std::string("\x42\0\0\0", 4));
}

// Only group 0000 has its length worked out. The 7 here is wrong on purpose, since the modality
// element takes 8 + 2 = 10 bytes, and it must come out as it went in.
TEST(Encode, LeavesDataGroupLengthsAsTheyAre) {
  MCNetFieldArray set;
  const std::uint8_t stale[4] = {7, 0, 0, 0};
  MCNetField groupLength;
  groupLength.SetValue(0x0008, 0x0000, 4, stale);
  const MCNetField modality = Text(0x0008, 0x0060, "MR");
  set.SetField(&groupLength);
  set.SetField(&modality);
  EXPECT_EQ(EncodeSet(set, 0), Hex("08 00 00 00 04 00 00 00 07 00 00 00 08 00 60 00 02 00 00 00 'MR'"));
}

// OB has two reserved bytes and a 32-bit length after the VR, which makes a header of 12 bytes.
// The item therefore holds 12 + 4 = 16 bytes (10 hex) and the sequence 8 + 16 = 24 (18 hex);
// counting an 8-byte header would leave both lengths 4 short.
TEST(Encode, LongVRsInsideItemsGetTwelveByteHeaders) {
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  MCNetField ob;
  // No VR is passed in, so the OB expected below has to come from the tag.
  ob.SetValue(0x0002, 0x0001, 4, bytes);
  MCNetFieldArray set;
  const MCNetField sequence = Sequence(0x0040, 0x0100, true, {SequenceItem(true, {ob})});
  set.SetField(&sequence);
  EXPECT_EQ(EncodeSet(set, 1), Hex("40 00 00 01 'SQ' 00 00 18 00 00 00"
                                   "FE FF 00 E0 10 00 00 00"
                                   "02 00 01 00 'OB' 00 00 04 00 00 00 01 02 03 04"));
}

TEST(Encode, EmptySetFailsAndUnknownCodesWriteNothing) {
  MCNetFieldArray empty;
  std::uint8_t* buffer = nullptr;
  // A marker value: a failed Encode must leave both the pointer and the length as the caller set
  // them.
  std::uint64_t length = 77;
  EXPECT_FALSE(empty.Encode(0, buffer, length));
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(length, 77u);

  MCNetFieldArray set = WorklistIdentifier(false, false);
  // An unknown code is reported as success with a length of 0, so a caller can't tell it from the
  // return value alone and has to look at the length.
  EXPECT_TRUE(set.Encode(9, buffer, length));
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(set.Encode(0, buffer, length));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(Bytes(buffer, buffer + length), kImplicitIdentifier);
  // The buffer belongs to the caller after a successful Encode and is released with free, not
  // delete.
  std::free(buffer);
}

TEST(Decode, ReadsEachSyntaxToTheSameElements) {
  MCNetFieldArray reference = WorklistIdentifier(false, false);
  const std::string expected = Outline(reference);
  // The table holds references to the constants above, which outlive the test, so no bytes are
  // copied.
  const struct {
    std::uint8_t code;
    const Bytes& bytes;
  } inputs[] = {{0, kImplicitIdentifier},
                {1, kExplicitUndefinedIdentifier},
                {2, kBigEndianIdentifier},
                {5, kExplicitUndefinedIdentifier}};
  for (const auto& input : inputs) {
    MCNetFieldArray set;
    EXPECT_TRUE(set.Decode(input.code, input.bytes.data(), input.bytes.size())) << int(input.code);
    // Implicit input carries no VRs, so matching the reference means they were looked up by tag.
    // Big endian input must have its numbers and lengths turned round on the way in.
    EXPECT_EQ(Outline(set), expected) << int(input.code);
    // Fields are in tag order, which puts (0040,0100) at index 3 after (0008,0005), (0010,0010)
    // and (0010,0020). The name is not in the bytes and comes from the tag.
    EXPECT_STREQ(set.fields[3]->name, "Scheduled Procedure Step Sequence");
  }
}

TEST(Decode, RoundTripsKeepLengthForms) {
  const struct {
    std::uint8_t code;
    const Bytes& bytes;
  } inputs[] = {{0, kImplicitIdentifier}, {1, kExplicitUndefinedIdentifier}, {2, kBigEndianIdentifier}};
  for (const auto& input : inputs) {
    MCNetFieldArray set;
    ASSERT_TRUE(set.Decode(input.code, input.bytes.data(), input.bytes.size()));
    // Equal bytes mean that every sequence and item remembered whether its length was defined or
    // open, something the outline comparison can't show.
    EXPECT_EQ(EncodeSet(set, input.code), input.bytes) << int(input.code);
  }
  // Undefined lengths survive a change of syntax: explicit in, implicit out, explicit again.
  MCNetFieldArray set;
  ASSERT_TRUE(set.Decode(1, kExplicitUndefinedIdentifier.data(), kExplicitUndefinedIdentifier.size()));
  const Bytes implicitBytes = EncodeSet(set, 0);
  MCNetFieldArray again;
  ASSERT_TRUE(again.Decode(0, implicitBytes.data(), implicitBytes.size()));
  EXPECT_EQ(EncodeSet(again, 1), kExplicitUndefinedIdentifier);
}

// The two length forms are mixed: the item ends at its delimiter, the sequence by its count, with
// no sequence delimiter after it. The count includes the item's delimiter: 8 for the item header,
// 10 for the ID element and 8 for the delimiter make 26 (1A hex).
TEST(Decode, DefinedSequenceHoldingAnUndefinedItem) {
  const Bytes bytes =
      Hex("10 00 10 00 'PN' 02 00 'AB'"
          "40 00 00 01 'SQ' 00 00 1A 00 00 00"
          "  FE FF 00 E0 FF FF FF FF"
          "    10 00 20 00 'LO' 02 00 'ID'"
          "  FE FF 0D E0 00 00 00 00");
  MCNetFieldArray set;
  ASSERT_TRUE(set.Decode(1, bytes.data(), bytes.size()));
  ASSERT_EQ(set.fields.size(), 2u);
  EXPECT_EQ(set.fields[1]->length32, 26u);
  EXPECT_EQ(EncodeSet(set, 1), bytes);
}

TEST(Decode, FailureKeepsTheElementsReadBefore) {
  // The second element claims 4 bytes and only 3 are left, so it is not stored, not even in part.
  Bytes bytes = Hex("10 00 10 00 02 00 00 00 'AB' 10 00 20 00 04 00 00 00 'ABC'");
  MCNetFieldArray set;
  EXPECT_FALSE(set.Decode(0, bytes.data(), bytes.size()));
  ASSERT_EQ(set.fields.size(), 1u);
  EXPECT_EQ(ValueString(*set.fields[0]), "AB");

  // A header cut short fails as well, in explicit VR too.
  const Bytes cut = Hex("10 00 10 00 'PN' 02 00 'AB' 10 00 20");
  EXPECT_FALSE(set.Decode(1, cut.data(), cut.size()));
  EXPECT_EQ(set.fields.size(), 1u);
  // UN needs a 12-byte header and 9 bytes are present. The cut falls inside the 32-bit length,
  // past the point where a short header would already be complete.
  const Bytes longCut = Hex("10 00 10 00 'PN' 02 00 'AB' 09 00 10 10 'UN' 00 00 04");
  EXPECT_FALSE(set.Decode(1, longCut.data(), longCut.size()));
  EXPECT_EQ(set.fields.size(), 1u);
}

TEST(Decode, BrokenSequenceKeepsItsItemsAndReadingGoesOn) {
  // The item claims more than the sequence holds: the sequence keeps what it read.
  const Bytes bytes =
      Hex("40 00 00 01 FF FF FF FF"
          "  FE FF 00 E0 FF FF FF FF"
          "    08 00 60 00 02 00 00 00 'MR'"
          "    40 00 01 00 40 00 00 00 'STATION1'");
  MCNetFieldArray set;
  // The element (0040,0001) claims 64 bytes (40 hex) and 8 follow. Decode reports the failure, yet
  // the sequence stays in the set with its one item and the modality read before the break.
  EXPECT_FALSE(set.Decode(0, bytes.data(), bytes.size()));
  ASSERT_EQ(set.fields.size(), 1u);
  ASSERT_EQ(set.fields[0]->items.size(), 1u);
  ASSERT_EQ(set.fields[0]->items[0].items.size(), 1u);
  EXPECT_EQ(ValueString(set.fields[0]->items[0].items[0]), "MR");
}

TEST(Decode, UnknownCodes) {
  MCNetFieldArray set;
  const Bytes bytes = Hex("10 00 10 00 02 00 00 00 'AB'");
  EXPECT_FALSE(set.Decode(9, bytes.data(), bytes.size()));
  // With no bytes there is nothing to interpret, so even an unknown code succeeds and gives an
  // empty set.
  EXPECT_TRUE(set.Decode(9, bytes.data(), 0));
  EXPECT_TRUE(set.fields.empty());
}

// Regression: a top-level text value holding ";" was dropped, so 山田 (JIS bytes ";3ED") vanished
// from a name key and the query returned every row.
TEST(Decode, KeepsTextValuesHoldingSemicolons) {
  // In ISO 2022 the sequence ESC $ B switches to two-byte characters and ESC ( B back to ASCII, so
  // the semicolon here is half a character and no separator. The value is 3 + 4 + 3 = 10 bytes,
  // already even, and must return unchanged.
  const std::string yamada = "\x1B$B;3ED\x1B(B";
  MCNetField name = Text(0x0010, 0x0010, yamada);
  MCNetFieldArray identifier = WorklistIdentifier(false, false);
  identifier.SetField(&name);
  const MCNetField comments = Text(0x0010, 0x4000, "A;B");
  identifier.SetField(&comments);
  const Bytes bytes = EncodeSet(identifier, 0);

  MCNetFieldArray set;
  ASSERT_TRUE(set.Decode(0, bytes.data(), bytes.size()));
  ASSERT_NE(set.FindField(0x0010, 0x0010), nullptr);
  EXPECT_EQ(ValueString(*set.FindField(0x0010, 0x0010)), yamada);
  ASSERT_NE(set.FindField(0x0010, 0x4000), nullptr);
  // Three characters make an odd length, so one blank of padding comes back with the value.
  EXPECT_EQ(ValueString(*set.FindField(0x0010, 0x4000)), "A;B ");
}

// Regression: in implicit VR a private sequence of undefined length was read as a value, the decode
// stopped on it, and every key after it was lost (a Patient ID after it went unread). An undefined
// length is a sequence's whatever the dictionary knows of the tag; a defined one stays a value.
TEST(Decode, ImplicitUndefinedLengthIsASequenceWhateverTheDictionaryKnows) {
  // The Patient ID stands last although its tag is the lowest. It is reached only if each sequence
  // before it is closed at the right delimiter, and it moves to the front of the decoded set.
  const Bytes bytes =
      Hex("29 00 10 00 08 00 00 00 'SOMEONE '"
          "29 00 10 10 FF FF FF FF"
          "  FE FF 00 E0 FF FF FF FF"
          "    29 00 11 10 04 00 00 00 'ABCD'"
          "    29 00 12 10 FF FF FF FF"  // nested, unknown too
          "      FE FF 00 E0 0A 00 00 00"
          "        10 00 20 00 02 00 00 00 'IN'"
          "    FE FF DD E0 00 00 00 00"
          "  FE FF 0D E0 00 00 00 00"
          "  FE FF 00 E0 0C 00 00 00"
          "    29 00 11 10 04 00 00 00 'EFGH'"
          "FE FF DD E0 00 00 00 00"
          "29 00 20 10 04 00 00 00 'WXYZ'"  // of defined length: a value
          "40 00 00 01 FF FF FF FF FE FF DD E0 00 00 00 00"
          "10 00 20 00 10 00 00 00 'NO-SUCH-PATIENT '");
  MCNetFieldArray set;
  ASSERT_TRUE(set.Decode(0, bytes.data(), bytes.size()));
  // Unknown tags have an empty VR, which leaves two blanks in the outline. The private sequence at
  // the top level is given SQ, while the nested one keeps an empty VR and is known as a sequence
  // by its items.
  EXPECT_EQ(Outline(set),
            "(0010,0020) LO [NO-SUCH-PATIENT ]\n"
            "(0029,0010)  [SOMEONE ]\n"
            "(0029,1010) SQ []\n"
            "  item\n"
            "    (0029,1011)  [ABCD]\n"
            "    (0029,1012)  []\n"
            "      item\n"
            "        (0010,0020) LO [IN]\n"
            "  item\n"
            "    (0029,1011)  [EFGH]\n"
            "(0029,1020)  [WXYZ]\n"
            "(0040,0100) SQ []\n");
  const MCNetField* privateSequence = set.FindField(0x0029, 0x1010);
  ASSERT_NE(privateSequence, nullptr);
  EXPECT_EQ(privateSequence->length32, kUndefinedLength);
  EXPECT_EQ(privateSequence->items.at(0).length32, kUndefinedLength);
  EXPECT_EQ(privateSequence->items.at(1).length32, 12u);
  // Written back with its delimiters and lengths, the elements in tag order, and read again alike.
  MCNetFieldArray again;
  const Bytes written = EncodeSet(set, 0);
  ASSERT_TRUE(again.Decode(0, written.data(), written.size()));
  EXPECT_EQ(Outline(again), Outline(set));
  EXPECT_EQ(EncodeSet(again, 0), written);
  // The order differs from the input, so the bytes can't be compared directly. An equal size shows
  // that no delimiter or header was added or lost.
  EXPECT_EQ(written.size(), bytes.size());

  // A private sequence of no item is one too, and the key after it is read.
  const Bytes empty = Hex("09 00 10 10 FF FF FF FF FE FF DD E0 00 00 00 00 10 00 20 00 02 00 00 00 'P1'");
  ASSERT_TRUE(set.Decode(0, empty.data(), empty.size()));
  // Two fields and not more: the elements of the earlier decode are gone from the set.
  ASSERT_EQ(set.fields.size(), 2u);
  ASSERT_NE(set.FindField(0x0009, 0x1010), nullptr);
  EXPECT_STREQ(set.FindField(0x0009, 0x1010)->vr, "SQ");
  EXPECT_TRUE(set.FindField(0x0009, 0x1010)->items.empty());
  EXPECT_EQ(ValueString(*set.FindField(0x0010, 0x0020)), "P1");
}

// UR and UN have 12-byte headers inside items just as at the top level. A UN of undefined length
// switches its content to implicit VR, so the ID element has an 8-byte header without a VR, and
// reading must return to explicit VR after its delimiter.
TEST(Decode, ItemElementsWithLongHeaders) {
  const Bytes bytes =
      Hex("40 00 00 01 'SQ' 00 00 FF FF FF FF"
          "  FE FF 00 E0 FF FF FF FF"
          "    08 00 0E 01 'UR' 00 00 04 00 00 00 'a:b '"
          "    09 00 10 10 'UN' 00 00 FF FF FF FF"  // a private sequence in implicit VR
          "      FE FF 00 E0 FF FF FF FF"
          "        10 00 20 00 02 00 00 00 'ID'"
          "      FE FF 0D E0 00 00 00 00"
          "    FE FF DD E0 00 00 00 00"
          "  FE FF 0D E0 00 00 00 00"
          "FE FF DD E0 00 00 00 00");
  MCNetFieldArray set;
  ASSERT_TRUE(set.Decode(1, bytes.data(), bytes.size()));
  // Using at() makes a missing item throw, which fails the test instead of reading past the
  // vector.
  const MCNetField& item = set.fields[0]->items.at(0);
  ASSERT_EQ(item.items.size(), 2u);
  EXPECT_STREQ(item.items[0].vr, "UR");
  EXPECT_EQ(ValueString(item.items[0]), "a:b ");
  const MCNetField& unknown = item.items[1];
  ASSERT_EQ(unknown.items.size(), 1u);
  EXPECT_EQ(ValueString(unknown.items[0].items.at(0)), "ID");
  // Written back as read, the private sequence's content in implicit VR.
  EXPECT_EQ(EncodeSet(set, 1), bytes);
}

TEST(Decode, TakesTheDictionaryVRAndKeepsOddLengths) {
  const Bytes bytes = Hex("10 00 10 00 'PN' 03 00 'ABC' 28 00 06 01 'SS' 02 00 FF FF");
  MCNetFieldArray set;
  ASSERT_TRUE(set.Decode(1, bytes.data(), bytes.size()));
  EXPECT_EQ(set.fields[0]->ValueLength(), 3u);
  // The bytes say SS and the set says US, as the dictionary's VR wins. The value FF FF is not
  // converted, so it now reads as 65535 instead of -1, and the VR written back differs from the
  // input.
  EXPECT_STREQ(set.fields[1]->vr, "US");
  EXPECT_EQ(ValueString(*set.fields[1]), "\xFF\xFF");
  // The name keeps its 3 bytes: a decoded odd length is neither padded nor corrected.
  EXPECT_EQ(EncodeSet(set, 1), Hex("10 00 10 00 'PN' 03 00 'ABC' 28 00 06 01 'US' 02 00 FF FF"));

  // A repeated tag replaces the earlier element.
  const Bytes repeated = Hex("10 00 10 00 02 00 00 00 'AB' 10 00 10 00 02 00 00 00 'CD'");
  ASSERT_TRUE(set.Decode(0, repeated.data(), repeated.size()));
  ASSERT_EQ(set.fields.size(), 1u);
  EXPECT_EQ(ValueString(*set.fields[0]), "CD");
}

// The sequence has a defined length of 8, filled only by a sequence delimiter. It is taken as
// empty and its length becomes 0, and the name after it is still read from the right place.
TEST(Decode, EmptySequenceOfLengthEightHoldingADelimiter) {
  const Bytes bytes = Hex("40 00 00 01 08 00 00 00 FE FF DD E0 00 00 00 00 10 00 10 00 02 00 00 00 'AB'");
  MCNetFieldArray set;
  ASSERT_TRUE(set.Decode(0, bytes.data(), bytes.size()));
  ASSERT_EQ(set.fields.size(), 2u);
  EXPECT_EQ(set.FindField(0x0040, 0x0100)->length32, 0u);
  EXPECT_TRUE(set.FindField(0x0040, 0x0100)->items.empty());
}

Bytes Nested(int levels) {
  // Each level: (0040,0100) undefined, one undefined item, then the next level inside.
  Bytes out;
  // 16 bytes for each level, a sequence header and an item header. The closing bytes are the same
  // for each level, so writing all the openings and then all the closings nests them correctly.
  const Bytes open = Hex("40 00 00 01 FF FF FF FF FE FF 00 E0 FF FF FF FF");
  const Bytes close = Hex("FE FF 0D E0 00 00 00 00 FE FF DD E0 00 00 00 00");
  for (int i = 0; i < levels; ++i) out.insert(out.end(), open.begin(), open.end());
  for (int i = 0; i < levels; ++i) out.insert(out.end(), close.begin(), close.end());
  return out;
}

// The limit lies between 32 and 33 levels. A set that is too deep makes Decode fail, but the name
// before it and the outermost sequence stay in the set, hence two fields.
TEST(Decode, RefusesSequencesNestedTooDeep) {
  MCNetFieldArray set;
  const Bytes deepest = Nested(32);
  EXPECT_TRUE(set.Decode(0, deepest.data(), deepest.size()));
  EXPECT_EQ(EncodeSet(set, 0), deepest);

  Bytes tooDeep = Hex("10 00 10 00 02 00 00 00 'AB'");
  const Bytes nested = Nested(33);
  tooDeep.insert(tooDeep.end(), nested.begin(), nested.end());
  EXPECT_FALSE(set.Decode(0, tooDeep.data(), tooDeep.size()));
  ASSERT_EQ(set.fields.size(), 2u);
  EXPECT_EQ(ValueString(*set.fields[0]), "AB");
}

}  // namespace

namespace {

TEST(Decode, EncapsulatedFragmentsInsideADefinedItemRoundTrip) {
  // The item holds 40 bytes (28 hex): 12 for the OB header, 8 for the empty first fragment, 8 + 4
  // for the second and 8 for the sequence delimiter. The item has a defined length and the pixel
  // data an open one, so both ways of ending meet here.
  const Bytes bytes =
      Hex("40 00 00 01 'SQ' 00 00 FF FF FF FF"
          "  FE FF 00 E0 28 00 00 00"
          "    E0 7F 10 00 'OB' 00 00 FF FF FF FF"
          "      FE FF 00 E0 00 00 00 00"
          "      FE FF 00 E0 04 00 00 00 01 02 03 04"
          "    FE FF DD E0 00 00 00 00"
          "FE FF DD E0 00 00 00 00");
  MCNetFieldArray set;
  ASSERT_TRUE(set.Decode(1, bytes.data(), bytes.size()));
  const MCNetField& pixels = set.fields[0]->items.at(0).items.at(0);
  // The empty first item, where DICOM puts the offset table, counts as a fragment too. Fragments
  // hold a value of their own and take the VR of the element around them.
  ASSERT_EQ(pixels.items.size(), 2u);
  EXPECT_STREQ(pixels.items[1].vr, "OB");
  EXPECT_EQ(ValueString(pixels.items[1]), "\x01\x02\x03\x04");
  EXPECT_EQ(EncodeSet(set, 1), bytes);
}

}  // namespace

namespace {

void PutLE(Bytes& out, std::uint32_t value, int size) {
  // Low byte first: 0x1234 with size 2 gives 34 12. Size may be at most 4, since a shift by 32 or
  // more is undefined for this type.
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An implicit VR element or item header: tag, 32-bit length.
void PutHeader(Bytes& out, std::uint16_t group, std::uint16_t element, std::uint32_t length) {
  PutLE(out, group, 2);
  PutLE(out, element, 2);
  PutLE(out, length, 4);
}

// `count` private elements of two bytes each, in ascending tags.
Bytes TinyElements(std::size_t count) {
  Bytes bytes;
  for (std::size_t n = 0; n < count; ++n) {
    // The low 16 bits of n become the element and the rest moves the group on by 2, which keeps it
    // odd and so private. Element 65535 is (0011,FFFF) and 65536 is (0013,0000), so no tag repeats
    // and none replaces an earlier one.
    PutHeader(bytes, static_cast<std::uint16_t>(0x0011 + 2 * (n >> 16)), static_cast<std::uint16_t>(n), 2);
    bytes.push_back('A');
    bytes.push_back('B');
  }
  return bytes;
}

// A sequence of undefined length holding `count` empty items, inside `depth` - 1 items of
// sequences of one item each.
Bytes EmptyItems(std::size_t count, int depth = 1) {
  Bytes bytes;
  PutHeader(bytes, 0x0008, 0x1110, kUndefinedLength);
  // Each pass opens an item and another sequence inside it. Depth 20 gives 19 such wrappers, well
  // under the nesting limit, so a refusal comes from the number of items alone.
  for (int level = 1; level < depth; ++level) {
    PutHeader(bytes, kItemGroup, kItemElement, kUndefinedLength);
    PutHeader(bytes, 0x0008, 0x1110, kUndefinedLength);
  }
  // An item of length 0 is complete with its 8-byte header and needs no delimiter.
  for (std::size_t n = 0; n < count; ++n) PutHeader(bytes, kItemGroup, kItemElement, 0);
  // Each pass closes the inner sequence first and then the item around it. The outermost sequence
  // is left for the line after the loop.
  for (int level = 1; level < depth; ++level) {
    PutHeader(bytes, kItemGroup, kSequenceDelimiterElement, 0);
    PutHeader(bytes, kItemGroup, kItemDelimiterElement, 0);
  }
  PutHeader(bytes, kItemGroup, kSequenceDelimiterElement, 0);
  return bytes;
}

// What elements and items cost in memory is bounded by the input's size: tens of thousands of empty
// ones and any large value fit, while hundreds of thousands in a few MiB are refused whole (the
// set left empty) and never built whole.
TEST(Decode, RefusesMoreElementsAndItemsThanItsSizeAllows) {
  // At 4,194,312 bytes this input is larger than the refused ones, which come to about 4,000,000,
  // yet it is a single element. It shows that the count of parts is bounded and not the size of
  // the input.
  Bytes oneLargeValue;
  PutHeader(oneLargeValue, 0x0010, 0x4000, 4u << 20);  // Patient Comments
  oneLargeValue.resize(oneLargeValue.size() + (4u << 20), 'x');

  const struct {
    const char* name;
    Bytes bytes;
    bool whole;
    std::size_t fields;
  } cases[] = {
      {"20,000 tiny elements", TinyElements(20000), true, 20000},
      {"20,000 empty items", EmptyItems(20000), true, 1},
      {"20,000 empty items, nested", EmptyItems(20000, 20), true, 1},
      {"a value of 4 MiB", oneLargeValue, true, 1},
      {"400,000 tiny elements", TinyElements(400000), false, 0},
      {"500,000 empty items", EmptyItems(500000), false, 0},
      {"500,000 empty items, nested", EmptyItems(500000, 20), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MCNetFieldArray set;
    // Starts with a value that no case expects, so Decode has to set it on success as well as on
    // refusal.
    DecodeFault fault = DecodeFault::Malformed;
    EXPECT_EQ(set.Decode(0, c.bytes.data(), c.bytes.size(), &fault), c.whole);
    EXPECT_EQ(fault, c.whole ? DecodeFault::None : DecodeFault::TooManyParts);
    EXPECT_EQ(set.fields.size(), c.fields);
    if (c.whole && c.fields == 1 && !set.fields[0]->items.empty()) {
      // Goes down through the wrappers, each with one item that holds one sequence, and stops at
      // the level with many items. The flat case stops at once, the nested one after 19 steps.
      const MCNetField* sequence = set.fields[0].get();
      while (sequence->items.size() == 1) sequence = &sequence->items[0].items[0];
      EXPECT_EQ(sequence->items.size(), 20000u);
    }
  }
  // A fault of the bytes is told apart.
  const Bytes cut = Hex("10 00 10 00 08 00 00 00 'DOE'");
  MCNetFieldArray set;
  DecodeFault fault = DecodeFault::None;
  EXPECT_FALSE(set.Decode(0, cut.data(), cut.size(), &fault));
  EXPECT_EQ(fault, DecodeFault::Malformed);
}

}  // namespace
