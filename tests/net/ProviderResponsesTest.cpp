// The provider's C-ECHO, C-FIND, N-CREATE and N-SET responses, read back from the PDUs they make.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "net/MCNetCEchoSCP.h"
#include "net/MCNetCFindSCP.h"
#include "net/MCNetNCreateSCP.h"
#include "net/MCNetNGetSCP.h"
#include "net/UpperLayerPdu.h"
#include "net/requester/CStringToUtf8Buffer.h"
#include "tests/support/ScopedSetting.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One command set or one data set, put back together from its fragments. A response that carries a
// data set therefore yields two of these: the command, then the data. The `pdus` count lets a test
// check how the builder split the bytes.
struct Message {
  bool command = false;
  std::uint8_t contextId = 0;
  std::size_t pdus = 0;
  Bytes bytes;
};

// Splits a builder's output into its messages, joining fragments, checking every PDU on the way.
std::vector<Message> Messages(const MCNetData& out, std::uint32_t peerMax = 0) {
  std::vector<Message> messages;
  // True while the message last started still waits for its last fragment. A new `Message` begins
  // when this is false, so `messages.back()` below has an element to refer to.
  bool open = false;
  for (std::uint64_t position = 0; position < out.size;) {
    std::vector<PresentationDataValue> pdvs;
    std::uint64_t pduSize = 0;
    EXPECT_EQ(ReadPDataTF(out.data + position, out.size - position, pdvs, pduSize), PduReadResult::Complete);
    // A PDU that could not be read leaves the size at 0. The position would then never advance, so
    // the loop stops here; the expectation above has already failed the test.
    if (pduSize == 0) break;
    EXPECT_EQ(pdvs.size(), 1u);
    // The peer's maximum counts what follows the PDU header, so the header is taken off before
    // comparing. Zero stands for no limit and skips the check.
    if (peerMax) {
      EXPECT_LE(pduSize - kPduHeaderSize, peerMax);
    }
    for (const PresentationDataValue& pdv : pdvs) {
      if (!open) messages.push_back({pdv.IsCommand(), pdv.contextId, 0, {}});
      // Fragments of one message have to agree in kind and presentation context. A command
      // fragment in the middle of a data set would fail here instead of being joined silently.
      EXPECT_EQ(messages.back().command, pdv.IsCommand());
      EXPECT_EQ(messages.back().contextId, pdv.contextId);
      messages.back().bytes.insert(messages.back().bytes.end(), pdv.fragment,
                                   pdv.fragment + pdv.fragmentLength);
      ++messages.back().pdus;
      open = !pdv.IsLastFragment();
    }
    position += pduSize;
  }
  // Output that ends while a message still lacks its last fragment is an error, even if every PDU
  // in it was well formed.
  EXPECT_FALSE(open);
  return messages;
}

// DICOM encodes command sets in Implicit VR Little Endian whatever syntax the context negotiated,
// so `syntax` counts for data sets alone. A test using another syntax has to pass it, or the data
// set is read with the wrong rules.
MCNetFieldArray Decoded(const Message& message, std::uint8_t syntax = kImplicitVRLittleEndian) {
  MCNetFieldArray set;
  EXPECT_TRUE(set.Decode(message.command ? kImplicitVRLittleEndian : syntax, message.bytes.data(),
                         message.bytes.size()));
  return set;
}

std::uint32_t NumberOf(const MCNetFieldArray& set, std::uint16_t group, std::uint16_t element) {
  const MCNetField* field = set.FindField(group, element);
  // A missing field must not read as 0, because 0 is the success status. This marker differs from
  // the numbers the tests expect, so absence shows up as a mismatch.
  if (!field || !field->value) return 0xDEADBEEF;
  std::uint32_t number = 0;
  // Runs from the last byte to the first, as values are little-endian: bytes 30 80 give 0x80, then
  // 0x80 << 8 | 0x30 = 0x8030. A field of zero length gives 0.
  for (std::uint32_t i = field->ValueLength(); i-- > 0;) number = number << 8 | field->value[i];
  return number;
}

