// The message assembler on wire bytes: PDVs joined by context and control header, messages across
// PDUs and several in one PDU, release and abort at any time, malformed framing with the A-ABORT
// reason of each fault, PDVs of contexts not accepted, and the limit.
// Every case is fed whole, then one byte at a time: how the bytes arrive changes nothing.
#include "net/DimseMessageAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/ConnectionLimits.h"
#include "net/RequestBudgetShare.h"
#include "tests/support/DataSetTestHelpers.h"
#include "tests/support/ScopedSetting.h"

namespace {

std::string HexOf(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

// What the assembler yields, one line a part, until it needs more or fails. A command whose
// first byte is 0xC0 announces no data set (the caller's decision, here by a convention of the
// fixtures), every other one a data set.
std::vector<std::string> Drain(DimseMessageAssembler& assembler) {
  std::vector<std::string> parts;
  for (;;) {
    switch (assembler.ReadNext()) {
      case MessageReadResult::NeedMore:
        return parts;
      case MessageReadResult::CommandComplete:
        parts.push_back("command " + std::to_string(assembler.ContextId()) + "/" +
                        std::to_string(assembler.CommandFragments()) + " " + HexOf(assembler.Command()));
        if (!assembler.Command().empty() && assembler.Command()[0] == 0xC0) assembler.EndMessage();
        break;
      case MessageReadResult::DataSetComplete:
        parts.push_back("data set " + HexOf(assembler.DataSet()));
        break;
      case MessageReadResult::OtherPdu:
        parts.push_back("other PDU " + std::to_string(assembler.OtherPduType()) +
                        (assembler.CutMessageShort() ? " cutting a message short" : ""));
        break;
      case MessageReadResult::Malformed:
        // With the A-ABORT reason that fits.
        parts.push_back("malformed " + std::to_string(assembler.Fault().reason));
        return parts;
      case MessageReadResult::TooLarge:
        parts.push_back("too large");
        return parts;
      case MessageReadResult::OverBudget:
        parts.push_back("over budget");
        return parts;
      case MessageReadResult::MadeWay:
        parts.push_back("made way");
        return parts;
    }
  }
}

// Feeds `bytes` in pieces of `piece` bytes (0: all at once), draining after each.
std::vector<std::string> Assemble(const Bytes& bytes, std::size_t piece, std::uint64_t limit,
                                  const std::vector<std::uint8_t>* accepted = nullptr) {
  DimseMessageAssembler assembler(limit);
  if (accepted != nullptr) assembler.AcceptContexts(*accepted);
  std::vector<std::string> parts;
  const std::size_t step = piece == 0 ? std::max<std::size_t>(bytes.size(), 1) : piece;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::size_t count = std::min(step, bytes.size() - at);
    if (!assembler.Feed(bytes.data() + at, count)) {
      parts.push_back("feed refused");
      return parts;
    }
    for (const std::string& part : Drain(assembler)) parts.push_back(part);
    if (!parts.empty() && (parts.back().starts_with("malformed") || parts.back() == "too large"))
      return parts;
  }
  if (assembler.AllRead()) parts.push_back("all read");
  return parts;
}

TEST(DimseMessageAssembler, AssemblesMessagesFromWireBytes) {
  const struct {
    const char* name;
    const char* wire;
    std::vector<std::string> parts;
    std::uint64_t limit = DimseMessageAssembler::kNoLimit;
  } cases[] = {
      {"one PDV, a command alone", "04 00 00000008  00000004 01 03 C001", {"command 1/1 C001", "all read"}},
      {"command then data set in one PDU",
       "04 00 00000011  00000004 03 03 C101  00000005 03 02 D1D2D3",
       {"command 3/1 C101", "data set D1D2D3", "all read"}},
      {"fragments across PDUs",
       "04 00 00000007  00000003 01 01 C1  04 00 00000008  00000004 01 03 C2C3"
       "04 00 00000007  00000003 01 00 D1  04 00 00000007  00000003 01 02 D2",
       {"command 1/2 C1C2C3", "data set D1D2", "all read"}},
      {"empty data set",
       "04 00 0000000E  00000004 01 03 C101  00000002 01 02",
       {"command 1/1 C101", "data set ", "all read"}},
      {"two messages in one PDU, then release and abort",
       "04 00 00000010  00000004 01 03 C001  00000004 05 03 C002"
       "05 00 00000004 00000000  07 00 00000004 00000000",
       {"command 1/1 C001", "command 5/1 C002", "other PDU 5", "other PDU 7", "all read"}},
      {"missing last bit: the command stays open", "04 00 00000008  00000004 01 01 C001", {"all read"}},
      {"missing last bit: the data set stays open",
       "04 00 00000008  00000004 01 03 C101  04 00 00000007  00000003 01 00 D1",
       {"command 1/1 C101", "all read"}},
      {"a PDU not yet whole", "04 00 00000008  00000004 01 03", {}},
      // The faults, each with the A-ABORT reason that fits (PS3.8 9.3.8): 5 unexpected parameter,
      // 6 invalid parameter value, 4 unrecognized parameter, 1 unrecognized PDU.
      {"data set of another context",
       "04 00 00000010  00000004 01 03 C101  00000004 03 02 D1D2",
       {"command 1/1 C101", "malformed 5"}},
      {"command fragment of another context",
       "04 00 00000010  00000004 01 01 C1C1  00000004 03 03 C2C2",
       {"malformed 5"}},
      {"data set before its command", "04 00 00000008  00000004 01 02 D1D2", {"malformed 5"}},
      {"data set before the command's last fragment",
       "04 00 00000010  00000004 01 01 C1C1  00000004 01 02 D1D2",
       {"malformed 5"}},
      {"a command where the data set is due",
       "04 00 00000010  00000004 01 03 C101  00000004 01 03 C102",
       {"command 1/1 C101", "malformed 5"}},
      {"a data set after a command that announced none",
       "04 00 00000010  00000004 01 03 C001  00000004 01 02 D1D2",
       {"command 1/1 C001", "malformed 5"}},
      {"PDV length 0", "04 00 00000006  00000000 01 03", {"malformed 6"}},
      {"PDV length 1", "04 00 00000006  00000001 01 03", {"malformed 6"}},
      {"PDV past its PDU", "04 00 00000006  00000004 01 03 C001", {"malformed 6"}},
      {"P-DATA-TF without PDVs", "04 00 00000000", {"malformed 6"}},
      {"PDU shorter than a PDV header", "04 00 00000004  00000002 01 03", {"malformed 6"}},
      {"3 bytes after the last PDV", "04 00 0000000B  00000004 01 03 C001 000000", {"malformed 4"}},
      {"a PDU of unknown type, refused at its first byte", "09 00 00000004", {"malformed 1"}},
      {"a byte of no PDU after a message",
       "04 00 00000008  00000004 01 03 C001 FF",
       {"command 1/1 C001", "malformed 1"}},
      // A release or an abort may come at any time; the message it interrupts ends unread.
      {"release inside a message",
       "04 00 00000008  00000004 01 03 C101  05 00 00000004 00000000",
       {"command 1/1 C101", "other PDU 5 cutting a message short", "all read"}},
      {"abort inside a command",
       "04 00 00000008  00000004 01 01 C101  07 00 00000004 00000200  04 00 00000008  00000004 01 03 C001",
       {"other PDU 7 cutting a message short", "command 1/1 C001", "all read"}},
      {"another association PDU is the caller's to judge",
       "01 00 00000002 0000",
       {"other PDU 1", "all read"}},
      {"limit: a PDU announcing more is refused before it arrives",
       "04 00 00000100  00000004",
       {"too large"},
       64},
  };
  for (const auto& c : cases) {
    const Bytes wire = Hex(c.wire);
    EXPECT_EQ(Assemble(wire, 0, c.limit), c.parts) << c.name;
    EXPECT_EQ(Assemble(wire, 1, c.limit), c.parts) << c.name << ", byte by byte";
  }
}

// A PDV names a context the association accepted, in any part of a message.
TEST(DimseMessageAssembler, APdvOfAContextNotAcceptedIsMalformed) {
  const std::vector<std::uint8_t> accepted = {1, 5};
  const struct {
    const char* name;
    const char* wire;
    std::vector<std::string> parts;
  } cases[] = {
      {"accepted ones",
       "04 00 00000010  00000004 01 03 C001  00000004 05 03 C002",
       {"command 1/1 C001", "command 5/1 C002", "all read"}},
      {"never accepted", "04 00 00000008  00000004 03 03 C001", {"malformed 6"}},
      {"within a message of an accepted one",
       "04 00 00000010  00000004 01 03 C101  00000004 09 02 D1D2",
       {"command 1/1 C101", "malformed 6"}},
  };
  for (const auto& c : cases) {
    const Bytes wire = Hex(c.wire);
    EXPECT_EQ(Assemble(wire, 0, DimseMessageAssembler::kNoLimit, &accepted), c.parts) << c.name;
    EXPECT_EQ(Assemble(wire, 1, DimseMessageAssembler::kNoLimit, &accepted), c.parts)
        << c.name << ", byte by byte";
  }
}

TEST(DimseMessageAssembler, FailuresAreFinal) {
  DimseMessageAssembler assembler;
  const Bytes malformed = Hex("04 00 00000008  00000004 01 02 D1D2");
  ASSERT_TRUE(assembler.Feed(malformed.data(), malformed.size()));
  EXPECT_EQ(assembler.ReadNext(), MessageReadResult::Malformed);
  const Bytes good = Hex("04 00 00000008  00000004 01 03 C001");
  EXPECT_FALSE(assembler.Feed(good.data(), good.size()));
  EXPECT_EQ(assembler.ReadNext(), MessageReadResult::Malformed);
}

TEST(DimseMessageAssembler, TheLimitBoundsEachMessageWithWhatIsHeldUnread) {
  // Three messages of one 14-byte PDU each, then one of three such PDUs.
  const Bytes small =
      Hex("04 00 00000008  00000004 01 03 C001  04 00 00000008  00000004 01 03 C002"
          "04 00 00000008  00000004 01 03 C003");
  const Bytes large =
      Hex("04 00 00000008  00000004 01 03 C101  04 00 00000008  00000004 01 00 D1D2"
          "04 00 00000008  00000004 01 02 D3D4");
  const std::vector<std::string> all = {"command 1/1 C001", "command 1/1 C002", "command 1/1 C003",
                                        "all read"};
  EXPECT_EQ(Assemble(small, 14, 14), all);
  // Held unread at once, they are more than one message may take.
  EXPECT_EQ(Assemble(small, 0, 14), std::vector<std::string>{"feed refused"});
  EXPECT_EQ(Assemble(large, 14, 42),
            (std::vector<std::string>{"command 1/1 C101", "data set D1D2D3D4", "all read"}));
  // Refused at the header of the PDU that would take it past the limit, before its body arrives.
  EXPECT_EQ(Assemble(large, 1, 41), (std::vector<std::string>{"command 1/1 C101", "too large"}));
}

// Regression: the assembler erased the bytes read from the front of its buffer for every PDU, so a
// message in many small PDUs (a peer's choice, or a long series of C-FIND responses read in one go)
// moved the square of its size. The bytes moved must stay within the bytes fed, however they come.
TEST(DimseMessageAssembler, AMessageOfManySmallPdusIsReadInLinearWork) {
  constexpr int kFragments = 20000;
  Bytes wire = Hex("04 00 00000008  00000004 01 03 C101");
  Bytes expected;
  for (int i = 0; i < kFragments; ++i) {
    const std::uint8_t control = i + 1 == kFragments ? 0x02 : 0x00;
    const std::uint8_t a = static_cast<std::uint8_t>(i);
    const std::uint8_t b = static_cast<std::uint8_t>(i >> 8);
    const Bytes pdu = {0x04, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x01, control, a, b};
    wire.insert(wire.end(), pdu.begin(), pdu.end());
    expected.push_back(a);
    expected.push_back(b);
  }
  for (const std::size_t piece : {wire.size(), std::size_t{16384}, std::size_t{7}}) {
    DimseMessageAssembler assembler;
    std::vector<MessageReadResult> results;
    for (std::size_t at = 0; at < wire.size(); at += piece) {
      ASSERT_TRUE(assembler.Feed(wire.data() + at, std::min(piece, wire.size() - at)));
      for (MessageReadResult result; (result = assembler.ReadNext()) != MessageReadResult::NeedMore;)
        results.push_back(result);
    }
    EXPECT_EQ(results, (std::vector<MessageReadResult>{MessageReadResult::CommandComplete,
                                                       MessageReadResult::DataSetComplete}))
        << "pieces of " << piece;
    EXPECT_EQ(assembler.DataSet(), expected) << "pieces of " << piece;
    EXPECT_TRUE(assembler.AllRead());
    EXPECT_LE(assembler.BytesMoved(), wire.size()) << "pieces of " << piece;
  }
}

// A P-DATA-TF of one PDV of context 1 holding `fragment`.
Bytes DataPdu(std::uint8_t control, const Bytes& fragment) {
  const std::uint32_t pdv = static_cast<std::uint32_t>(fragment.size()) + 2;
  const std::uint32_t pdu = pdv + 4;
  Bytes wire = {0x04, 0x00};
  for (int shift = 24; shift >= 0; shift -= 8) wire.push_back(static_cast<std::uint8_t>(pdu >> shift));
  for (int shift = 24; shift >= 0; shift -= 8) wire.push_back(static_cast<std::uint8_t>(pdv >> shift));
  wire.push_back(0x01);
  wire.push_back(control);
  wire.insert(wire.end(), fragment.begin(), fragment.end());
  return wire;
}

// Regression: a message's parts were given back with `part = {}`, which keeps a vector's capacity,
// and the receive buffer was kept for the next PDU: after a 63 KiB data set the assembler held
// 127 KiB of the requests' budget until its next message, however long its peer stayed quiet.
// Once a message is taken nothing is held, whatever its size and however its PDUs came; bytes of
// the next message that came with it are the next message's.
TEST(DimseMessageAssembler, AReleasedMessageHoldsNothingWhateverItsBuffersSize) {
  const struct {
    const char* what;
    std::size_t dataSetBytes;
    std::size_t bytesPerPdu;
  } cases[] = {
      {"a small data set", 100, 100},
      {"a data set of 63 KiB in one PDU", 63 * 1024, 63 * 1024},
      {"a data set of 200 KiB in PDUs of 60 KB", 200 * 1024, 60000},
  };
  const Bytes command = Hex("04 00 00000008  00000004 01 03 C101");
  const Bytes echo = Hex("04 00 00000008  00000004 01 03 C002");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes wire = command;
    for (std::size_t at = 0; at < c.dataSetBytes; at += c.bytesPerPdu) {
      const std::size_t count = std::min(c.bytesPerPdu, c.dataSetBytes - at);
      const Bytes pdu = DataPdu(at + count == c.dataSetBytes ? 0x02 : 0x00, Bytes(count, 0x5A));
      wire.insert(wire.end(), pdu.begin(), pdu.end());
    }
    for (const bool nextFollows : {false, true}) {
      const std::uint64_t before = UnfinishedRequestBytes();
      DimseMessageAssembler assembler;
      assembler.ShareRequestBudget(in_addr{});
      Bytes fed = wire;
      if (nextFollows) fed.insert(fed.end(), echo.begin(), echo.end());
      std::vector<MessageReadResult> results;
      for (std::size_t at = 0; at < fed.size(); at += 16384) {
        ASSERT_TRUE(assembler.Feed(fed.data() + at, std::min<std::size_t>(16384, fed.size() - at)));
        for (MessageReadResult result;
             results.size() < 2 && (result = assembler.ReadNext()) != MessageReadResult::NeedMore;)
          results.push_back(result);
      }
      ASSERT_EQ(results, (std::vector<MessageReadResult>{MessageReadResult::CommandComplete,
                                                         MessageReadResult::DataSetComplete}));
      EXPECT_EQ(assembler.DataSet().size(), c.dataSetBytes);
      assembler.ReleaseMessage();
      if (!nextFollows) {
        EXPECT_EQ(assembler.HeldBytes(), 0u);
        EXPECT_EQ(UnfinishedRequestBytes(), before);
        continue;
      }
      // The next message's bytes are held, and charged, until it too is taken.
      EXPECT_GT(UnfinishedRequestBytes(), before);
      EXPECT_EQ(assembler.ReadNext(), MessageReadResult::CommandComplete);
      assembler.EndMessage();
      assembler.ReleaseMessage();
      EXPECT_EQ(assembler.HeldBytes(), 0u);
      EXPECT_EQ(UnfinishedRequestBytes(), before);
    }
  }
}

