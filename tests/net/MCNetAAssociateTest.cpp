#include "net/MCNetAAssociate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "dicom/AETitle.h"
#include "net/UpperLayerPdu.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

Bytes ReadFixture(const std::string& name) {
  std::ifstream file(std::string(RERAZ_TEST_DATA_DIR) + "/net/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Bytes ToBytes(const MCNetData& data) { return Bytes(data.data, data.data + data.size); }

// A modality proposing verification, worklist FIND (big endian first) and print with JPEG only.
std::vector<PresentationContext> TypicalContexts() {
  return {
      {1, "1.2.840.10008.1.1", {"1.2.840.10008.1.2"}},
      {3, "1.2.840.10008.5.1.4.31", {"1.2.840.10008.1.2.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2"}},
      {5, "1.2.840.10008.5.1.1.9", {"1.2.840.10008.1.2.4.50"}},
  };
}

// The bytes of those contexts as PS3.8 lays them out, written independently of the builder.
const Bytes kTypicalRequest = FromHex(
    "01000000016c00010000574f524b4c49535420202020202020204d4f44414c4954593120202020202020000000000000"
    "000000000000000000000000000000000000000000000000000010000015312e322e3834302e31303030382e332e312e"
    "312e312000002e0100000030000011312e322e3834302e31303030382e312e3140000011312e322e3834302e31303030"
    "382e312e32200000610300000030000016312e322e3834302e31303030382e352e312e342e333140000013312e322e38"
    "34302e31303030382e312e322e3240000013312e322e3834302e31303030382e312e322e3140000011312e322e383430"
    "2e31303030382e312e32200000370500000030000015312e322e3834302e31303030382e352e312e312e394000001631"
    "2e322e3834302e31303030382e312e322e342e353050000039510000040000fffe52000022312e322e3330302e333134"
    "31353932362e343832363138302e352e302e332e352e3455000007434f5256414e45");

const Bytes kTypicalAccept = FromHex(
    "0200000000f600010000574f524b4c49535420202020202020204d4f44414c4954593120202020202020000000000000"
    "000000000000000000000000000000000000000000000000000010000015312e322e3834302e31303030382e332e312e"
    "312e31210000190100000040000011312e322e3834302e31303030382e312e32210000190300000040000011312e322e"
    "3834302e31303030382e312e322100001e0500000040000016312e322e3834302e31303030382e312e322e342e353050"
    "000039510000040000fffe52000022312e322e3330302e33313431353932362e343832363138302e352e302e332e352e"
    "3455000007434f5256414e45");

struct RequestParse {
  bool result = false;
  std::uint8_t needMore = 0;
  std::uint8_t typeMatched = 0;
  std::uint32_t consumed = 0;
  AssociateRequestHeader header{};
  MCNetAssociationData association;
};

RequestParse ParseRequest(const Bytes& bytes) {
  MCNetAAssociate negotiator;
  std::atomic<bool> stop{false};
  RequestParse parse;
  parse.result = negotiator.ParseAssociateRequest(bytes.data(), bytes.size(), stop, parse.header,
                                                  parse.association, parse.consumed);
  parse.needMore = negotiator.needMore;
  parse.typeMatched = negotiator.typeMatched;
  return parse;
}

// Appends a user-information sub-item to a request, fixing the item and PDU lengths.
Bytes WithUserSubItem(Bytes request, std::uint8_t type, const Bytes& value) {
  const std::size_t userInformation = request.size() - 0x3d;  // 0x50 item of kTypicalRequest
  EXPECT_EQ(request[userInformation], 0x50);
  request.push_back(type);
  request.push_back(0);
  request.push_back(static_cast<std::uint8_t>(value.size() >> 8));
  request.push_back(static_cast<std::uint8_t>(value.size()));
  request.insert(request.end(), value.begin(), value.end());
  const std::uint32_t itemLength = static_cast<std::uint32_t>(request.size() - userInformation - 4);
  request[userInformation + 2] = static_cast<std::uint8_t>(itemLength >> 8);
  request[userInformation + 3] = static_cast<std::uint8_t>(itemLength);
  const std::uint32_t pduLength = static_cast<std::uint32_t>(request.size() - 6);
  for (int i = 0; i < 4; ++i) request[2 + i] = static_cast<std::uint8_t>(pduLength >> (24 - 8 * i));
  return request;
}

TEST(MCNetAAssociate, BuildsTheRequestOfATypicalModality) {
  MCNetAAssociate negotiator;
  std::vector<PresentationContext> contexts = TypicalContexts();
  std::unique_ptr<MCNetData> pdu = negotiator.BuildAssociateRequest("MODALITY1", "WORKLIST", contexts);
  ASSERT_TRUE(pdu);
  EXPECT_EQ(ToBytes(*pdu), kTypicalRequest);
  EXPECT_EQ(contexts.size(), 3u);  // the caller's list is taken by value
}

TEST(MCNetAAssociate, AcceptsEveryContextAndEchoesTheRequestHeader) {
  RequestParse parse = ParseRequest(kTypicalRequest);
  ASSERT_TRUE(parse.result);
  EXPECT_EQ(parse.consumed, kTypicalRequest.size());
  EXPECT_EQ(parse.association.callingAETitle, "MODALITY1");
  EXPECT_EQ(parse.association.calledAETitle, "WORKLIST");
  EXPECT_EQ(parse.association.maxPduLength, 65534u);
  ASSERT_EQ(parse.association.contexts.size(), 3u);
  EXPECT_EQ(parse.association.contexts[1].transferSyntaxes.size(), 3u);

  // Different reserved bytes must come back unchanged.
  parse.header[50] = 0xAB;
  MCNetAAssociate negotiator;
  std::unique_ptr<MCNetData> accept = negotiator.BuildAssociateAccept(parse.header, parse.association);
  ASSERT_TRUE(accept);
  Bytes expected = kTypicalAccept;
  expected[50] = 0xAB;
  EXPECT_EQ(ToBytes(*accept), expected);

  const std::vector<std::vector<std::string>> accepted = {
      {"1.2.840.10008.1.2"}, {"1.2.840.10008.1.2"}, {"1.2.840.10008.1.2.4.50"}};
  for (std::size_t i = 0; i < accepted.size(); ++i)
    EXPECT_EQ(parse.association.contexts[i].transferSyntaxes, accepted[i]);
}

TEST(MCNetAAssociate, ChoosesTheTransferSyntaxAsTheNegotiationRuleSays) {
  const std::string worklist = "1.2.840.10008.5.1.4.31";
  const std::string verification = "1.2.840.10008.1.1";
  const struct {
    std::string abstractSyntax;
    std::vector<std::string> proposed;
    std::string accepted;
  } cases[] = {
      {worklist, {"1.2.840.10008.1.2.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2"}, "1.2.840.10008.1.2"},
      {worklist, {"1.2.840.10008.1.2.2", "1.2.840.10008.1.2.1"}, "1.2.840.10008.1.2.1"},
      {worklist, {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.2"}, "1.2.840.10008.1.2.2"},
      {verification, {"1.2.840.10008.1.2.2", "1.2.840.10008.1.2"}, "1.2.840.10008.1.2.2"},
      {verification, {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.1"}, "1.2.840.10008.1.2.1"},
      {"1.2.840.10008.5.1.4.1.1.2", {"", "1.2.840.10008.1.2.4.70"}, "1.2.840.10008.1.2.4.70"},
      {worklist, {"1.2.840.10008.1.2.4.50"}, "1.2.840.10008.1.2.4.50"},
      {worklist, {"1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.4.91"}, "1.2.840.10008.1.2.4.91"},
      {worklist, {"1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.1"}, "1.2.840.10008.1.2.1"},
      // Nothing proposed that can be read: deflated data sets, a private syntax, none at all.
      {worklist, {"1.2.840.10008.1.2.1.99"}, ""},
      {verification, {"1.2.840.10008.1.2.4.95", "1.2.840.113619.5.2"}, ""},
      {verification, {}, ""},
      {verification, {""}, ""},
  };
  for (const auto& c : cases) {
    PresentationContext context{7, c.abstractSyntax, c.proposed};
    EXPECT_EQ(MCNetAAssociate::ChooseTransferSyntax(context), c.accepted) << c.abstractSyntax;
  }
}

// Regression: a context proposing only Deflate was accepted with it, and its queries were read as
// explicit VR little endian: one empty answer per row. It is refused, result 4, and left with no
// transfer syntax, as is one that proposes none.
// Regression: a proposal of an even context ID, which PS3.8 9.3.2.2 never allows, was accepted like
// any other; it is refused, result 2 (no reason, provider rejection), so that no PDV may use it.
TEST(MCNetAAssociate, RefusesAContextWithoutATransferSyntaxItCanReadOrOfAnEvenId) {
  const struct {
    std::uint8_t id;
    std::vector<std::string> proposed;
    std::uint8_t result;
  } cases[] = {
      {9, {}, 4},
      {9, {"1.2.840.10008.1.2.1.99"}, 4},
      {4, {"1.2.840.10008.1.2"}, 2},
  };
  for (const auto& c : cases) {
    MCNetAssociationData association;
    association.contexts.push_back({c.id, "1.2.840.10008.5.1.4.31", c.proposed});
    AssociateRequestHeader header{};
    std::unique_ptr<MCNetData> accept = MCNetAAssociate().BuildAssociateAccept(header, association);
    ASSERT_TRUE(accept);
    const Bytes bytes = ToBytes(*accept);
    Bytes resultItem = {0x21, 0x00, 0x00, 0x19, c.id, 0x00, c.result, 0x00, 0x40, 0x00, 0x00, 0x11};
    const std::string named = "1.2.840.10008.1.2";
    resultItem.insert(resultItem.end(), named.begin(), named.end());
    EXPECT_EQ(Bytes(bytes.begin() + 74 + 25, bytes.begin() + 74 + 25 + resultItem.size()), resultItem)
        << int{c.id};
    EXPECT_TRUE(association.contexts[0].transferSyntaxes.empty());
  }
}

// Regression: a transfer syntax padded with a NUL to an even length, as implementations that pad
// UIDs send it, was refused (result 4), so such a modality could not even echo; a padded worklist
// abstract syntax was not taken for the worklist. One NUL or blank after a UID is read as no part
// of it, and the accept names the UID without it; anything more still names no UID.
TEST(MCNetAAssociate, ReadsAProposedUidWithoutOneTrailingNulOrBlank) {
  const std::string implicit = "1.2.840.10008.1.2";
  const std::string worklist = "1.2.840.10008.5.1.4.31";
  const std::string explicitLittle = "1.2.840.10008.1.2.1";
  const struct {
    const char* what;
    std::string applicationContext, abstractSyntax;
    std::vector<std::string> proposed;
    std::string accepted;  // empty: refused, result 4
  } cases[] = {
      {"transfer syntax and a NUL",
       "1.2.840.10008.3.1.1.1",
       "1.2.840.10008.1.1",
       {implicit + '\0'},
       implicit},
      {"transfer syntax and a blank",
       "1.2.840.10008.3.1.1.1",
       "1.2.840.10008.1.1",
       {implicit + ' '},
       implicit},
      {"worklist and a NUL", "1.2.840.10008.3.1.1.1", worklist + '\0', {explicitLittle, implicit}, implicit},
      {"application context and a NUL",
       std::string("1.2.840.10008.3.1.1.1\0", 22),
       "1.2.840.10008.1.1",
       {implicit},
       implicit},
      {"two NULs", "1.2.840.10008.3.1.1.1", "1.2.840.10008.1.1", {implicit + std::string(2, '\0')}, ""},
      {"a blank and a NUL", "1.2.840.10008.3.1.1.1", "1.2.840.10008.1.1", {implicit + " " + '\0'}, ""},
      {"a NUL and a digit", "1.2.840.10008.3.1.1.1", "1.2.840.10008.1.1", {implicit + '\0' + "1"}, ""},
  };
  for (const auto& c : cases) {
    MCNetAAssociate requester;
    requester.applicationContextName = c.applicationContext;
    std::unique_ptr<MCNetData> request =
        requester.BuildAssociateRequest("MODALITY1", "WORKLIST", {{1, c.abstractSyntax, c.proposed}});
    ASSERT_TRUE(request) << c.what;
    RequestParse parse = ParseRequest(ToBytes(*request));
    ASSERT_TRUE(parse.result) << c.what;
    EXPECT_EQ(parse.association.applicationContext, "1.2.840.10008.3.1.1.1") << c.what;
    ASSERT_EQ(parse.association.contexts.size(), 1u) << c.what;
    EXPECT_EQ(parse.association.contexts[0].abstractSyntax,
              c.abstractSyntax.substr(0, c.abstractSyntax.find('\0')))
        << c.what;

    std::unique_ptr<MCNetData> accept =
        MCNetAAssociate().BuildAssociateAccept(parse.header, parse.association);
    ASSERT_TRUE(accept) << c.what;
    const Bytes bytes = ToBytes(*accept);
    const std::size_t resultItem = 74 + 25;  // after the fixed part and the application context item
    const std::string named = c.accepted.empty() ? implicit : c.accepted;
    Bytes expected = {0x21,
                      0x00,
                      0x00,
                      static_cast<std::uint8_t>(8 + named.size()),
                      0x01,
                      0x00,
                      static_cast<std::uint8_t>(c.accepted.empty() ? 4 : 0),
                      0x00,
                      0x40,
                      0x00,
                      0x00,
                      static_cast<std::uint8_t>(named.size())};
    expected.insert(expected.end(), named.begin(), named.end());
    EXPECT_EQ(Bytes(bytes.begin() + resultItem, bytes.begin() + resultItem + expected.size()), expected)
        << c.what;
  }
}

// Regression: a title of more than 16 characters was written as 16 blanks, so the peer saw an
// unnamed caller. A title that does not fit now gives no request at all.
TEST(MCNetAAssociate, NeverWritesAnAETitleThatDoesNotFitItsField) {
  MCNetAAssociate negotiator;
  std::unique_ptr<MCNetData> pdu = negotiator.BuildAssociateRequest("  RERAZ ", "ABCDEFGHIJKLMNOP", {});
  ASSERT_TRUE(pdu);
  const Bytes bytes = ToBytes(*pdu);
  EXPECT_EQ(std::string(bytes.begin() + 10, bytes.begin() + 26), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(std::string(bytes.begin() + 26, bytes.begin() + 42), "RERAZ" + std::string(11, ' '));

  for (const char* title : {"ABCDEFGHIJKLMNOPQ", "AB\\CD", "", "   ", "CT\t1", "M\xC3\x9CLLER"}) {
    EXPECT_FALSE(negotiator.BuildAssociateRequest(title, "WORKLIST", {})) << title;
    EXPECT_FALSE(negotiator.BuildAssociateRequest("RERAZ", title, {})) << title;
  }
}

TEST(MCNetAAssociate, ReadsTheRequestsOfDcmtk) {
  const struct {
    const char* fixture;
    const char* abstractSyntax;
    std::size_t transferSyntaxes;
  } peers[] = {{"echoscu-associate-rq.bin", "1.2.840.10008.1.1", 1},
               {"findscu-associate-rq.bin", "1.2.840.10008.5.1.4.31", 3}};
  for (const auto& peer : peers) {
    const Bytes request = ReadFixture(peer.fixture);
    ASSERT_FALSE(request.empty()) << peer.fixture;
    RequestParse parse = ParseRequest(request);
    ASSERT_TRUE(parse.result) << peer.fixture;
    EXPECT_EQ(parse.association.callingAETitle, "MODALITY1");
    EXPECT_EQ(parse.association.calledAETitle, "WORKLIST");
    EXPECT_EQ(parse.association.protocolVersion, 1);
    EXPECT_EQ(parse.association.applicationContext, "1.2.840.10008.3.1.1.1");
    EXPECT_EQ(parse.association.maxPduLength, 16384u);
    ASSERT_EQ(parse.association.contexts.size(), 1u);
    EXPECT_EQ(parse.association.contexts[0].id, 1);
    EXPECT_EQ(parse.association.contexts[0].abstractSyntax, peer.abstractSyntax);
    EXPECT_EQ(parse.association.contexts[0].transferSyntaxes.size(), peer.transferSyntaxes);
    EXPECT_TRUE(std::equal(parse.header.begin(), parse.header.end(), request.begin()));
  }
}

TEST(MCNetAAssociate, WaitsForARequestArrivingInChunks) {
  MCNetAAssociate negotiator;
  std::atomic<bool> stop{false};
  AssociateRequestHeader header{};
  Bytes received;
  const std::size_t cuts[] = {40, 200, kTypicalRequest.size()};
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    received.insert(received.end(), kTypicalRequest.begin() + from, kTypicalRequest.begin() + cut);
    from = cut;
    MCNetAssociationData association;
    std::uint32_t consumed = 0;
    const bool complete = negotiator.ParseAssociateRequest(received.data(), received.size(), stop, header,
                                                           association, consumed);
    EXPECT_EQ(complete, cut == kTypicalRequest.size());
    EXPECT_EQ(negotiator.needMore, complete ? 0 : 1);
    EXPECT_EQ(negotiator.typeMatched, 1);
  }
}

TEST(MCNetAAssociate, AsksForMoreBytesAtEveryTruncation) {
  for (const Bytes& request : {kTypicalRequest, ReadFixture("findscu-associate-rq.bin")}) {
    for (std::size_t length = 0; length < request.size(); ++length) {
      RequestParse parse = ParseRequest(Bytes(request.begin(), request.begin() + length));
      EXPECT_FALSE(parse.result);
      EXPECT_EQ(parse.needMore, 1) << length;
    }
  }
}

TEST(MCNetAAssociate, RefusesRequestsItCannotRead) {
  Bytes version2 = kTypicalRequest;
  version2[7] = 0x02;
  Bytes trailing = kTypicalRequest;
  trailing.insert(trailing.end(), {0x04, 0x00, 0x00});
  Bytes wrongFirstItem = kTypicalRequest;
  wrongFirstItem[74] = 0x20;
  Bytes overlong = kTypicalRequest;
  overlong[2] = 0x00;
  overlong[3] = 0x10;  // PDU length 1 MiB + 0x16c: refused before it is buffered
  const struct {
    const char* name;
    Bytes request;
  } refused[] = {
      {"protocol version 2", version2},
      {"bytes of another PDU after it", trailing},
      {"first item not application context", wrongFirstItem},
      {"longer than 1 MiB", overlong},
  };
  for (const auto& r : refused) {
    RequestParse parse = ParseRequest(r.request);
    EXPECT_FALSE(parse.result) << r.name;
    EXPECT_EQ(parse.needMore, 0) << r.name;
    EXPECT_EQ(parse.typeMatched, 1) << r.name;
  }

  Bytes version3 = kTypicalRequest;
  version3[7] = 0x03;
  EXPECT_TRUE(ParseRequest(version3).result);
  EXPECT_TRUE(ParseRequest(WithUserSubItem(kTypicalRequest, 0x54, {0x00, 0x01, '1', 0x01, 0x00})).result);
  EXPECT_TRUE(ParseRequest(WithUserSubItem(kTypicalRequest, 0x53, {0x00, 0x01, 0x00, 0x01})).result);
  // Sub-items this system does not negotiate are passed over, never a reason to refuse: user
  // identity (a user name, a positive answer asked for), common extended negotiation, and a type
  // of a later edition.
  const Bytes notNegotiated[] = {
      WithUserSubItem(kTypicalRequest, 0x58, {0x01, 0x01, 0x00, 0x02, 'M', 'E', 0x00, 0x00}),
      WithUserSubItem(kTypicalRequest, 0x57, {0x00, 0x03, '1', '.', '2', 0x00, 0x00, 0x00, 0x00}),
      WithUserSubItem(kTypicalRequest, 0x5F, {}),
  };
  for (const Bytes& request : notNegotiated) {
    const RequestParse parse = ParseRequest(request);
    EXPECT_TRUE(parse.result);
    EXPECT_EQ(parse.association.maxPduLength, 65534u);
    EXPECT_EQ(parse.association.contexts.size(), 3u);
  }

  RequestParse other = ParseRequest({kPduReleaseRequest, 0, 0, 0, 0, 4, 0, 0, 0, 0});
  EXPECT_FALSE(other.result);
  EXPECT_EQ(other.needMore, 0);
  EXPECT_EQ(other.typeMatched, 0);
}

// Lengths that disagree with the bytes must never be followed outside the buffer (the sanitizers
// watch); every byte of the request is set to values that inflate or shrink what it encodes.
TEST(MCNetAAssociate, SurvivesEveryCorruptedByte) {
  for (const Bytes& request : {kTypicalRequest, ReadFixture("echoscu-associate-rq.bin")}) {
    for (std::size_t offset = 0; offset < request.size(); ++offset) {
      for (std::uint8_t value : {0x00, 0x01, 0x7F, 0xFF}) {
        Bytes corrupted = request;
        corrupted[offset] = value;
        ParseRequest(corrupted);
        MCNetAAssociate negotiator;
        std::atomic<bool> stop{false};
        std::vector<PresentationContext> contexts;
        negotiator.ParseAssociateAccept(corrupted.data(), corrupted.size(), stop, contexts);
      }
    }
  }
}

TEST(MCNetAAssociate, StopsReadingContextsWhenInterrupted) {
  MCNetAAssociate negotiator;
  std::atomic<bool> stop{true};
  AssociateRequestHeader header{};
  MCNetAssociationData association;
  std::uint32_t consumed = 0;
  EXPECT_FALSE(negotiator.ParseAssociateRequest(kTypicalRequest.data(), kTypicalRequest.size(), stop, header,
                                                association, consumed));
  EXPECT_TRUE(association.contexts.empty());
}

struct AcceptParse {
  bool result = false;
  std::uint8_t needMore = 0;
  std::uint8_t typeMatched = 0;
  std::uint8_t rejected = 0;
  std::uint32_t maxPduLength = 0;
  std::vector<PresentationContext> contexts;
};

AcceptParse ParseAccept(const Bytes& bytes) {
  MCNetAAssociate negotiator;
  negotiator.maxPduLength = 1;
  std::atomic<bool> stop{false};
  AcceptParse parse;
  parse.contexts.push_back({});  // the parser empties the list first
  parse.result = negotiator.ParseAssociateAccept(bytes.data(), bytes.size(), stop, parse.contexts);
  parse.needMore = negotiator.needMore;
  parse.typeMatched = negotiator.typeMatched;
  parse.rejected = negotiator.rejected;
  parse.maxPduLength = negotiator.maxPduLength;
  return parse;
}

TEST(MCNetAAssociate, ReadsTheAcceptedContextsAndThePeersMaximumLength) {
  AcceptParse parse = ParseAccept(kTypicalAccept);
  ASSERT_TRUE(parse.result);
  EXPECT_EQ(parse.needMore, 0);
  EXPECT_EQ(parse.maxPduLength, 65534u);
  ASSERT_EQ(parse.contexts.size(), 3u);
  EXPECT_EQ(parse.contexts[2].id, 5);
  EXPECT_TRUE(parse.contexts[2].abstractSyntax.empty());
  EXPECT_EQ(parse.contexts[2].transferSyntaxes, std::vector<std::string>{"1.2.840.10008.1.2.4.50"});

  for (std::size_t length = 0; length < kTypicalAccept.size(); ++length) {
    AcceptParse prefix = ParseAccept(Bytes(kTypicalAccept.begin(), kTypicalAccept.begin() + length));
    EXPECT_FALSE(prefix.result);
    EXPECT_EQ(prefix.needMore, 1) << length;
    EXPECT_EQ(prefix.typeMatched, 1) << length;
  }
}

// Regression: an answer of another PDU type was read as an A-ASSOCIATE-AC, and one that could not
// be read, or had bytes behind it, asked for more bytes until the time-out. Now the AC is read by
// its own PDU length: what cannot be read is said at once, with the A-ABORT reason that fits, and
// what follows it is the next PDU's.
TEST(MCNetAAssociate, TellsRejectionMalformationAndTrailingBytesApart) {
  AcceptParse reject = ParseAccept({kPduAssociateReject, 0, 0, 0, 0, 4, 0, 1, 1, 1});
  EXPECT_FALSE(reject.result);
  EXPECT_EQ(reject.rejected, 1);
  EXPECT_EQ(reject.needMore, 0);

  const auto unreadable = [](const Bytes& bytes, std::uint8_t reason, const std::string& what) {
    MCNetAAssociate negotiator;
    std::atomic<bool> stop{false};
    std::vector<PresentationContext> contexts;
    EXPECT_FALSE(negotiator.ParseAssociateAccept(bytes.data(), bytes.size(), stop, contexts)) << what;
    EXPECT_EQ(negotiator.typeMatched, 0) << what;
    EXPECT_EQ(negotiator.needMore, 0) << what;
    EXPECT_EQ(negotiator.fault.reason, reason) << what;
    EXPECT_EQ(negotiator.fault.what, what);
  };
  Bytes otherType = kTypicalAccept;
  otherType[0] = 0x0A;
  unreadable(otherType, kAbortUnrecognizedPdu, "Unrecognized PDU type 0x0A");
  otherType[0] = kPduDataTransfer;
  unreadable(Bytes(otherType.begin(), otherType.begin() + 1), kAbortUnexpectedPdu,
             "Unexpected PDU type 0x04 (P-DATA-TF)");
  Bytes pastItsPdu = kTypicalAccept;
  pastItsPdu[pastItsPdu.size() - 61 + 3] = 0x3A;  // the user information item, one byte longer
  unreadable(pastItsPdu, kAbortInvalidPduParameterValue,
             "A-ASSOCIATE-AC item of type 0x50 whose length 58 runs past its PDU");
  Bytes leftOver = kTypicalAccept;
  leftOver.insert(leftOver.end(), {0, 0, 0});
  leftOver[5] += 3;
  unreadable(leftOver, kAbortInvalidPduParameterValue,
             "A-ASSOCIATE-AC with 3 bytes left over after its last item");

  // Passed over by its length, as dcmtk passes it over: an item of a type the AC does not define.
  Bytes unknownItem = kTypicalAccept;
  unknownItem[74 + 25] = 0x20;  // a proposal where a result item belongs
  AcceptParse passedOver = ParseAccept(unknownItem);
  EXPECT_TRUE(passedOver.result);
  EXPECT_EQ(passedOver.contexts.size(), 2u);

  Bytes trailing = kTypicalAccept;
  trailing.push_back(0x04);
  MCNetAAssociate negotiator;
  std::atomic<bool> stop{false};
  std::vector<PresentationContext> contexts;
  EXPECT_TRUE(negotiator.ParseAssociateAccept(trailing.data(), trailing.size(), stop, contexts));
  EXPECT_EQ(negotiator.acceptSize, kTypicalAccept.size());
}

// An answer without user information is read as dcmtk reads it, the peer taken to take PDUs of the
// default maximum length.
TEST(MCNetAAssociate, AnAcceptWithoutUserInformationHasTheDefaultMaximum) {
  Bytes noUserInformation(kTypicalAccept.begin(), kTypicalAccept.end() - 61);
  noUserInformation[5] = static_cast<std::uint8_t>(noUserInformation.size() - 6);
  const AcceptParse parse = ParseAccept(noUserInformation);
  ASSERT_TRUE(parse.result);
  EXPECT_EQ(parse.maxPduLength, kDefaultPeerMaxPduLength);
  EXPECT_EQ(parse.contexts.size(), 3u);
}

// An A-ASSOCIATE-AC of kTypicalAccept's fixed part and user information around these result items:
// {id, result, transfer syntax sub-item or none}.
struct ResultItem {
  std::uint8_t id;
  std::uint8_t result;
  std::optional<std::string> syntax;
};
Bytes AcceptOf(const std::vector<ResultItem>& items) {
  const auto append = [](Bytes& out, std::uint8_t type, const Bytes& value) {
    out.insert(out.end(), {type, 0, static_cast<std::uint8_t>(value.size() >> 8),
                           static_cast<std::uint8_t>(value.size() & 0xFF)});
    out.insert(out.end(), value.begin(), value.end());
  };
  Bytes body(kTypicalAccept.begin() + 6, kTypicalAccept.begin() + 74);
  append(body, 0x10, Bytes{'1', '.', '2'});
  for (const ResultItem& item : items) {
    Bytes value = {item.id, 0, item.result, 0};
    if (item.syntax) append(value, 0x40, Bytes(item.syntax->begin(), item.syntax->end()));
    append(body, 0x21, value);
  }
  append(body, 0x50, Bytes{0x51, 0, 0, 4, 0, 0, 0x40, 0});
  Bytes pdu = {kPduAssociateAccept,
               0,
               0,
               0,
               static_cast<std::uint8_t>(body.size() >> 8),
               static_cast<std::uint8_t>(body.size() & 0xFF)};
  pdu.insert(pdu.end(), body.begin(), body.end());
  return pdu;
}

// Regression: the result byte was never read, so a refused context was used like an accepted one,
// and a refused one without a transfer-syntax sub-item made the whole answer unreadable.
TEST(MCNetAAssociate, ReadsEachContextsResultWithOrWithoutATransferSyntax) {
  const std::string implicit = "1.2.840.10008.1.2";
  const AcceptParse parse = ParseAccept(AcceptOf({{1, 3, std::nullopt},
                                                  {3, 4, implicit},
                                                  {5, 0, implicit + '\0'},
                                                  {7, 0, implicit + ' '},
                                                  {9, 2, std::string()},
                                                  {11, 0, "1.2.840.10008.1.2.1"}}));
  ASSERT_TRUE(parse.result);
  ASSERT_EQ(parse.contexts.size(), 6u);
  const std::vector<std::pair<int, int>> results = {{1, 3}, {3, 4}, {5, 0}, {7, 0}, {9, 2}, {11, 0}};
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(parse.contexts[i].id, results[i].first) << i;
    EXPECT_EQ(parse.contexts[i].result, results[i].second) << i;
  }
  // What a refused context carries is not read; one byte of padding is no part of a UID.
  EXPECT_TRUE(parse.contexts[0].transferSyntaxes.empty());
  EXPECT_TRUE(parse.contexts[1].transferSyntaxes.empty());
  EXPECT_EQ(parse.contexts[2].transferSyntaxes, std::vector<std::string>{implicit});
  EXPECT_EQ(parse.contexts[3].transferSyntaxes, std::vector<std::string>{implicit});
  EXPECT_EQ(parse.contexts[5].transferSyntaxes, std::vector<std::string>{"1.2.840.10008.1.2.1"});
}

TEST(MCNetAAssociate, ReadsTheRejectionsResultSourceAndReason) {
  const Bytes reject = {kPduAssociateReject, 0, 0, 0, 0, 4, 0, 2, 3, 1};
  MCNetAAssociate negotiator;
  std::atomic<bool> stop{false};
  std::vector<PresentationContext> contexts;
  for (std::size_t length = 1; length < reject.size(); ++length) {
    EXPECT_FALSE(negotiator.ParseAssociateAccept(reject.data(), length, stop, contexts));
    EXPECT_EQ(negotiator.needMore, 1) << length;
  }
  EXPECT_FALSE(negotiator.ParseAssociateAccept(reject.data(), reject.size(), stop, contexts));
  EXPECT_EQ(negotiator.rejected, 1);
  EXPECT_EQ(negotiator.needMore, 0);
  EXPECT_EQ(negotiator.rejectResult, 2);
  EXPECT_EQ(negotiator.rejectSource, 3);
  EXPECT_EQ(negotiator.rejectReason, 1);
}

}  // namespace