std::string TextOf(const MCNetFieldArray& set, std::uint16_t group, std::uint16_t element) {
  const MCNetField* field = set.FindField(group, element);
  // The marker keeps an absent field apart from one that is present but empty.
  return field ? field->GetValueText() : "<absent>";
}

// Sets a number in the command group, 0000. The low `size` bytes are used, so 0x0102 with size 2
// is stored as 02 01; `size` may not exceed 4, the length of the local array.
void SetNumber(MCNetFieldArray& set, std::uint16_t element, std::uint32_t number, std::uint32_t size) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                                 static_cast<std::uint8_t>(number >> 16),
                                 static_cast<std::uint8_t>(number >> 24)};
  MCNetField field;
  field.SetValue(0x0000, element, size, bytes);
  set.SetField(&field);
}

void SetText(MCNetFieldArray& set, std::uint16_t group, std::uint16_t element, const std::string& text) {
  MCNetField field;
  field.SetValue(group, element, static_cast<std::uint32_t>(text.size()), text.data());
  set.SetField(&field);
}

// A request as the builders receive it, with Message ID 59, which ExpectResponse looks for in the
// reply. The fields are added in ascending order, and some tests erase one by index: with the
// group length at 0, the class is at 1 and the Message ID at 3. Adding a field in between shifts
// those indexes.
MCNetFieldArray Request(std::uint16_t commandField, std::uint16_t dataSetType, bool groupLength = true) {
  MCNetFieldArray request;
  // The value 0 is a placeholder, not the real length. A response that copied it would fail
  // ExpectGroupLength.
  if (groupLength) SetNumber(request, 0x0000, 0, 4);
  SetText(request, 0x0000, 0x0002, "1.2.840.10008.5.1.4.31");
  SetNumber(request, 0x0100, commandField, 2);
  SetNumber(request, 0x0110, 59, 2);
  SetNumber(request, 0x0700, 0, 2);
  SetNumber(request, 0x0800, dataSetType, 2);
  return request;
}

// A worklist match with a nested sequence, so that encoding is tried on more than flat text
// fields. The sequence and its item both have undefined length, a form that ends with delimiters
// instead of a byte count.
MCNetFieldArray Match(const std::string& patientName) {
  MCNetFieldArray match;
  SetText(match, 0x0008, 0x0050, "ACC1");
  SetText(match, 0x0010, 0x0010, patientName);
  MCNetField step;
  step.SetValue(0x0040, 0x0100, kUndefinedLength, nullptr);
  MCNetField item(kItemGroup, kItemElement);
  MCNetField modality;
  modality.SetValue(0x0008, 0x0060, 2, "MR");
  item.AddItem(false, &modality);
  item.length32 = kUndefinedLength;
  step.items.push_back(item);
  match.SetField(&step);
  return match;
}

// A whole answer as the provider sends it: each match's pending response, then the final one; the
// command sets as logged in `finalResponse` and `pending` (one per match).
std::unique_ptr<MCNetData> BuildResponses(std::uint8_t syntax, const MCNetFieldArray& request,
                                          std::vector<MCNetFieldArray> matches, std::uint8_t contextId,
                                          MCNetFieldArray& finalResponse,
                                          std::vector<MCNetFieldArray>& pending, std::uint32_t peerMax) {
  // One builder serves the whole answer and appends to the same buffer, so the order of the calls
  // is the order on the wire. `matches` is taken by value because AppendPending gets a non-const
  // reference; the caller's copies remain usable for comparison.
  MCNetCFindSCP find(request);
  auto out = std::make_unique<MCNetData>();
  for (MCNetFieldArray& match : matches) {
    if (!find.AppendPending(*out, match, syntax, contextId, peerMax)) return nullptr;
    // Read straight after each append, while the builder still holds the command set belonging to
    // this match.
    pending.push_back(find.PendingResponse());
  }
  if (!find.AppendFinal(*out, contextId, peerMax)) return nullptr;
  finalResponse = find.FinalResponse();
  return out;
}

