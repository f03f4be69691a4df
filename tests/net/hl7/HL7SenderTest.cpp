// The MLLP order sender against hosts of the test's own: what it sends, what it keeps of the answer.
#include "net/hl7/HL7Sender.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "net/ServerRuntime.h"
#include "net/Socket.h"
#include "net/hl7/Mllp.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/WaitForState.h"
#include "worklist/HL7Message.h"

namespace {

// What a host does once it has answered: holds the connection until the sender closes it, or
// closes it itself, having answered (its pieces) or not.
enum class HostEnd { Holds, ClosesUnanswered, ClosesAnswered };

// A host on a loopback port of its own that takes one connection, reads one framed message and
// answers with the given bytes (or with nothing, holding the connection until the sender closes).
// Given pieces go out one by one, each once the one before has reached the sender's side.
class OneShotHost {
 public:
  explicit OneShotHost(std::string answer) : OneShotHost(std::vector<std::string>{std::move(answer)}) {}
  explicit OneShotHost(std::vector<std::string> pieces, HostEnd end = HostEnd::Holds)
      : pieces_(std::move(pieces)) {
    listening_ = ListenOnLoopback(port_, 1);
    const bool closeUnanswered = end == HostEnd::ClosesUnanswered;
    const bool closeAnswered = end == HostEnd::ClosesAnswered;
    thread_ = std::thread([this, closeUnanswered, closeAnswered] {
      const int connection = ::accept(listening_, nullptr, nullptr);
      char buffer[4096];
      for (ssize_t n;
           !MllpEndsWithEndBlock(received_) && (n = ::recv(connection, buffer, sizeof buffer, 0)) > 0;)
        received_.append(buffer, static_cast<std::size_t>(n));
      messageRead_ = true;
      if (closeUnanswered) {
        ::close(connection);
        return;
      }
      SetNoDelay(connection);
      for (std::size_t i = 0; i < pieces_.size(); ++i) {
        if (i > 0) WaitUntilSent(connection);
        if (!pieces_[i].empty()) SendAll(connection, pieces_[i].data(), pieces_[i].size());
      }
      while (!closeAnswered && ::recv(connection, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(connection);
    });
  }
  ~OneShotHost() {
    thread_.join();
    ::close(listening_);
  }
  int Port() const { return port_; }
  // The message has come whole.
  bool MessageRead() const { return messageRead_; }
  // What the host received; valid once the sender has returned.
  std::string Received() {
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  // Until the bytes sent so far have left this side: the next piece then arrives in a read of its own.
  // A connection the sender has reset ends the wait too: its bytes never leave, and the test would
  // hang here until CTest killed it instead of telling what the sender took.
  static void WaitUntilSent(int connection) {
    for (int queued = 1; ::ioctl(connection, TIOCOUTQ, &queued) == 0 && queued > 0;) {
      pollfd state{connection, 0, 0};
      if (::poll(&state, 1, 0) == 1 && (state.revents & (POLLERR | POLLHUP)) != 0) return;
      std::this_thread::yield();
    }
  }

  std::vector<std::string> pieces_;
  std::atomic<bool> messageRead_{false};
  int listening_ = -1;
  int port_ = 0;
  std::string received_;
  std::thread thread_;
};

class HL7SenderTest : public HL7IntakeFixture {};

TEST_F(HL7SenderTest, AnswerKeptWholeInTheFileAndFilteredInTheReply) {
  const std::string answer =
      "\x0bMSH|^~\\&|RIS|R|HIS|H|20261215||ACK^O01|7|P|2.3.1\rMSA|AA|7 all well\r\x1c\x0d";
  OneShotHost host(answer);
  const std::string message = MllpFrame(OrderBytes(Order()));
  std::string reply;
  ASSERT_TRUE(
      SendHL7Message("127.0.0.1", host.Port(), message.data(), static_cast<int>(message.size()), reply));
  EXPECT_EQ(host.Received(), message);
  EXPECT_EQ(
      reply,
      "MSH|^~\\&|RIS|R|HIS|H|20261215||ACK^O01|7|P|2.3.1\rMSA|AA|7allwell\r\r");  // the end block's CR too
  const auto files = MessageFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadFile(files[0]), answer);
}

TEST_F(HL7SenderTest, HostNameIsResolved) {
  OneShotHost host("\x0bMSA|AA|1\r\x1c\x0d");
  std::string reply;
  EXPECT_TRUE(SendHL7Message("localhost", host.Port(), "\x0bMSH\x1c\x0d", 5, reply));
  EXPECT_EQ(reply, "MSA|AA|1\r\r");
}

TEST_F(HL7SenderTest, SilentHostIsNoFailure) {
  const int saved = g_HL7SendReceiveTimeoutMs.exchange(200);
  {
    OneShotHost host("");
    std::string reply;
    EXPECT_TRUE(SendHL7Message("127.0.0.1", host.Port(), "\x0bMSH\x1c\x0d", 5, reply));
    EXPECT_TRUE(reply.empty());
  }
  g_HL7SendReceiveTimeoutMs.store(saved);
  EXPECT_TRUE(MessageFiles().empty());
}

// Regression: the sender read 8,192 bytes of an answer and took them for all of it, an AA behind
// them included. Now it reads to the end block, and no further than its bound.
TEST_F(HL7SenderTest, AnswerWithoutEndIsReadToTheBoundOnly) {
  const std::string ack = "\x0bMSH|^~\\&|RIS|R|HIS|H|20261215||ACK^O01|A1|P|2.3.1\rMSA|AA|7\r";
  OneShotHost host({ack + std::string(3 * kHL7AnswerLimit, 'A')});
  const auto start = std::chrono::steady_clock::now();
  const HL7SendResult result =
      DeliverHL7Message("127.0.0.1", host.Port(), MllpFrame("MSH|^~\\&|A|B|C|D|1||ORM|7\r"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(g_HL7SendReceiveTimeoutMs.load()));
  EXPECT_EQ(result.outcome, HL7SendOutcome::Unreadable);
  EXPECT_EQ(result.answerBytes.size(), kHL7AnswerLimit + 1);
  ASSERT_EQ(MessageFiles().size(), 1u);
  EXPECT_EQ(ReadFile(MessageFiles()[0]), result.answerBytes);
}

TEST_F(HL7SenderTest, NoHostNoSend) {
  std::string reply;
  EXPECT_FALSE(SendHL7Message("127.0.0.1", FreeLoopbackPort(), "\x0bMSH\x1c\x0d", 5, reply));
  EXPECT_FALSE(SendHL7Message("", 2575, "\x0bMSH\x1c\x0d", 5, reply));
  EXPECT_TRUE(reply.empty());
}

// A host whose accept queue is full answers no handshake, as an unreachable host does: the sender
// gives up after its send time-out rather than after the kernel's two minutes.
TEST_F(HL7SenderTest, HostThatNeverAnswersTheHandshakeFailsWithinTheSendTimeOut) {
  int port = 0;
  const int listening = ListenOnLoopback(port, 0);
  in_addr loopback{};
  ASSERT_TRUE(ResolveIPv4("127.0.0.1", loopback));
  std::vector<int> queued;
  for (int i = 0; i < 3; ++i) {  // more than the queue holds; the listener never accepts
    queued.push_back(::socket(AF_INET, SOCK_STREAM, 0));
    ConnectWithin(queued.back(), loopback, static_cast<std::uint16_t>(port), 100);
  }
  const int saved = g_HL7SendTimeoutMs.exchange(300);
  std::string reply;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendHL7Message("127.0.0.1", port, "\x0bMSH\x1c\x0d", 5, reply));
  const auto waited = std::chrono::steady_clock::now() - start;
  g_HL7SendTimeoutMs.store(saved);
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_TRUE(reply.empty());
  for (const int socket : queued) ::close(socket);
  ::close(listening);
}

// The sender once told the manager only whether the bytes went: an AR, or no answer at all, was
// reported as a message delivered.
TEST_F(HL7SenderTest, OutcomeIsTheReceiversAnswer) {
  const int saved = g_HL7SendReceiveTimeoutMs.load();
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    HostEnd end;
    HL7SendOutcome outcome;
    const char* code;
    const char* text;
  };
  const std::string header = "\x0bMSH|^~\\&|RIS|R|HIS|H|20261215||ACK^O01|A1|P|2.3.1\r";
  const Case cases[] = {
      {"AA", {header + "MSA|AA|7\r\x1c\x0d"}, HostEnd::Holds, HL7SendOutcome::Accepted, "AA", ""},
      {"commit accept", {header + "MSA|CA|7\r\x1c\x0d"}, HostEnd::Holds, HL7SendOutcome::Accepted, "CA", ""},
      {"AE, its text with blanks, an escape and Latin-1",
       {header + "MSA|AE|7|patient \\T\\ caf\xe9 unknown\r\x1c\x0d"},
       HostEnd::Holds,
       HL7SendOutcome::Refused,
       "AE",
       "patient & caf\xc3\xa9 unknown"},
      {"AR",
       {header + "MSA|AR|7|unsupported message type\r\x1c\x0d"},
       HostEnd::Holds,
       HL7SendOutcome::Refused,
       "AR",
       "unsupported message type"},
      {"AR in two pieces",
       {header + "MSA|AR|7|unsupp", "orted\r\x1c\x0d"},
       HostEnd::Holds,
       HL7SendOutcome::Refused,
       "AR",
       "unsupported"},
      {"the answer's own MSH-18",
       {"\x0bMSH|^~\\&|RIS|R|HIS|H|20261215||ACK|A1|P|2.3.1||||||UNICODE "
        "UTF-8\rMSA|AE|7|caf\xc3\xa9\r\x1c\x0d"},
       HostEnd::Holds,
       HL7SendOutcome::Refused,
       "AE",
       "caf\xc3\xa9"},
      {"silent", {""}, HostEnd::Holds, HL7SendOutcome::NoAnswer, "", ""},
      {"closed unanswered", {}, HostEnd::ClosesUnanswered, HL7SendOutcome::Broken, "", ""},
      {"no acknowledgement", {"\x0bHELLO\r\x1c\x0d"}, HostEnd::Holds, HL7SendOutcome::Unreadable, "", ""},
      // Regression: each of these was taken for the receiver's acceptance of the message.
      {"AA for another message",
       {header + "MSA|AA|SOMEONE-ELSES-99\r\x1c\x0d"},
       HostEnd::Holds,
       HL7SendOutcome::OtherMessage,
       "AA",
       ""},
      {"AA naming no message",
       {header + "MSA|AA|\r\x1c\x0d"},
       HostEnd::Holds,
       HL7SendOutcome::OtherMessage,
       "AA",
       ""},
      {"AA without its end block, then closed",
       {header + "MSA|AA|7\r"},
       HostEnd::ClosesAnswered,
       HL7SendOutcome::NotWhole,
       "AA",
       ""},
      {"AA without its end block, then silent",
       {header + "MSA|AA|7\r"},
       HostEnd::Holds,
       HL7SendOutcome::NotWhole,
       "AA",
       ""},
      {"AA without its start block",
       {header.substr(1) + "MSA|AA|7|fine\r\x1c\x0d"},
       HostEnd::Holds,
       HL7SendOutcome::NotWhole,
       "AA",
       "fine"},
      {"AA and its end byte, then closed",
       {header + "MSA|AA|7\r\x1c"},
       HostEnd::ClosesAnswered,
       HL7SendOutcome::NotWhole,
       "AA",
       ""},
      {"AA, its end block in a piece of its own, then more",
       {header + "MSA|AA|7\r\x1c", "\x0d\x0bMSA|AE|7\r\x1c\x0d"},
       HostEnd::Holds,
       HL7SendOutcome::Accepted,
       "AA",
       ""},
  };
  for (const Case& c : cases) {
    // A short time-out only where the host holds the connection and sends nothing. Elsewhere the
    // sender's own, which it waits out only when the answer never ends: with 300 ms for every case,
    // a host thread that a busy machine ran late had its whole answer taken for none.
    const bool silent =
        c.end == HostEnd::Holds &&
        std::all_of(c.pieces.begin(), c.pieces.end(), [](const std::string& piece) { return piece.empty(); });
    g_HL7SendReceiveTimeoutMs.store(silent ? 300 : saved);
    OneShotHost host(c.pieces, c.end);
    const std::string message = MllpFrame("MSH|^~\\&|HIS|H|RIS|R|20261215||ORM^O01|7|P|2.3.1\r");
    const HL7SendResult result = DeliverHL7Message("127.0.0.1", host.Port(), message, "ISO_IR 100");
    EXPECT_EQ(result.outcome, c.outcome) << c.what;
    EXPECT_TRUE(result.sent) << c.what;
    EXPECT_EQ(result.answer.code, c.code) << c.what;
    EXPECT_EQ(result.answer.text, c.text) << c.what;
    EXPECT_EQ(result.sentControlId, "7") << c.what;
    if (c.outcome == HL7SendOutcome::Accepted || c.outcome == HL7SendOutcome::Refused) {
      EXPECT_EQ(result.answer.controlId, "7") << c.what;
    }
  }
  g_HL7SendReceiveTimeoutMs.store(saved);

  const HL7SendResult refused =
      DeliverHL7Message("127.0.0.1", FreeLoopbackPort(), "\x0bMSH\x1c\x0d", "ISO_IR 100");
  EXPECT_EQ(refused.outcome, HL7SendOutcome::NotConnected);
  EXPECT_FALSE(refused.sent);
}

// A send on its own thread can be stopped while it waits for the answer, so that the program can end
// at once.
TEST_F(HL7SenderTest, StoppedRunEndsItsWait) {
  OneShotHost host("");
  HL7SendRun run("127.0.0.1", host.Port(), MllpFrame("MSH|^~\\&|A\r"), "ISO_IR 100", nullptr);
  WaitForState([&] { return host.MessageRead(); });
  EXPECT_FALSE(run.Finished());
  const auto start = std::chrono::steady_clock::now();
  run.Stop();
  const HL7SendResult result = run.Join();
  EXPECT_TRUE(run.Finished());
  EXPECT_NE(result.outcome, HL7SendOutcome::Accepted);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(g_HL7SendReceiveTimeoutMs.load()));
}

TEST_F(HL7SenderTest, OrderToOurOwnServerIsAppliedAndAnswered) {
  const int port = FreeLoopbackPort();
  StartServer("RerazWorklistService", "1.0", 0, "RERAZ", port, 0, databasePath_);
  ASSERT_EQ(WaitForListenerBind(g_HL7Listener, 30000), 0);
  const std::string message = MllpFrame(OrderBytes(Order(), "NW", "AL"));
  std::string reply;
  EXPECT_TRUE(SendHL7Message("127.0.0.1", port, message.data(), static_cast<int>(message.size()), reply));
  ShutdownServer();
  EXPECT_NE(reply.find("\rMSA|AA|"), std::string::npos) << reply;
  EXPECT_EQ(Rows().size(), 1u);
  // The order as received and the answer as received: two files, two sequence numbers.
  EXPECT_EQ(MessageFiles().size(), 2u);
}

// The manager sends a record without a stored message as the order built from it: the values that
// hold HL7's separators arrive whole.
TEST_F(HL7SenderTest, BuiltOrderArrivesWithEveryCharacterOfItsValues) {
  const int port = FreeLoopbackPort();
  StartServer("RerazWorklistService", "1.0", 0, "RERAZ", port, 1, databasePath_);
  ASSERT_EQ(WaitForListenerBind(g_HL7Listener, 30000), 0);
  WorklistItem order = Order();
  order.SCHEDULED_PROCEDURE_STEP_DESCRIPTION = "HEAD & NECK | C~SPINE \\ LEFT";
  order.PATIENT_ADDRESS = "1 Main St & 2nd|Apt~3";
  order.REQUESTED_CONTRAST_AGENT = "IODINE\\BARIUM";
  const std::string text = BuildHL7OrderMessage(order, "RIS", "RADIOLOGY");
  const std::string message = MllpFrame(ConvertMessageToCharset(text, DefaultCharset()));
  const HL7SendResult result = DeliverHL7Message("127.0.0.1", port, message, DefaultCharset());
  ShutdownServer();
  EXPECT_EQ(result.outcome, HL7SendOutcome::Accepted) << result.answerBytes;
  // The answer names the order it answers: the built message's own control id.
  const std::string controlId = HL7Message(text).msh.at(9);
  EXPECT_EQ(controlId.size(), 20u);
  EXPECT_EQ(result.answer.controlId, controlId);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].SCHEDULED_PROCEDURE_STEP_DESCRIPTION, order.SCHEDULED_PROCEDURE_STEP_DESCRIPTION);
  EXPECT_EQ(rows[0].REQUESTED_PROCEDURE_DESCRIPTION, order.SCHEDULED_PROCEDURE_STEP_DESCRIPTION);
  EXPECT_EQ(rows[0].PATIENT_ADDRESS, order.PATIENT_ADDRESS);
  EXPECT_EQ(rows[0].REQUESTED_CONTRAST_AGENT, order.REQUESTED_CONTRAST_AGENT);
  EXPECT_EQ(rows[0].PATIENT_NAME, order.PATIENT_NAME);
}

}  // namespace
