// Many orders on one kept MLLP connection, against the real HL7 listener: read, applied and
// answered in the order sent, each answer the one a connection of its own would get; the cases that
// close a connection still close it, after what came before was applied and answered; quiet
// connections are closed, and cost no thread while they wait.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "net/hl7/HL7Connection.h"
#include "net/hl7/HL7KeptConnections.h"
#include "net/hl7/Mllp.h"
#include "tests/support/CaseNames.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/MllpPeer.h"
#include "worklist/HL7Message.h"

namespace {

using namespace std::chrono_literals;

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The acceptance a connection of its own gets for order n, byte for byte.
std::string Acceptance(int n) {
  const std::string text = HL7IntakeFixture::OrderText(HL7IntakeFixture::Order(n), "NW", "AL");
  return MllpFrame(ConvertMessageToCharset(HL7Message(text).ack, DefaultCharset()));
}

std::string FramedOrder(int n, const std::string& acknowledgement = "AL") {
  return MllpFrame(HL7IntakeFixture::OrderBytes(HL7IntakeFixture::Order(n), "NW", acknowledgement));
}

// The order cut before its PID and its OBR segment: three TCP segments.
std::vector<std::string> InThreePieces(const std::string& framed) {
  const std::size_t first = framed.find("\rPID") + 1;
  const std::size_t second = framed.find("\rOBR") + 1;
  return {framed.substr(0, first), framed.substr(first, second - first), framed.substr(second)};
}

// What the peer sends at once, in pieces 100 ms apart, and the orders whose acceptances it then
// reads, in that order.
struct Step {
  std::vector<std::string> pieces;
  std::vector<int> answered;
};

struct KeptCase {
  const char* what;
  std::vector<Step> steps;
  // The peer closes its sending side after the last step.
  bool peerStopsSending;
  // The server closes the connection after the last step; else it still serves the next order.
  bool closes;
  std::size_t rows;
  std::size_t messageFiles;
};
void PrintTo(const KeptCase& test, std::ostream* out) { *out << test.what; }

// Built when the tests are listed, not at static initialisation: the orders need the character sets.
std::vector<KeptCase> KeptCases() {
  const std::string withoutEndBlock = "\x0b" + HL7IntakeFixture::OrderBytes(HL7IntakeFixture::Order(2));
  const std::string emptyItem = MllpFrame("MSH|^~\\&|HIS|H|RIS|R|20261215||ORM^O01|9|P|2.3.1||||AL\r");
  return {
      {"three orders one after another",
       {{{FramedOrder(1)}, {1}}, {{FramedOrder(2)}, {2}}, {{FramedOrder(3)}, {3}}},
       false,
       false,
       3,
       3},
      {"two orders in one segment", {{{FramedOrder(1) + FramedOrder(2)}, {1, 2}}}, false, false, 2, 2},
      {"the second order begins in the segment of the first",
       {{{FramedOrder(1) + FramedOrder(2).substr(0, 20), FramedOrder(2).substr(20)}, {1, 2}}},
       false,
       false,
       2,
       2},
      {"the third order in three segments, then a fourth",
       {{{FramedOrder(1)}, {1}},
        {{FramedOrder(2)}, {2}},
        {InThreePieces(FramedOrder(3)), {3}},
        {{FramedOrder(4)}, {4}}},
       false,
       false,
       4,
       4},
      {"acknowledgements off, both applied",
       {{{FramedOrder(1, ""), FramedOrder(2, "")}, {}}},
       false,
       false,
       2,
       2},
      {"a good order, then a frame without its end block",
       {{{FramedOrder(1)}, {1}}, {{withoutEndBlock}, {}}},
       true,
       true,
       1,
       2},
      {"a good order, then a text without MSH",
       {{{FramedOrder(1)}, {1}}, {{MllpFrame("PID|1||X||Doe^John\r")}, {}}},
       false,
       true,
       1,
       2},
      {"a good order, then an empty item", {{{FramedOrder(1)}, {1}}, {{emptyItem}, {}}}, false, true, 1, 2},
  };
}

class HL7KeptConnectionTest : public HL7ServerFixture, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(HL7KeptConnectionTest, OrdersOnOneConnection) {
  const KeptCase& test = GetParam();
  MllpPeer peer(port_);
  ASSERT_TRUE(peer.Connected());
  for (const Step& step : test.steps) {
    for (std::size_t i = 0; i < step.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(100ms);
      ASSERT_TRUE(peer.Send(step.pieces[i]));
    }
    for (const int n : step.answered) EXPECT_EQ(peer.Answer(), Acceptance(n)) << "order " << n;
  }
  if (test.peerStopsSending) peer.CloseSending();
  std::size_t rows = test.rows;
  std::size_t files = test.messageFiles;
  if (test.closes) {
    EXPECT_TRUE(peer.ClosedByServer());
  } else {
    // Still open and serving: one more order, answered once every order before it was applied.
    ASSERT_TRUE(peer.Send(FramedOrder(9)));
    EXPECT_EQ(peer.Answer(), Acceptance(9));
    ++rows;
    ++files;
  }
  EXPECT_EQ(Rows().size(), rows);
  EXPECT_EQ(MessageFiles().size(), files) << "one raw file per message, not per connection";
}

INSTANTIATE_TEST_SUITE_P(Cases, HL7KeptConnectionTest, ::testing::ValuesIn(KeptCases()), NameByWhat());

class HL7QuietConnectionTest : public HL7ServerFixture {};

TEST_F(HL7QuietConnectionTest, QuietConnectionIsClosedAfterTheIdleTime) {
  const ScopedSetting<std::atomic<int>> idle(g_HL7IdleTimeoutMs, 300);
  MllpPeer peer(port_);
  ASSERT_TRUE(peer.Send(FramedOrder(1)));
  EXPECT_EQ(peer.Answer(), Acceptance(1));
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_TRUE(peer.ClosedByServer());
  EXPECT_GE(std::chrono::steady_clock::now() - answered, 250ms);
  EXPECT_TRUE(WaitUntil([] { return HL7KeptConnections::Open() == 0; }));
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(HL7QuietConnectionTest, PeerThatClosesIsSeenAtOnce) {
  {
    MllpPeer peer(port_);
    ASSERT_TRUE(peer.Send(FramedOrder(1)));
    EXPECT_EQ(peer.Answer(), Acceptance(1));
    EXPECT_EQ(HL7KeptConnections::Open(), 1);
  }
  // Long before the idle time of a minute.
  EXPECT_TRUE(WaitUntil([] { return HL7KeptConnections::Open() == 0; }, 5s));
}

// Regression: a thread per kept connection made quiet senders cost a thread each.
TEST_F(HL7QuietConnectionTest, QuietConnectionsHoldNoThreadAndDoNotHoldBackANewSender) {
  constexpr int kQuiet = 200;
  std::vector<std::unique_ptr<MllpPeer>> quiet;
  for (int n = 1; n <= kQuiet; ++n) {
    quiet.push_back(std::make_unique<MllpPeer>(port_));
    ASSERT_TRUE(quiet.back()->Send(FramedOrder(n)));
  }
  for (int n = 1; n <= kQuiet; ++n) ASSERT_EQ(quiet[n - 1]->Answer(), Acceptance(n));
  EXPECT_TRUE(WaitUntil([] { return RunningConnectionThreads() == 0; }));
  EXPECT_EQ(HL7KeptConnections::Open(), kQuiet);

  MllpPeer sender(port_);
  ASSERT_TRUE(sender.Send(FramedOrder(kQuiet + 1)));
  EXPECT_EQ(sender.Answer(), Acceptance(kQuiet + 1));
  EXPECT_EQ(Rows().size(), static_cast<std::size_t>(kQuiet + 1));
}

}  // namespace
