/*
 * Checks how messages are framed into P-DATA-TF PDUs and read back, and the fixed bytes of the
 * release and abort PDUs. Messages written by AppendPDataTF go through Reassemble, which reads
 * them with ReadPDataTF and joins the fragments. Byte sequences written out by hand pin the layout
 * as well, since a round trip alone would miss a mistake that writer and reader share.
 */
#include "net/UpperLayerPdu.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const MCNetData& data) { return Bytes(data.data, data.data + data.size); }

// The bytes count up from 7 and wrap after 255, so a lost or shifted fragment shows when messages
// are compared.
Bytes Message(std::size_t length) {
  Bytes message(length);
  std::iota(message.begin(), message.end(), std::uint8_t{7});
  return message;
}

struct Reassembled {
  Bytes message;
  std::size_t pdus = 0;
  std::uint32_t longestPduLength = 0;
  bool lastBitOnlyOnLast = true;
};

// Walks the stream one PDU at a time, expecting exactly one PDV in each, and records what the
// callers compare.
Reassembled Reassemble(const MCNetData& stream, std::uint8_t contextId, bool command) {
  Reassembled result;
  std::uint64_t position = 0;
  bool sawLast = false;
  while (position < stream.size) {
    std::vector<PresentationDataValue> pdvs;
    std::uint64_t pduSize = 0;
    EXPECT_EQ(ReadPDataTF(stream.data + position, stream.size - position, pdvs, pduSize),
              PduReadResult::Complete);
    // A size of 0 would leave the position where it is and the loop would never end.
    if (pduSize == 0) break;
    // The peer's maximum applies to the PDU length field, which does not count the PDU header.
    result.longestPduLength = std::max<std::uint32_t>(result.longestPduLength, pduSize - kPduHeaderSize);
    EXPECT_EQ(pdvs.size(), 1u);
    for (const PresentationDataValue& pdv : pdvs) {
      EXPECT_EQ(pdv.contextId, contextId);
      EXPECT_EQ(pdv.IsCommand(), command);
      // Here sawLast still describes the previous PDV, so anything that follows a last fragment
      // clears the flag.
      if (sawLast) result.lastBitOnlyOnLast = false;
      sawLast = pdv.IsLastFragment();
      result.message.insert(result.message.end(), pdv.fragment, pdv.fragment + pdv.fragmentLength);
    }
    position += pduSize;
    ++result.pdus;
  }
  // The stream must also end on a last fragment; an empty stream therefore yields false.
  result.lastBitOnlyOnLast = result.lastBitOnlyOnLast && sawLast;
  return result;
}

TEST(UpperLayerPdu, FramesAMessageAsOnePduWhenThePeerSetsNoLimit) {
  const Bytes message = Message(200 * 1024);
  MCNetData stream;
  ASSERT_TRUE(AppendPDataTF(stream, 3, kPdvDataSetLast, message.data(), message.size(), 0));
  ASSERT_EQ(stream.size, message.size() + 12);
  // The message is 204800 bytes (0x32000). The PDU length adds 6 for the PDV's item length,
  // context and control bytes, giving 0x32006; the item length adds only the last two, giving
  // 0x32002.
  const Bytes header = {0x04, 0x00, 0x00, 0x03, 0x20, 0x06, 0x00, 0x03, 0x20, 0x02, 0x03, 0x02};
  EXPECT_EQ(Bytes(stream.data, stream.data + 12), header);

  // An empty message still makes one PDU, whose PDV has item length 2 and no fragment, so the peer
  // sees the last-fragment bit.
  MCNetData empty;
  ASSERT_TRUE(AppendPDataTF(empty, 1, kPdvCommandLast, nullptr, 0, 16384));
  EXPECT_EQ(ToBytes(empty), (Bytes{0x04, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x02, 0x01, 0x03}));
}

TEST(UpperLayerPdu, SplitsAMessageToThePeersMaximumLength) {
  // Each PDU spends 6 bytes of the peer's maximum on its PDV header, so 16384 leaves 16378 for the
  // fragment: 100000 bytes take six full PDUs and a seventh with the remaining 1732.
  const struct {
    std::uint32_t peerMax;
    std::size_t messageLength;
    std::size_t pdus;
  } cases[] = {
      {16384, 16378, 1},                 // exactly one full PDU
      {16384, 16379, 2},                 // one byte over
      {16384, 3 * 16378, 3},             // an exact multiple leaves no empty fragment
      {16384, 100000, 7},    {7, 5, 5},  // one byte per fragment
      {6, 5000, 1},                      // no room for a fragment: treated as no limit
  };
  for (const auto& c : cases) {
    const Bytes message = Message(c.messageLength);
    for (bool command : {true, false}) {
      MCNetData stream;
      ASSERT_TRUE(AppendPDataTF(stream, 9, command ? kPdvCommandLast : kPdvDataSetLast, message.data(),
                                message.size(), c.peerMax));
      Reassembled result = Reassemble(stream, 9, command);
      EXPECT_EQ(result.message, message) << c.peerMax << " " << c.messageLength;
      EXPECT_EQ(result.pdus, c.pdus) << c.peerMax << " " << c.messageLength;
      EXPECT_TRUE(result.lastBitOnlyOnLast);
      // With a maximum of 6 the whole message goes out in one PDU of length 5006, so the bound
      // does not apply.
      if (c.peerMax > 6) {
        EXPECT_LE(result.longestPduLength, c.peerMax);
      }
    }
  }
}