// The rules every response command set follows, whatever its kind.
void ExpectResponse(const MCNetFieldArray& response, std::uint32_t commandField, std::uint32_t dataSetType,
                    std::uint32_t status) {
  EXPECT_EQ(NumberOf(response, 0x0000, 0x0100), commandField);
  EXPECT_EQ(NumberOf(response, 0x0000, 0x0800), dataSetType);
  EXPECT_EQ(NumberOf(response, 0x0000, 0x0900), status);
  EXPECT_EQ(NumberOf(response, 0x0000, 0x0120), 59u);
  // Message ID and Priority belong to requests. The response carries the 59 as Message ID Being
  // Responded To (0000,0120), so a builder that copied the request whole would fail here.
  EXPECT_EQ(response.FindField(0x0000, 0x0110), nullptr);
  EXPECT_EQ(response.FindField(0x0000, 0x0700), nullptr);
  // DICOM wants elements in ascending order. The comparison is strict, so a duplicate element
  // fails too. Comparing element numbers is enough because a command set has the single group
  // 0000.
  for (std::size_t i = 1; i < response.fields.size(); ++i)
    EXPECT_LT(response.fields[i - 1]->element, response.fields[i]->element);
}

// The first element of a command set takes 12 bytes: 4 of tag, 4 of length and 4 of value, the
// value being at offsets 8 to 11. It counts the bytes after itself, so a command of 100 bytes must
// say 88.
void ExpectGroupLength(const Message& command) {
  ASSERT_GE(command.bytes.size(), 12u);
  const std::uint32_t groupLength = command.bytes[8] | command.bytes[9] << 8 | command.bytes[10] << 16 |
                                    static_cast<std::uint32_t>(command.bytes[11]) << 24;
  EXPECT_EQ(groupLength, command.bytes.size() - 12);
}

// A response's command field is the request's with the high bit set: 0x0030 becomes 0x8030. Data
// set type 0x0101 means that no data set follows. The bytes sent are also compared with
// `response`, the copy handed back to the caller, and a group length is expected in the reply just
// when the request had one.
TEST(MCNetCEchoSCP, AnswersSuccessWithoutDataSet) {
  for (bool groupLength : {true, false}) {
    MCNetFieldArray response;
    // Even a request announcing a data set gets none.
    std::unique_ptr<MCNetData> out =
        MCNetCEchoSCP().BuildResponse(Request(0x0030, 0x0102, groupLength), 3, response, 16384);
    ASSERT_TRUE(out);
    const std::vector<Message> messages = Messages(*out);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].command);
    EXPECT_EQ(messages[0].contextId, 3);
    const MCNetFieldArray sent = Decoded(messages[0]);
    ExpectResponse(sent, 0x8030, 0x0101, 0x0000);
    EXPECT_EQ(TextOf(sent, 0x0000, 0x0002), TextOf(response, 0x0000, 0x0002));
    EXPECT_EQ(sent.fields.size(), response.fields.size());
    if (groupLength)
      ExpectGroupLength(messages[0]);
    else
      EXPECT_EQ(sent.FindField(0x0000, 0x0000), nullptr);
  }
}

TEST(MCNetCEchoSCP, LeavesOutMessageIdBeingRespondedToWhenTheRequestHasNoMessageId) {
  MCNetFieldArray request = Request(0x0030, 0x0101);
  // Index 3 is right because Request was called with its group length; without it, this would
  // erase the Priority.
  request.fields.erase(request.fields.begin() + 3);  // (0000,0110)
  MCNetFieldArray response;
  ASSERT_TRUE(MCNetCEchoSCP().BuildResponse(request, 1, response, 0));
  // ExpectResponse cannot be used here, since it requires the 59 to be present.
  EXPECT_EQ(response.FindField(0x0000, 0x0120), nullptr);
  EXPECT_EQ(response.FindField(0x0000, 0x0110), nullptr);
}

