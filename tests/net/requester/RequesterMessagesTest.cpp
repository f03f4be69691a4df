// The requesters' messages: the C-ECHO-RQ and C-FIND-RQ they build, and the reading of the
// responses, whole, in pieces, malformed and with trailing bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "net/MCNetAAssociate.h"
#include "net/UpperLayerPdu.h"
#include "net/requester/MCNetCEchoSCU.h"
#include "net/requester/MCNetCFindSCU.h"
#include "net/requester/PeerAnswer.h"
#include "tests/support/DataSetTestHelpers.h"

namespace {

// Checks request building and response reading without a network. Requests are built by
// MCNetCEchoSCU and MCNetCFindSCU, taken apart again with ReadPDataTF and Decode, and compared
// with the command and identifier the builder handed back. Responses go the other way: Response
// and Match encode a command and a data set, PData wraps them in P-DATA-TF PDUs, Joined strings
// those into one received buffer, and ParseResponse reads it under a stop flag that stays false.
// Each parsing case uses a fresh requester, because moreExpected and pending are state left on the
// object and are checked after the call.
const std::atomic<bool> kNoStop{false};

// Two field sets are compared in these tests by comparing their encodings. An empty set skips
// Encode and gives no bytes. A failed Encode is recorded as a test failure, but the bytes written
// so far are still returned.
Bytes Encoded(MCNetFieldArray set, std::uint8_t syntax = kImplicitVRLittleEndian) {
  Bytes out;
  EXPECT_TRUE(set.fields.empty() || set.Encode(syntax, out));
  return out;
}

// In the control byte bit 0 marks a command fragment and bit 1 the last fragment of its command or
// data set. The value holds the fragment alone, without the length, context and control bytes that
// PData puts before it.
struct Pdv {
  std::uint8_t control;
  Bytes value;
};

// One P-DATA-TF holding these PDVs on context 1.
Bytes PData(std::initializer_list<Pdv> pdvs) {
  MCNetData pdu;
  // Each PDV adds six bytes to its value: four of length, one context ID and one control byte. The
  // PDU length has to be known before the header is written, so the PDVs are walked twice. A
  // ten-byte value gives a PDU length of 16, and 22 bytes in all with the six-byte PDU header.
  std::uint32_t length = 0;
  for (const Pdv& pdv : pdvs) length += static_cast<std::uint32_t>(pdv.value.size()) + 6;
  AppendPduHeader(pdu, kPduDataTransfer, length);
  for (const Pdv& pdv : pdvs) {
    // The PDV's own length counts the context ID and control byte but not its four length bytes:
    // 12 for a ten-byte value.
    pdu.AppendUInt32BE(static_cast<std::uint32_t>(pdv.value.size()) + 2);
    pdu.AppendByte(1);
    pdu.AppendByte(pdv.control);
    pdu.Append(pdv.value.data(), pdv.value.size());
  }
  return Bytes(pdu.data, pdu.data + pdu.size);
}

// The command of a C-FIND-RSP (0x8020) answering message 7; the echo cases use it too. It is
// encoded in implicit VR little endian, as DICOM requires of command sets whatever syntax was
// accepted for the data. A dataSetType other than 0x0101 announces a data set behind the command.
Bytes Response(std::uint16_t status, std::uint16_t dataSetType) {
  MCNetFieldArray command;
  for (const MCNetField& field :
       {UShortField(0x0000, 0x0100, 0x8020), UShortField(0x0000, 0x0120, 7),
        UShortField(0x0000, 0x0800, dataSetType), UShortField(0x0000, 0x0900, status)})
    command.SetField(&field);
  return Encoded(command);
}

// A match with the patient ID as its one element. The IDs passed in have an even length, so no
// padding shows up when they are read back and compared.
Bytes Match(const std::string& patientId, std::uint8_t syntax = kImplicitVRLittleEndian) {
  MCNetFieldArray set;
  const MCNetField id = Text(0x0010, 0x0020, patientId);
  set.SetField(&id);
  return Encoded(set, syntax);
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A row without a patient ID becomes "?" instead of being left out, so that the list keeps one
// entry per row and an unexpected row shows in the comparison.
std::vector<std::string> PatientIds(const std::vector<MCNetFieldArray>& rows) {
  std::vector<std::string> ids;
  for (const MCNetFieldArray& row : rows) {
    const MCNetField* id = row.FindField(0x0010, 0x0020);
    ids.push_back(id ? id->GetValueText() : "?");
  }
  return ids;
}

TEST(EchoRequester, RequestIsOneCommandPduOnContextOne) {
  MCNetCEchoSCU echo;
  MCNetFieldArray command;
  std::unique_ptr<MCNetData> pdu(echo.BuildRequest(0x1234, command));
  ASSERT_TRUE(pdu);
  std::vector<PresentationDataValue> pdvs;
  std::uint64_t size = 0;
  ASSERT_EQ(ReadPDataTF(pdu->data, pdu->size, pdvs, size), PduReadResult::Complete);
  // The PDU has to fill the buffer exactly: a second PDU or spare bytes behind the first would
  // make the sizes differ.
  ASSERT_EQ(size, pdu->size);
  ASSERT_EQ(pdvs.size(), 1u);
  EXPECT_EQ(pdvs[0].contextId, 1);
  EXPECT_EQ(pdvs[0].messageControlHeader, kPdvCommandLast);
  // The PDU length stands at offset 2, behind the type and a reserved byte. Here the fragment is
  // 68 bytes, the 12-byte group length element and the 56 bytes it counts, so the PDU length is
  // 74.
  EXPECT_EQ(MCNetUtilities::ReadUInt32BE(pdu->data + 2), pdvs[0].fragmentLength + 6);

  MCNetFieldArray read;
  ASSERT_TRUE(read.Decode(kImplicitVRLittleEndian, pdvs[0].fragment, pdvs[0].fragmentLength));
  const MCNetField* groupLength = read.FindField(0x0000, 0x0000);
  ASSERT_TRUE(groupLength && groupLength->value);
  // The group length counts the bytes behind its own element: 8 + 18 for the SOP class UID and 10
  // each for command field, message ID and data set type, 56 together. It fits the low byte, which
  // comes first in little endian.
  EXPECT_EQ(groupLength->value[0], 56);
  // The UID has 17 characters and is padded with a NUL to 18. The explicit count keeps that NUL in
  // the expected string, which would otherwise end before it.
  EXPECT_EQ(ValueString(*read.FindField(0x0000, 0x0002)), std::string("1.2.840.10008.1.1\0", 18));
  EXPECT_EQ(Encoded(read), Encoded(command));
  const MCNetField* messageId = read.FindField(0x0000, 0x0110);
  ASSERT_TRUE(messageId);
  // Message ID 0x1234 is stored low byte first. The data set type below is 0x0101, which says that
  // no data set follows.
  EXPECT_EQ(ValueString(*messageId), std::string("\x34\x12", 2));
  EXPECT_EQ(ValueString(*read.FindField(0x0000, 0x0800)), std::string("\x01\x01", 2));
}

TEST(EchoRequester, ResponseReading) {
  const Bytes success = PData({{kPdvCommandLast, Response(0x0000, kNoDataSet)}});
  const Bytes warning = PData({{kPdvCommandLast, Response(0x0110, kNoDataSet)}});
  Bytes lengthOne = success;
  // Bytes 0 to 5 are the PDU header and 6 to 9 the big-endian PDV length. The real length is below
  // 256, so changing its last byte alone makes the whole length 1.
  lengthOne[9] = 1;  // a PDV item length below its two header bytes
  Bytes release = {kPduReleaseResponse, 0, 0, 0, 0, 4, 0, 0, 0, 0};
  const Bytes command = Response(0x0000, kNoDataSet);
  // The command is cut after ten bytes, the size of one US element in implicit VR (four of tag,
  // four of length, two of value). It can only be decoded once the fragments of both PDUs are put
  // together.
  const Bytes fragmented = Joined({PData({{kPdvCommand, Bytes(command.begin(), command.begin() + 10)}}),
                                   PData({{kPdvCommandLast, Bytes(command.begin() + 10, command.end())}})});
  // The two outputs differ on purpose. A result of false with moreExpected 0 is a complete
  // response whose status is not success; false with moreExpected 1 means that no complete
  // response could be read.
  struct Case {
    const char* name;
    Bytes bytes;
    bool result;
    std::uint8_t moreExpected;
  } cases[] = {
      {"whole success", success, true, 0},
      {"prefix", Bytes(success.begin(), success.end() - 3), false, 1},
      {"status 0x0110", warning, false, 0},
      {"PDV length 1", lengthOne, false, 1},
      {"not a P-DATA-TF", release, false, 1},
      {"nothing", {}, false, 1},
      {"command in two PDUs", fragmented, true, 0},
  };
  for (const Case& c : cases) {
    MCNetCEchoSCU echo;
    MCNetFieldArray command;
    EXPECT_EQ(echo.ParseResponse(c.bytes.data(), c.bytes.size(), kNoStop, command), c.result) << c.name;
    EXPECT_EQ(echo.moreExpected, c.moreExpected) << c.name;
  }
}

class FindIdentifier : public ::testing::Test {
 protected:
  // Builds an identifier for a fixed start date, decodes its bytes in the same syntax and checks
  // that they carry the same fields as the set the builder returned in out. What was decoded is
  // returned, so the tests look at what a peer would receive.
  MCNetFieldArray Built(MCNetFieldArray identifier, const std::string& modality, std::uint8_t syntax) {
    MCNetCFindSCU find;
    MCNetFieldArray out;
    std::unique_ptr<MCNetData> encoded(
        find.BuildIdentifier(std::move(identifier), modality, "", "20261215", syntax, out));
    EXPECT_TRUE(encoded);
    MCNetFieldArray read;
    // EXPECT_TRUE does not end the function, and ASSERT_TRUE cannot be used in one that returns a
    // value, so the pointer is tested again before it is used.
    if (encoded) {
      EXPECT_TRUE(read.Decode(syntax, encoded->data, encoded->size));
    }
    EXPECT_EQ(Encoded(read, syntax), Encoded(out, syntax));
    return read;
  }

  // The reference points into the set passed in, so callers have to keep that set alive while they
  // use the step item.
  static const MCNetField& StepItem(const MCNetFieldArray& set) {
    const MCNetField* step = set.FindField(0x0040, 0x0100);
    EXPECT_TRUE(step && step->items.size() == 1);
    return step->items.at(0);
  }

  // Looks at the item's own elements only, not inside sequences nested in it. Callers get nullptr
  // for a missing key, which is different from a key that is there with an empty value.
  static const MCNetField* InItem(const MCNetField& item, std::uint16_t group, std::uint16_t element) {
    for (const MCNetField& field : item.items)
      if (field.HasTag(group, element)) return &field;
    return nullptr;
  }
};

TEST_F(FindIdentifier, CallerValuesReplaceOnlyListedTopLevelKeys) {
  // One key the identifier asks for at its top level, two it does not ask for, and (0040,0001),
  // which belongs inside the scheduled step item and not at the top level.
  MCNetFieldArray caller;
  for (const MCNetField& field : {Text(0x0010, 0x0020, "12345"), Text(0x0008, 0x0020, "20260101"),
                                  Text(0x0008, 0x0052, "PATIENT"), Text(0x0040, 0x0001, "NOTHERE")})
    caller.SetField(&field);
  for (std::uint8_t syntax : {kImplicitVRLittleEndian, kExplicitVRLittleEndian, kExplicitVRBigEndian}) {
    const MCNetFieldArray read = Built(caller, "CT", syntax);
    EXPECT_EQ(read.fields.size(), 24u);
    EXPECT_EQ(read.FindField(0x0010, 0x0020)->GetValueText(), "12345 ");  // padded to even length
    EXPECT_EQ(read.FindField(0x0008, 0x0005)->GetValueText(), "ISO_IR 100");
    EXPECT_FALSE(read.FindField(0x0008, 0x0020));
    EXPECT_FALSE(read.FindField(0x0008, 0x0052));
    EXPECT_FALSE(read.FindField(0x0040, 0x0001));
    EXPECT_EQ(read.FindField(0x0008, 0x0050)->ValueLength(), 0u);
    EXPECT_TRUE(read.FindField(0x0008, 0x1120)->items.empty());
    const MCNetField& step = StepItem(read);
    EXPECT_EQ(step.items.size(), 15u);
    EXPECT_EQ(InItem(step, 0x0008, 0x0060)->GetValueText(), "CT");
    EXPECT_EQ(InItem(step, 0x0040, 0x0002)->GetValueText(), "20261215");
    // The key is in the step item but empty: the caller's "NOTHERE" neither stays at the top level
    // nor moves down to the nested key of the same tag.
    ASSERT_TRUE(InItem(step, 0x0040, 0x0001));
    EXPECT_EQ(InItem(step, 0x0040, 0x0001)->ValueLength(), 0u);
    const MCNetField* breed = read.FindField(0x0010, 0x2294);
    // Sequences hold items and items hold elements, each through the same items member: the breed
    // sequence has one item with one sequence, whose item has two elements. The sizes are asserted
    // first because the next line indexes into them.
    ASSERT_TRUE(breed && breed->items.size() == 1 && breed->items[0].items.size() == 1);
    EXPECT_EQ(breed->items[0].items[0].items.at(0).items.size(), 2u);
  }
}

TEST_F(FindIdentifier, EmptyModalityStaysEmpty) {
  const MCNetFieldArray read = Built(MCNetFieldArray(), "", kImplicitVRLittleEndian);
  ASSERT_TRUE(InItem(StepItem(read), 0x0008, 0x0060));
  // The key has to be sent with no value, not left out: in a C-FIND a zero-length key matches
  // every modality and asks for the value to be returned.
  EXPECT_EQ(InItem(StepItem(read), 0x0008, 0x0060)->ValueLength(), 0u);
}

TEST(FindRequester, RequestIsCommandThenIdentifierInTheAcceptedSyntax) {
  PresentationContext accepted{1, "", {kExplicitVRBigEndianUid}};
  MCNetCFindSCU find;
  MCNetFieldArray command;
  MCNetFieldArray identifier;
  std::unique_ptr<MCNetData> out(
      find.BuildRequest(MCNetFieldArray(), "MR", "", "", accepted, 9, command, identifier));
  ASSERT_TRUE(out);
  std::vector<PresentationDataValue> pdvs;
  std::uint64_t first = 0;
  ASSERT_EQ(ReadPDataTF(out->data, out->size, pdvs, first), PduReadResult::Complete);
  ASSERT_EQ(pdvs.size(), 1u);
  EXPECT_EQ(pdvs[0].messageControlHeader, kPdvCommandLast);
  // The command is compared in implicit VR little endian although the accepted context is explicit
  // VR big endian; only the identifier further down uses the accepted syntax.
  EXPECT_EQ(Bytes(pdvs[0].fragment, pdvs[0].fragment + pdvs[0].fragmentLength), Encoded(command));
  std::uint64_t second = 0;
  // The second read starts where the first PDU ended and puts its PDVs in place of the earlier
  // ones, so pdvs[0] is the identifier from here on.
  ASSERT_EQ(ReadPDataTF(out->data + first, out->size - first, pdvs, second), PduReadResult::Complete);
  EXPECT_EQ(first + second, out->size);
  EXPECT_EQ(pdvs[0].messageControlHeader, kPdvDataSetLast);
  EXPECT_EQ(pdvs[0].contextId, 1);
  EXPECT_EQ(Bytes(pdvs[0].fragment, pdvs[0].fragment + pdvs[0].fragmentLength),
            Encoded(identifier, kExplicitVRBigEndian));
  EXPECT_EQ(ValueString(*command.FindField(0x0000, 0x0100)), std::string("\x20\x00", 2));
  // Any data set type but 0x0101 says that a data set follows, so zero announces the identifier.
  EXPECT_EQ(ValueString(*command.FindField(0x0000, 0x0800)), std::string("\x00\x00", 2));
  EXPECT_TRUE(command.FindField(0x0000, 0x0700));

  EXPECT_EQ(MCNetCFindSCU::DataSetSyntaxOf({1, "", {kImplicitVRLittleEndianUid}}), kImplicitVRLittleEndian);
  // A context that names no transfer syntax is taken as explicit VR little endian.
  EXPECT_EQ(MCNetCFindSCU::DataSetSyntaxOf({1, "", {}}), kExplicitVRLittleEndian);
}

TEST(FindRequester, ResponseSeries) {
  // 0xFF00 is the pending status: a match comes with this response and more responses follow. The
  // type 0x0102 differs from 0x0101 and so announces the match's data set.
  const Bytes pending = Response(0xFF00, 0x0102);
  const Bytes final = PData({{kPdvCommandLast, Response(0x0000, kNoDataSet)}});
  const Bytes together = Joined({PData({{kPdvCommandLast, pending}, {kPdvDataSetLast, Match("AA")}}),
                                 PData({{kPdvCommandLast, pending}, {kPdvDataSetLast, Match("BB")}}),
                                 PData({{kPdvCommandLast, pending}, {kPdvDataSetLast, Match("CC")}}), final});
  const Bytes apart =
      Joined({PData({{kPdvCommandLast, pending}}), PData({{kPdvDataSetLast, Match("AA")}}),
              PData({{kPdvCommandLast, pending}}), PData({{kPdvDataSetLast, Match("BB")}}),
              PData({{kPdvCommandLast, pending}}), PData({{kPdvDataSetLast, Match("CC")}}), final});
  const Bytes emptyMatch =
      Joined({PData({{kPdvCommandLast, pending}, {kPdvDataSetLast, {}}}),
              PData({{kPdvCommandLast, pending}, {kPdvDataSetLast, Match("BB")}}), final});
  const Bytes refused = Joined({PData({{kPdvCommandLast, pending}, {kPdvDataSetLast, Match("AA")}}),
                                PData({{kPdvCommandLast, pending}, {kPdvDataSetLast, Match("BB")}}),
                                PData({{kPdvCommandLast, Response(0xC000, kNoDataSet)}})});
  const Bytes match = Match("AA");
  // Control byte 0x00 is a data set fragment with more to come. The cut after five bytes falls
  // inside an element header, behind the four tag bytes and the first length byte, so neither
  // fragment can be decoded alone.
  const Bytes fragmentedMatch =
      Joined({PData({{kPdvCommandLast, pending}, {0x00, Bytes(match.begin(), match.begin() + 5)}}),
              PData({{kPdvDataSetLast, Bytes(match.begin() + 5, match.end())}}), final});
  const Bytes failureWithDataSet =
      Joined({PData({{kPdvCommandLast, pending}, {kPdvDataSetLast, Match("AA")}}),
              PData({{kPdvCommandLast, Response(0xC000, 0x0102)}, {kPdvDataSetLast, Match("ZZ")}})});
  Bytes outside = PData({{kPdvCommandLast, pending}, {kPdvDataSetLast, Match("AA")}});
  // Counted from the end, the data set comes first, then the control byte, the context ID and the
  // low byte of the PDV length, hence the 3. For this ten-byte match the length goes from 12 to
  // 16, four bytes past the end of the PDU.
  outside[outside.size() - Match("AA").size() - 3] += 4;  // the data-set PDV reaches past its PDU
  // The result tells whether the series was read to a final response with nothing behind it, not
  // whether the peer succeeded: a final 0xC000 still gives true. When the series is cut short or
  // has bytes behind it, the matches read before that stay in rows.
  struct Case {
    const char* name;
    Bytes bytes;
    bool result;
    std::vector<std::string> ids;
  } cases[] = {
      {"command and data set in one PDU", together, true, {"AA", "BB", "CC"}},
      {"each data set in a PDU of its own", apart, true, {"AA", "BB", "CC"}},
      {"a match without elements adds no row", emptyMatch, true, {"BB"}},
      {"final failure status ends the series", refused, true, {"AA", "BB"}},
      {"pending only",
       Bytes(together.begin(), together.end() - static_cast<long>(final.size())),
       false,
       {"AA", "BB", "CC"}},
      {"final response cut short", Bytes(together.begin(), together.end() - 1), false, {"AA", "BB", "CC"}},
      {"bytes after the final response",
       Joined({together, {kPduReleaseResponse, 0}}),
       false,
       {"AA", "BB", "CC"}},
      {"data-set PDV reaching past its PDU", Joined({outside, final}), false, {}},
      {"a data set in two fragments", fragmentedMatch, true, {"AA"}},
      {"a failure's data set is no match", failureWithDataSet, true, {"AA"}},
  };
  for (const Case& c : cases) {
    MCNetCFindSCU find;
    std::vector<MCNetFieldArray> commands;
    std::vector<MCNetFieldArray> rows;
    EXPECT_EQ(
        find.ParseResponse(c.bytes.data(), c.bytes.size(), kNoStop, kImplicitVRLittleEndian, commands, rows),
        c.result)
        << c.name;
    EXPECT_EQ(PatientIds(rows), c.ids) << c.name;
    // The counters are checked only for series that ended; what they hold after a failed read is
    // not tested here.
    EXPECT_TRUE(c.result ? find.moreExpected == 0 && find.pending == 0 : true) << c.name;
  }
}

TEST(FindRequester, PendingResponsesKeepTheSeriesOpen) {
  const Bytes bytes = PData({{kPdvCommandLast, Response(0xFF00, 0x0102)}, {kPdvDataSetLast, Match("AA")}});
  MCNetCFindSCU find;
  std::vector<MCNetFieldArray> commands;
  std::vector<MCNetFieldArray> rows;
  EXPECT_FALSE(
      find.ParseResponse(bytes.data(), bytes.size(), kNoStop, kImplicitVRLittleEndian, commands, rows));
  // After one pending response and its match, one more response is still expected, so the caller
  // knows to go on receiving.
  EXPECT_EQ(find.moreExpected, 1);
  EXPECT_EQ(find.pending, 1);
  EXPECT_EQ(commands.size(), 1u);
}

TEST(FindRequester, BigEndianMatchesAreReadInBigEndian) {
  const Bytes bytes = Joined({PData({{kPdvCommandLast, Response(0xFF00, 0x0102)},
                                     {kPdvDataSetLast, Match("123456", kExplicitVRBigEndian)}}),
                              PData({{kPdvCommandLast, Response(0x0000, kNoDataSet)}})});
  MCNetCFindSCU find;
  std::vector<MCNetFieldArray> commands;
  std::vector<MCNetFieldArray> rows;
  // The syntax argument applies to the matches alone: the commands in the same bytes are implicit
  // VR little endian and have to be read as such.
  EXPECT_TRUE(find.ParseResponse(bytes.data(), bytes.size(), kNoStop, kExplicitVRBigEndian, commands, rows));
  EXPECT_EQ(PatientIds(rows), std::vector<std::string>{"123456"});
  // Both the pending and the final response leave their command here, while only the pending one
  // adds a row.
  EXPECT_EQ(commands.size(), 2u);
}

}  // namespace

// A peer's Error Comment is cut at the 64 characters of its VR: a byte count cut a comment of
// letters outside ASCII (two bytes each once read as text) inside one, and the operator's box
// showed a broken character.
TEST(RequesterMessages, AnErrorCommentIsCutBetweenCharactersAndEscaped) {
  std::string comment;
  for (int i = 0; i < 70; ++i) comment += "\xE9";  // é in the default repertoire's code page
  MCNetFieldArray command;
  // The escape character in front makes the comment 71 characters long, seven over the limit. It
  // is joined as a separate string to the run of 0xE9 bytes.
  const MCNetField field = Text(0x0000, 0x0902, "\x1b" + comment);
  command.AddField(&field);
  const std::string shown = ResponseStatusText("Final Find Response", 0xC000, command);
  std::string expected = "Final Find Response: 0xC000 (Failed: UnableToProcess), Error Comment: \\x1B";
  // The escape character counts as one of the 64 although it is shown as the four characters \x1B,
  // which leaves room for 63 letters. Each was one byte in the comment and is two bytes of UTF-8
  // in the text shown; the dots mark the cut.
  for (int i = 0; i < 63; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(shown, expected + "...");
}