// A message that the budget cuts short for another address's ends: its reader, woken, reads
// MadeWay, which gives its share back, and the other address's bytes fit; later reads say the same,
// even once what it held is gone.
TEST(DimseMessageAssembler, AMessageCutShortForAnotherAddressesEndsAndGivesItsShareBack) {
  const ScopedSetting budget(g_UnfinishedRequestBudgetBytes, std::uint64_t{1024} * 1024);
  std::promise<void> woken;
  DimseMessageAssembler cut;
  in_addr stranger{};
  stranger.s_addr = 3;
  cut.ShareRequestBudget(stranger, [&woken] { woken.set_value(); });
  // A command, then a data set PDU begun: 700,000 of the 900,000 bytes it announces.
  Bytes wire = Hex("04 00 00000008  00000004 01 03 C101");
  const Bytes header = Hex("04 00 000DBBA6  000DBBA2 01 02");
  wire.insert(wire.end(), header.begin(), header.end());
  wire.resize(700'000, 0x5A);
  ASSERT_TRUE(cut.Feed(wire.data(), wire.size()));
  ASSERT_EQ(cut.ReadNext(), MessageReadResult::CommandComplete);
  ASSERT_EQ(cut.ReadNext(), MessageReadResult::NeedMore);

  std::thread reader([&] {
    woken.get_future().wait();
    EXPECT_TRUE(cut.BudgetCut());
    EXPECT_EQ(cut.ReadNext(), MessageReadResult::MadeWay);
    EXPECT_EQ(cut.HeldBytes(), 0u);
  });
  DimseMessageAssembler asking;
  in_addr fresh{};
  fresh.s_addr = 4;
  asking.ShareRequestBudget(fresh);
  const Bytes more(400'000, 0x04);
  EXPECT_TRUE(asking.Feed(more.data(), more.size()));
  reader.join();
  EXPECT_EQ(cut.ReadNext(), MessageReadResult::MadeWay);
  EXPECT_EQ(UnfinishedRequestBytes(), asking.HeldBytes());
}

}  // namespace