// With no matches AppendPending is never called, so the final response is the entire answer. It is
// checked twice: as decoded from the PDUs and as returned for the log.
TEST(MCNetCFindSCP, AnswersNoMatchWithTheFinalResponseAlone) {
  MCNetFieldArray finalResponse;
  std::vector<MCNetFieldArray> pending;
  std::unique_ptr<MCNetData> out =
      BuildResponses(kImplicitVRLittleEndian, Request(0x0020, 0x0102), {}, 5, finalResponse, pending, 0);
  ASSERT_TRUE(out);
  const std::vector<Message> messages = Messages(*out);
  ASSERT_EQ(messages.size(), 1u);
  ExpectResponse(Decoded(messages[0]), 0x8020, 0x0101, 0x0000);
  EXPECT_TRUE(pending.empty());
  ExpectResponse(finalResponse, 0x8020, 0x0101, 0x0000);
}

TEST(MCNetCFindSCP, SendsEachMatchAfterItsPendingResponseInTheContextsSyntax) {
  for (std::uint8_t syntax : {kImplicitVRLittleEndian, kExplicitVRLittleEndian, kExplicitVRBigEndian}) {
    const std::vector<MCNetFieldArray> matches = {Match("ONE^A"), Match("TWO^B"), Match("THREE^C")};
    MCNetFieldArray finalResponse;
    std::vector<MCNetFieldArray> pending;
    std::unique_ptr<MCNetData> out =
        BuildResponses(syntax, Request(0x0020, 0x0102), matches, 7, finalResponse, pending, 16384);
    ASSERT_TRUE(out);
    const std::vector<Message> messages = Messages(*out, 16384);
    // Three matches give 2 * 3 + 1 = 7 messages. Match i has its command at 2i and its data set at
    // 2i + 1, which leaves index 6 for the final response.
    ASSERT_EQ(messages.size(), 7u);
    ASSERT_EQ(pending.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(messages[2 * i].command);
      const MCNetFieldArray command = Decoded(messages[2 * i]);
      // Status 0xFF00 is pending, and type 0x0102 announces that a data set follows. The final
      // response has 0x0000 and 0x0101 instead.
      ExpectResponse(command, 0x8020, 0x0102, 0xFF00);
      ExpectGroupLength(messages[2 * i]);
      EXPECT_EQ(TextOf(command, 0x0000, 0x0002), "1.2.840.10008.5.1.4.31");
      ExpectResponse(pending[i], 0x8020, 0x0102, 0xFF00);

      ASSERT_FALSE(messages[2 * i + 1].command);
      // A copy, because `matches` is const and has to stay as it was for the text comparison
      // below.
      MCNetFieldArray expected = matches[i];
      Bytes encoded;
      ASSERT_TRUE(expected.Encode(syntax, encoded));
      // The cast prints the syntax as a number; a `std::uint8_t` would be streamed as a character.
      EXPECT_EQ(messages[2 * i + 1].bytes, encoded) << int{syntax};
      const MCNetFieldArray sent = Decoded(messages[2 * i + 1], syntax);
      EXPECT_EQ(TextOf(sent, 0x0010, 0x0010), TextOf(matches[i], 0x0010, 0x0010));
    }
    EXPECT_TRUE(messages[6].command);
    ExpectResponse(Decoded(messages[6]), 0x8020, 0x0101, 0x0000);
  }
}

