// Many orders on one kept MLLP connection, against the real HL7 listener: read, applied and
// answered in the order sent, each answer the one a connection of its own would get; the cases that
// close a connection still close it, after what came before was applied and answered; quiet
// connections are closed, and cost no thread while they wait.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/hl7/HL7Connection.h"
#include "net/hl7/HL7KeptConnections.h"
#include "net/hl7/Mllp.h"
#include "tests/support/CaseNames.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/WaitForState.h"
#include "worklist/HL7Message.h"

namespace {

using namespace std::chrono_literals;

// The acceptance a connection of its own gets for order n, byte for byte.
std::string Acceptance(int n) {
  const std::string text = HL7IntakeFixture::OrderText(HL7IntakeFixture::Order(n), "NW", "AL");
  return MllpFrame(ConvertMessageToCharset(HL7Message(text).Acknowledgement(HL7AcknowledgementCode::Accept),
                                           DefaultCharset()));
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
  // Then the peer says nothing for longer than the receive time-out, as a sender does between orders.
  bool thenQuiet = false;
  // The refusal it reads behind the acceptances, byte for byte; empty for none.
  std::string refusal = {};
};

struct KeptCase {
  const char* what;
  std::vector<Step> steps;
  // The peer closes its sending side after the last step.
  bool peerStopsSending;
  // The server closes the connection after the last step; else it still serves the next order.
  bool closes;
  // The orders that have a row.
  std::vector<int> stored;
  std::size_t messageFiles;
  // The receive time-out is short (kShortReceiveTimeout), so that a quiet pause, or a frame that
  // never ends, outlasts it soon. Only for cases that send no frame in pieces.
  bool shortReceiveTimeout = false;
};
void PrintTo(const KeptCase& test, std::ostream* out) { *out << test.what; }

constexpr auto kShortReceiveTimeout = 300ms;

// Built when the tests are listed, not at static initialisation: the orders need the character sets.
std::vector<KeptCase> KeptCases() {
  const auto unended = [](int n) {
    return "\x0b" + HL7IntakeFixture::OrderBytes(HL7IntakeFixture::Order(n));
  };
  // Refused, and answered as HL7's original mode answers every message (neither MSH-15 nor MSH-16
  // names a type): the connection serves on.
  const std::string emptyItem = MllpFrame("MSH|^~\\&|HIS|H|RIS|R|20261215||ORM^O01|9|P|2.3.1\r");
  const std::string first = FramedOrder(1);
  const auto unstarted = [](int n) { return FramedOrder(n).substr(1); };
  return {
      {"three orders one after another",
       {{{FramedOrder(1)}, {1}}, {{FramedOrder(2)}, {2}}, {{FramedOrder(3)}, {3}}},
       false,
       false,
       {1, 2, 3},
       3},
      {"two orders in one segment", {{{FramedOrder(1) + FramedOrder(2)}, {1, 2}}}, false, false, {1, 2}, 2},
      // Regression: behind the first, a sender's orders without their start byte were dropped as bytes
      // between frames, unanswered and without a raw file.
      {"orders without their start byte, one after another, the last behind a CR LF",
       {{{unstarted(1)}, {1}}, {{unstarted(2)}, {2}}, {{"\r\n" + unstarted(3)}, {3}}},
       false,
       false,
       {1, 2, 3},
       3},
      {"two orders without their start byte in one segment, the second's header cut",
       {{{unstarted(1) + unstarted(2).substr(0, 2), unstarted(2).substr(2)}, {1, 2}}},
       false,
       false,
       {1, 2},
       2},
      {"two orders ended CR LF in one segment",
       {{{FramedOrder(1) + "\r\n" + FramedOrder(2) + "\r\n"}, {1, 2}}},
       false,
       false,
       {1, 2},
       2},
      {"the second order begins in the segment of the first",
       {{{FramedOrder(1) + FramedOrder(2).substr(0, 20), FramedOrder(2).substr(20)}, {1, 2}}},
       false,
       false,
       {1, 2},
       2},
      {"the third order in three segments, then a fourth",
       {{{FramedOrder(1)}, {1}},
        {{FramedOrder(2)}, {2}},
        {InThreePieces(FramedOrder(3)), {3}},
        {{FramedOrder(4)}, {4}}},
       false,
       false,
       {1, 2, 3, 4},
       4},
      {"acknowledgements declined, both applied",
       {{{FramedOrder(1, "NE"), FramedOrder(2, "NE")}, {}}},
       false,
       false,
       {1, 2},
       2},
      // Regression: the LF was read as the next message, which the connection thread waited for
      // until the receive time-out and then closed the connection.
      {"an order ended CR LF, then quiet", {{{first + "\r\n"}, {1}, true}}, false, false, {1}, 1, true},
      // Regression: the late CR was read as the next message, as the LF above.
      {"an end block in two segments, then quiet",
       {{{first.substr(0, first.size() - 1), "\r"}, {1}, true}},
       false,
       false,
       {1},
       1,
       true},
      {"stray bytes before a start block",
       {{{FramedOrder(1)}, {1}}, {{"\r\nnoise\r" + FramedOrder(2)}, {2}}},
       false,
       false,
       {1, 2},
       2},
      {"stray bytes before the first start block", {{{"\r\nnoise" + first}, {1}}}, false, false, {1}, 1},
      // Regression: the broken frame and the order behind it were one message: one row with the broken
      // order's fields, answered AA with its control id, and no answer for the second order. The
      // broken part's bytes stay in the second order's raw file.
      {"a broken end block, then a good order",
       {{{unended(1) + "\x1d\r", FramedOrder(2)}, {2}}},
       false,
       false,
       {2},
       1},
      {"a broken frame and a good order in one segment",
       {{{unended(1) + FramedOrder(2)}, {2}}},
       false,
       false,
       {2},
       1},
      {"a good order, then a frame without its end block",
       {{{FramedOrder(1)}, {1}}, {{unended(2)}, {}}},
       true,
       true,
       {1},
       2},
      {"a good order, then a frame that never ends",
       {{{FramedOrder(1)}, {1}}, {{unended(2)}, {}}},
       false,
       true,
       {1},
       2,
       true},
      {"a good order, then a text without MSH",
       {{{FramedOrder(1)}, {1}},
        {{MllpFrame("PID|1||X||Doe^John\r")},
         {},
         false,
         MllpFrame("MSH|^~\\&|||||||ACK||P|2.3.1\rMSA|AR||no message header|||100^no message header\r")}},
       false,
       false,
       {1},
       2},
      {"a good order, then an empty item",
       {{{FramedOrder(1)}, {1}},
        {{emptyItem},
         {},
         false,
         MllpFrame(
             "MSH|^~\\&|RIS|R|HIS|H|20261215||ACK^O01|9|P|2.3.1\rMSA|AR|9|no order in message|||101^no order "
             "in message\r")}},
       false,
       false,
       {1},
       2},
  };
}

class HL7KeptConnectionTest : public HL7ServerFixture, public ::testing::WithParamInterface<KeptCase> {
 protected:
  // The orders that have a row, by the number in their patient id.
  std::vector<int> StoredOrders() const {
    std::vector<int> stored;
    for (const WorklistItem& row : Rows()) stored.push_back(std::stoi(row.PATIENT_ID.substr(1)));
    std::sort(stored.begin(), stored.end());
    return stored;
  }
};

TEST_P(HL7KeptConnectionTest, OrdersOnOneConnection) {
  const KeptCase& test = GetParam();
  const ScopedSetting<std::atomic<int>> receiveTimeout(
      g_HL7ConnectionTimeoutMs, test.shortReceiveTimeout ? static_cast<int>(kShortReceiveTimeout.count())
                                                         : g_HL7ConnectionTimeoutMs.load());
  MllpPeer peer(port_);
  ASSERT_TRUE(peer.Connected());
  for (const Step& step : test.steps) {
    for (std::size_t i = 0; i < step.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(100ms);
      ASSERT_TRUE(peer.Send(step.pieces[i]));
    }
    for (const int n : step.answered) EXPECT_EQ(peer.Answer(), Acceptance(n)) << "order " << n;
    if (!step.refusal.empty()) {
      EXPECT_EQ(peer.Answer(), step.refusal);
    }
    if (step.thenQuiet) {
      // Quiet means waiting without a thread; a thread still reading would close it at its time-out.
      EXPECT_TRUE(WaitForState([] { return RunningConnectionThreads() == 0; }));
      std::this_thread::sleep_for(2 * std::chrono::milliseconds(g_HL7ConnectionTimeoutMs.load()));
    }
  }
  if (test.peerStopsSending) peer.CloseSending();
  std::vector<int> stored = test.stored;
  std::size_t files = test.messageFiles;
  if (test.closes) {
    EXPECT_TRUE(peer.ClosedByServer());
  } else {
    // Still open and serving: one more order, answered once every order before it was applied.
    ASSERT_TRUE(peer.Send(FramedOrder(9)));
    EXPECT_EQ(peer.Answer(), Acceptance(9));
    stored.push_back(9);
    ++files;
  }
  EXPECT_EQ(StoredOrders(), stored);
  EXPECT_EQ(MessageFiles().size(), files) << "one raw file per message, not per connection";
}

INSTANTIATE_TEST_SUITE_P(Cases, HL7KeptConnectionTest, ::testing::ValuesIn(KeptCases()), NameByWhat());

class HL7QuietConnectionTest : public HL7ServerFixture {};

TEST_F(HL7QuietConnectionTest, QuietConnectionIsClosedAfterTheIdleTime) {
  const ScopedSetting<std::atomic<int>> idle(g_HL7IdleTimeoutMs, 300);
  MllpPeer peer(port_);
  // The quiet time begins after the order has arrived; the peer reads the answer at some later
  // moment, which a loaded machine may put close to the close.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(peer.Send(FramedOrder(1)));
  EXPECT_EQ(peer.Answer(), Acceptance(1));
  EXPECT_TRUE(peer.ClosedByServer());
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
  EXPECT_TRUE(WaitForState([] { return HL7KeptConnections::Open() == 0; }));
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
  EXPECT_TRUE(WaitForState([] { return HL7KeptConnections::Open() == 0; }, 30s));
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
  EXPECT_TRUE(WaitForState([] { return RunningConnectionThreads() == 0; }));
  EXPECT_EQ(HL7KeptConnections::Open(), kQuiet);

  MllpPeer sender(port_);
  ASSERT_TRUE(sender.Send(FramedOrder(kQuiet + 1)));
  EXPECT_EQ(sender.Answer(), Acceptance(kQuiet + 1));
  EXPECT_EQ(Rows().size(), static_cast<std::size_t>(kQuiet + 1));
}

}  // namespace