TEST(UpperLayerPdu, ReadsEveryPdvOfAPdu) {
  const Bytes pdu = {0x04, 0x00, 0x00, 0x00, 0x00, 0x0F,              // 15 bytes of PDVs
                     0x00, 0x00, 0x00, 0x04, 0x01, 0x01, 0xAA, 0xBB,  // command, not last
                     0x00, 0x00, 0x00, 0x03, 0x01, 0x03, 0xCC,        // command, last
                     0x04, 0x00};                                     // next PDU begins
  std::vector<PresentationDataValue> pdvs;
  std::uint64_t pduSize = 0;
  ASSERT_EQ(ReadPDataTF(pdu.data(), pdu.size(), pdvs, pduSize), PduReadResult::Complete);
  // The 6-byte header and 15 bytes of PDVs; the two bytes of the next PDU must not be counted.
  EXPECT_EQ(pduSize, 21u);
  ASSERT_EQ(pdvs.size(), 2u);
  EXPECT_FALSE(pdvs[0].IsLastFragment());
  EXPECT_EQ(Bytes(pdvs[0].fragment, pdvs[0].fragment + pdvs[0].fragmentLength), (Bytes{0xAA, 0xBB}));
  EXPECT_TRUE(pdvs[1].IsLastFragment());
  EXPECT_EQ(pdvs[1].fragmentLength, 1u);

  // Every shorter prefix, even one cut inside a PDV header, must ask for more bytes, since a
  // receive may stop anywhere.
  for (std::size_t length = 0; length < 21; ++length)
    EXPECT_EQ(ReadPDataTF(pdu.data(), length, pdvs, pduSize),
              length == 0 || pdu[0] == 0x04 ? PduReadResult::NeedMore : PduReadResult::Malformed)
        << length;
}

TEST(UpperLayerPdu, RefusesMalformedPdvsWithTheAbortReasonThatFits) {
  // Each PDU is as long as its header announces, so waiting for more bytes cannot help. An item
  // length below 2 has no room for context and control, and 0xFFFFFFFF plus its own 4 bytes would
  // wrap to 3 in 32 bits. After a 7-byte PDV, 2 bytes left over are too few for an item length,
  // while 4 can be read as one and fail by value; hence the different reasons.
  const struct {
    const char* name;
    Bytes pdu;
    std::uint8_t reason;
  } malformed[] = {
      {"another PDU type", {0x05, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}, kAbortUnexpectedPdu},
      {"no PDV", {0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, kAbortInvalidPduParameterValue},
      {"PDV length 0",
       {0x04, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03},
       kAbortInvalidPduParameterValue},
      {"PDV length 1",
       {0x04, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03},
       kAbortInvalidPduParameterValue},
      {"PDV past its PDU",
       {0x04, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x03, 0x01, 0x03, 0xAA},
       kAbortInvalidPduParameterValue},
      {"PDV of 4 GB",
       {0x04, 0x00, 0x00, 0x00, 0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x03},
       kAbortInvalidPduParameterValue},
      {"cut-off PDV header",
       {0x04, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x03, 0x01, 0x03, 0xAA, 0x00, 0x00},
       kAbortUnrecognizedPduParameter},
      {"4 bytes after the last PDV, an item length and nothing it counts",
       {0x04, 0x00, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x03, 0x01, 0x03, 0xAA, 0x00, 0x00, 0x00, 0x02},
       kAbortInvalidPduParameterValue},
  };
  for (const auto& m : malformed) {
    std::vector<PresentationDataValue> pdvs;
    std::uint64_t pduSize = 0;
    PduFault fault;
    EXPECT_EQ(ReadPDataTF(m.pdu.data(), m.pdu.size(), pdvs, pduSize, &fault), PduReadResult::Malformed)
        << m.name;
    EXPECT_EQ(fault.reason, m.reason) << m.name;
    EXPECT_FALSE(fault.what.empty()) << m.name;
  }
}

TEST(UpperLayerPdu, BuildsTheReleaseAndAbortPdus) {
  EXPECT_EQ(ToBytes(*BuildReleaseRequest()), (Bytes{0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
  EXPECT_EQ(ToBytes(*BuildReleaseResponse()), (Bytes{0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
  // The last two bytes are the source and the reason, in that order.
  EXPECT_EQ(ToBytes(*BuildAbort(kAbortSourceServiceProvider, kAbortUnexpectedPduParameter)),
            (Bytes{0x07, 0, 0, 0, 0, 4, 0, 0, 2, 5}));
}

}  // namespace