TEST(MCNetCFindSCP, FramesLargeAndEmptyDataSetsToThePeersLimit) {
  MCNetFieldArray large;
  // 204800 bytes, far beyond the 16384 limit used below, so the data set has to be fragmented in
  // that round.
  const std::string comments(200 * 1024, 'x');
  MCNetField field;
  field.SetValue(0x0040, 0x0400, static_cast<std::uint32_t>(comments.size()), comments.data());
  large.SetField(&field);
  Bytes encoded;
  ASSERT_TRUE(MCNetFieldArray(large).Encode(kExplicitVRLittleEndian, encoded));

  for (std::uint32_t peerMax : {0u, 16384u}) {
    MCNetFieldArray finalResponse;
    std::vector<MCNetFieldArray> pending;
    std::unique_ptr<MCNetData> out =
        BuildResponses(kExplicitVRLittleEndian, Request(0x0020, 0x0102), {large, MCNetFieldArray()}, 1,
                       finalResponse, pending, peerMax);
    ASSERT_TRUE(out);
    const std::vector<Message> messages = Messages(*out, peerMax);
    // Two matches, each with a command and a data set, plus the final response. The empty data set
    // still counts as a message: its pending response announced one, so a fragment has to be sent
    // for it.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[1].bytes, encoded);
    // Each PDU spends 6 of its 16384 bytes on the PDV's length, context ID and control header,
    // leaving 16378 for data. The division rounds up: the 204800 bytes of text alone need 13
    // fragments, as 12 hold 196536.
    EXPECT_EQ(messages[1].pdus, peerMax ? (encoded.size() + 16377) / 16378 : 1u);
    EXPECT_TRUE(messages[3].bytes.empty());
  }

  // Without a limit: one PDU whose PDV holds the whole data set; the empty one is 12 bytes long.
  MCNetFieldArray finalResponse;
  std::vector<MCNetFieldArray> pending;
  std::unique_ptr<MCNetData> out = BuildResponses(kExplicitVRLittleEndian, Request(0x0020, 0x0102),
                                                  {large, MCNetFieldArray()}, 1, finalResponse, pending, 0);
  std::vector<PresentationDataValue> pdvs;
  std::uint64_t commandPdu = 0, dataPdu = 0, secondCommandPdu = 0, emptyPdu = 0;
  ReadPDataTF(out->data, out->size, pdvs, commandPdu);
  ReadPDataTF(out->data + commandPdu, out->size - commandPdu, pdvs, dataPdu);
  // The PDV length field comes after the 6-byte PDU header. It also counts the context ID and the
  // control header, hence the 2 added to the data.
  EXPECT_EQ(MCNetUtilities::ReadUInt32BE(out->data + commandPdu + 6), encoded.size() + 2);
  ReadPDataTF(out->data + commandPdu + dataPdu, out->size - commandPdu - dataPdu, pdvs, secondCommandPdu);
  const std::uint64_t empty = commandPdu + dataPdu + secondCommandPdu;
  ReadPDataTF(out->data + empty, out->size - empty, pdvs, emptyPdu);
  // Read in order: PDU type 04, a reserved byte, PDU length 6, PDV length 2, context 1, and
  // control header 02, which marks the last fragment of a data set.
  EXPECT_EQ(Bytes(out->data + empty, out->data + empty + emptyPdu),
            (Bytes{0x04, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02}));
}

TEST(CStringToUtf8Buffer, WritesTheTextOnlyWhenItFits) {
  char buffer[kUtf8BufferSize];
  CStringToUtf8Buffer(buffer, "CT");
  // Comparing three characters includes the terminator, which a plain string comparison would not
  // show.
  EXPECT_EQ(std::string(buffer, 3), std::string("CT\0", 3));
  CStringToUtf8Buffer(buffer, "");
  EXPECT_EQ(buffer[0], '\0');
  // The boundary: 511 characters and the terminator still fit, 512 do not. Text that is too long
  // leaves an empty string, not a shortened one. The buffer is full of 'a' from the call before,
  // so the zero at its start must come from the last call.
  CStringToUtf8Buffer(buffer, std::string(511, 'a'));
  EXPECT_EQ(std::strlen(buffer), 511u);
  CStringToUtf8Buffer(buffer, std::string(512, 'a'));
  EXPECT_EQ(buffer[0], '\0');
}

