// Senders that trickle their set-up a byte at a time, each byte in time for the receive time-out:
// their connection is closed at its whole deadline, and a real peer is served meanwhile (dcmtk's
// echoscu on the DICOM port, an MLLP sender on the HL7 port). The deadlines are lowered to a second.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "net/ConnectionLimits.h"
#include "net/ServerRuntime.h"
#include "net/hl7/Mllp.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/ServerHarness.h"
#include "tests/support/TlsCertificates.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDeadlineMs = 1000;
// A byte every 200 ms: far inside every receive time-out, and the whole set-up takes many seconds.
constexpr int kPauseMs = 200;

struct Trickle {
  std::size_t sent = 0;
  bool closed = false;
  long long closedAfterMs = 0;
};

// Sends `bytes` one at a time, `kPauseMs` apart, until the server closes the connection.
Trickle TrickleUntilClosed(int port, const std::string& bytes) {
  Trickle trickle;
  // The clock starts before the connection, as the server's can start only once it has it: on a
  // busy machine the server may accept before this thread runs again after its connect.
  const auto start = Clock::now();
  const int socket = ConnectToLoopback(port);
  if (socket < 0) return trickle;
  while (trickle.sent < bytes.size() && !trickle.closed) {
    if (::send(socket, bytes.data() + trickle.sent, 1, MSG_NOSIGNAL) == 1) ++trickle.sent;
    pollfd closing{socket, POLLIN | POLLRDHUP, 0};
    if (::poll(&closing, 1, kPauseMs) > 0) {
      char byte = 0;
      trickle.closed = ::recv(socket, &byte, 1, MSG_DONTWAIT) <= 0;
    }
  }
  trickle.closedAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  ::close(socket);
  return trickle;
}

void ExpectClosedAtTheDeadline(const Trickle& trickle, std::size_t whole) {
  EXPECT_TRUE(trickle.closed);
  EXPECT_LT(trickle.sent, whole);
  EXPECT_GE(trickle.closedAfterMs, kDeadlineMs);
}

TEST(SetUpDeadline, AnAssociateRequestTrickledInIsClosedAtItsDeadlineWhileEchoscuIsServed) {
  const ScopedSetting<std::atomic<int>> deadline(g_SetUpDeadlineMs, kDeadlineMs);
  harness::Server server;
  const harness::Bytes request = harness::EchoAndFindAssociateRequest("SLOW");
  auto slow = std::async(std::launch::async, [&] {
    return TrickleUntilClosed(server.port, std::string(request.begin(), request.end()));
  });
  int exitCode = -1;
  const std::string echo =
      harness::Run("echoscu -aec RERAZ 127.0.0.1 " + std::to_string(server.port) + " 2>&1", &exitCode);
  EXPECT_EQ(exitCode, 0) << echo;
  ExpectClosedAtTheDeadline(slow.get(), request.size());
  ASSERT_TRUE(server.SettleRecords());
  EXPECT_EQ(server.Sql("SELECT SERVICE_RESULT FROM SERVICE ORDER BY SERVICE_RESULT"),
            "Failed (time out)\nSucceeded\n");
}

// The handshake counts against the same deadline: a ClientHello trickled in holds no thread for
// the association time-out.
TEST(SetUpDeadline, AClientHelloTrickledInIsClosedAtTheDeadline) {
  ASSERT_TRUE(TlsCertificates::Shared().Made());
  const ScopedSetting<std::atomic<int>> deadline(g_SetUpDeadlineMs, kDeadlineMs);
  // An association time-out longer than the whole trickle: only the deadline can end it early.
  harness::Server server(600000, TlsCertificates::Shared().ServerTls(true, false));
  ASSERT_TRUE(server.accessError.empty()) << server.accessError;
  // A handshake record that announces 1,000 bytes of a ClientHello.
  std::string hello = {0x16, 0x03, 0x01, 0x03, static_cast<char>(0xE8), 0x01};
  hello.resize(1005, '\x01');
  ExpectClosedAtTheDeadline(TrickleUntilClosed(server.port, hello), hello.size());
}

class HL7MessageDeadline : public HL7ServerFixture {
 protected:
  const ScopedSetting<std::atomic<int>> deadline_{g_HL7MessageDeadlineMs, kDeadlineMs};
};

TEST_F(HL7MessageDeadline, AMessageTrickledInIsClosedAtItsDeadlineWhileASenderIsServed) {
  const std::string trickled = MllpFrame(OrderBytes(Order(1), "NW", "AL"));
  auto slow = std::async(std::launch::async, [&] { return TrickleUntilClosed(port_, trickled); });
  MllpPeer sender(port_);
  ASSERT_TRUE(sender.Send(MllpFrame(OrderBytes(Order(2), "NW", "AL"))));
  EXPECT_NE(sender.Answer().find("MSA|AA|"), std::string::npos);
  const Trickle trickle = slow.get();
  ExpectClosedAtTheDeadline(trickle, trickled.size());
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].PATIENT_ID, "P00002");
}

}  // namespace