// In these tests this data set is answered with a data set of its own, whereas one holding just
// (2000,0010), or none at all, gets a command alone. The session reference is an empty sequence,
// and it must still come back in the answer.
MCNetFieldArray FilmBoxDataSet() {
  MCNetFieldArray dataSet;
  SetText(dataSet, 0x2010, 0x0010, "STANDARD\\2,2");
  MCNetField session;
  session.SetValue(0x2010, 0x0500, 0, nullptr);
  dataSet.SetField(&session);
  return dataSet;
}

TEST(MCNetNCreateSCP, AcknowledgesAFilmSessionWithTheUidMadeForIt) {
  MCNetNCreateSCP builder;
  // The request has no (0000,1000), so the UID set here is the one the response has to carry.
  builder.instanceUid = "1.2.300.31415926.48261.1.4.1.2.3.4";
  MCNetFieldArray dataSet;
  SetText(dataSet, 0x2000, 0x0010, "1");
  MCNetFieldArray response;
  std::unique_ptr<MCNetData> out =
      builder.BuildResponse(kImplicitVRLittleEndian, Request(0x0140, 0x0102), 9, response, dataSet, 0);
  ASSERT_TRUE(out);
  const std::vector<Message> messages = Messages(*out);
  ASSERT_EQ(messages.size(), 1u);
  const MCNetFieldArray sent = Decoded(messages[0]);
  ExpectResponse(sent, 0x8140, 0x0101, 0x0000);
  EXPECT_EQ(TextOf(sent, 0x0000, 0x1000), builder.instanceUid);
  // BuildResponse also uses `dataSet` for output: it leaves there what was sent, which for a film
  // session is nothing.
  EXPECT_TRUE(dataSet.fields.empty());
}

TEST(MCNetNCreateSCP, AnswersAFilmBoxWithTwoImageBoxReferences) {
  for (std::uint8_t syntax : {kImplicitVRLittleEndian, kExplicitVRLittleEndian, kExplicitVRBigEndian}) {
    MCNetNCreateSCP builder;
    MCNetFieldArray dataSet = FilmBoxDataSet();
    MCNetFieldArray response;
    std::unique_ptr<MCNetData> out =
        builder.BuildResponse(syntax, Request(0x0140, 0x0102), 11, response, dataSet, 16384);
    ASSERT_TRUE(out);
    const std::vector<Message> messages = Messages(*out);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].contextId, 11);
    EXPECT_EQ(messages[1].contextId, 11);
    const MCNetFieldArray command = Decoded(messages[0]);
    ExpectResponse(command, 0x8140, 0x0102, 0x0000);
    // The UID is made by the builder, as neither the request nor the test supplies one. It is read
    // from the command so that the image box UIDs can be checked against it.
    const std::string filmBox = TextOf(command, 0x0000, 0x1000);

    const MCNetFieldArray sent = Decoded(messages[1], syntax);
    EXPECT_EQ(TextOf(sent, 0x2010, 0x0010), "STANDARD\\2,2");
    EXPECT_NE(sent.FindField(0x2010, 0x0500), nullptr);
    const MCNetField* references = sent.FindField(0x2010, 0x0510);
    ASSERT_NE(references, nullptr);
    ASSERT_EQ(references->items.size(), 2u);
    // The sequence has to be sent with an explicit length, unlike the undefined-length one that
    // Match builds.
    EXPECT_NE(references->length32, kUndefinedLength);
    for (std::size_t k = 0; k < 2; ++k) {
      const MCNetField& item = references->items[k];
      ASSERT_EQ(item.items.size(), 2u);
      EXPECT_EQ(item.items[0].GetValueText(), "1.2.840.10008.5.1.1.4");
      // Image boxes are named by appending their number, counted from 1, to the film box's UID: k
      // = 0 gives ".1" and k = 1 gives ".2".
      EXPECT_EQ(item.items[1].GetValueText(), filmBox + "." + std::to_string(k + 1));
    }
    // The caller logs what was sent.
    EXPECT_EQ(dataSet.fields.size(), sent.fields.size());
  }
}

// Regression: an N-CREATE that named its instance was answered with another one, made here
// (PS3.7 10.1.5.1.3: the response carries the request's). The image boxes of a film box the
// requester named are named under a UID made here, which leaves them room within 64 characters.
TEST(MCNetNCreateSCP, AnswersWithTheInstanceTheRequestNamed) {
  // Already at the 64-character limit, so appending ".1" for an image box would make 66.
  const std::string named = "1.2.826.0.1.3680043.2.1125.1.730000000000000000000000000000000.7";  // 64
  for (const bool filmBox : {false, true}) {
    SCOPED_TRACE(filmBox ? "film box" : "film session");
    MCNetNCreateSCP builder;
    // Set so that the two candidates differ: the UID in the request has to win over the builder's.
    builder.instanceUid = "1.2.300.1.2.3";
    MCNetFieldArray request = Request(0x0140, 0x0102);
    SetText(request, 0x0000, 0x1000, named);
    MCNetFieldArray dataSet = filmBox ? FilmBoxDataSet() : MCNetFieldArray();
    MCNetFieldArray response;
    std::unique_ptr<MCNetData> out =
        builder.BuildResponse(kExplicitVRLittleEndian, request, 3, response, dataSet, 0);
    ASSERT_TRUE(out);
    const std::vector<Message> messages = Messages(*out);
    ASSERT_EQ(messages.size(), filmBox ? 2u : 1u);
    EXPECT_EQ(TextOf(Decoded(messages[0]), 0x0000, 0x1000), named);
    if (!filmBox) continue;
    const MCNetFieldArray sent = Decoded(messages[1], kExplicitVRLittleEndian);
    const MCNetField* references = sent.FindField(0x2010, 0x0510);
    ASSERT_NE(references, nullptr);
    ASSERT_EQ(references->items.size(), 2u);
    const std::string imageBox = references->items[0].items[1].GetValueText();
    // `rfind` with position 0 tests for a prefix. The requester's UID starts with 1.2.826, so this
    // shows that the image box was not named under it.
    EXPECT_EQ(imageBox.rfind("1.2.300.", 0), 0u) << imageBox;
    EXPECT_LE(imageBox.size(), 64u);
  }
}

TEST(MCNetNCreateSCP, RefusesWhatPrintManagementDoesNotServe) {
  EXPECT_TRUE(IsServedPrintClass("1.2.840.10008.5.1.1.1"));
  EXPECT_TRUE(IsServedPrintClass("1.2.840.10008.5.1.1.4.1"));
  EXPECT_FALSE(IsServedPrintClass("1.2.840.10008.3.1.2.3.3"));  // Modality Performed Procedure Step
  EXPECT_FALSE(IsServedPrintClass(""));
  MCNetFieldArray request = Request(0x0140, 0x0102);
  SetText(request, 0x0000, 0x0002, "1.2.840.10008.3.1.2.3.3");
  SetText(request, 0x0000, 0x1000, "1.2.3.4.5");
  MCNetFieldArray response;
  std::unique_ptr<MCNetData> out = MCNetNCreateSCP().BuildRefusal(request, 5, response, 0);
  ASSERT_TRUE(out);
  const std::vector<Message> messages = Messages(*out);
  ASSERT_EQ(messages.size(), 1u);
  const MCNetFieldArray sent = Decoded(messages[0]);
  // Status 0x0122 is "SOP class not supported". The refusal repeats the class and instance of the
  // request, so the requester can tell what was turned down, and it carries no data set although
  // the request announced one.
  ExpectResponse(sent, 0x8140, 0x0101, 0x0122);
  EXPECT_EQ(TextOf(sent, 0x0000, 0x0002), "1.2.840.10008.3.1.2.3.3");
  EXPECT_EQ(TextOf(sent, 0x0000, 0x1000), "1.2.3.4.5");
}

TEST(MCNetNCreateSCP, NumbersFilmBoxesUniquelyWithoutLeadingZeros) {
  // Pins the process-wide counter to a known start. The first UID then ends in 2, since the
  // counter is raised before its value is used. Without this the numbers would depend on which
  // tests ran earlier.
  const ScopedSetting counter(g_FilmBoxCounter, 1);
  MCNetNCreateSCP builder;
  const std::string first = builder.MakeFilmBoxUid();
  const std::string second = builder.MakeFilmBoxUid();
  EXPECT_EQ(first.substr(first.rfind('.')), ".2");
  EXPECT_EQ(second.substr(second.rfind('.')), ".3");

  // A GUID's digits vary from one UID to the next, so a badly formed component might show up just
  // now and then; hence the many rounds.
  for (int i = 0; i < 500; ++i) {
    const std::string uid = builder.MakeFilmBoxUid();
    ASSERT_EQ(uid.rfind("1.2.300.", 0), 0u) << uid;
    std::size_t components = 0;
    // The condition is <= so that a trailing dot is caught: for "1." the second round starts at 2,
    // the size, and finds an empty component. For "1.2" the start goes 0, 2, 4 and the loop ends
    // after two components.
    for (std::size_t start = 0; start <= uid.size(); ++components) {
      const std::size_t end = std::min(uid.find('.', start), uid.size());
      const std::string component = uid.substr(start, end - start);
      ASSERT_FALSE(component.empty()) << uid;
      // A lone "0" is a valid component; a zero in front of other digits is not.
      ASSERT_TRUE(component == "0" || component[0] != '0') << uid;
      ASSERT_EQ(component.find_first_not_of("0123456789"), std::string::npos) << uid;
      start = end + 1;
    }
    EXPECT_EQ(components, 9u) << uid;  // 1.2.300, the GUID in five, the number
  }
}

// Each thread has its own builder, as separate associations would, so the numbers can differ only
// through the counter they share. Each thread fills its own vector, and these are read after both
// have joined, so the test adds no shared state of its own.
TEST(MCNetNCreateSCP, GivesFilmBoxesOfConcurrentAssociationsDifferentNumbers) {
  std::vector<std::string> uids[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
    threads[t] = std::thread([&uids, t] {
      MCNetNCreateSCP builder;
      for (int i = 0; i < 200; ++i) uids[t].push_back(builder.MakeFilmBoxUid());
    });
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> numbers;
  for (const auto& list : uids)
    for (const std::string& uid : list) numbers.insert(uid.substr(uid.rfind('.')));
  EXPECT_EQ(numbers.size(), 400u);
}

// An N-SET request names its target as Requested SOP Class (0000,0003) and Instance (0000,1001).
// The response has to return the same values as Affected, in (0000,0002) and (0000,1000), and drop
// the requested fields. The request announces a data set; the reply has none.
TEST(MCNetNGetSCP, AnswersNSetWithTheRequestedClassAndInstanceAsAffected) {
  MCNetFieldArray request = Request(0x0120, 0x0102);
  request.fields.erase(request.fields.begin() + 1);  // (0000,0002): an N-SET-RQ has (0000,0003)
  SetText(request, 0x0000, 0x0003, "1.2.840.10008.5.1.1.2");
  SetText(request, 0x0000, 0x1001, "1.2.300.7.8.9");
  MCNetFieldArray response;
  std::unique_ptr<MCNetData> out = MCNetNGetSCP().BuildNSetResponse(request, 13, response, 0);
  ASSERT_TRUE(out);
  const std::vector<Message> messages = Messages(*out);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].contextId, 13);
  const MCNetFieldArray sent = Decoded(messages[0]);
  ExpectResponse(sent, 0x8120, 0x0101, 0x0000);
  ExpectGroupLength(messages[0]);
  EXPECT_EQ(TextOf(sent, 0x0000, 0x0002), "1.2.840.10008.5.1.1.2");
  EXPECT_EQ(TextOf(sent, 0x0000, 0x1000), "1.2.300.7.8.9");
  EXPECT_EQ(sent.FindField(0x0000, 0x0003), nullptr);
  EXPECT_EQ(sent.FindField(0x0000, 0x1001), nullptr);
}

}  // namespace
