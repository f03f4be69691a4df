// The caps that keep room for the next modality, against the real listener: open connections are
// capped per peer address and in total; a connection beyond a cap is
// closed at once, and a peer of another address is served meanwhile.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "net/ConnectionAdmission.h"
#include "net/ConnectionLimits.h"
#include "net/RefusalTrace.h"
#include "net/hl7/Mllp.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/ServerHarness.h"

namespace {

using harness::Bytes;

in_addr Address(const char* dotted) {
  in_addr address{};
  inet_pton(AF_INET, dotted, &address);
  return address;
}

// Whether the server closed the connection, waiting for it at most `milliseconds`.
bool ClosedByServer(int socket, int milliseconds) {
  pollfd closing{socket, POLLIN | POLLRDHUP, 0};
  if (::poll(&closing, 1, milliseconds) <= 0) return false;
  char byte = 0;
  return ::recv(socket, &byte, 1, MSG_DONTWAIT) <= 0;
}

class Sockets {
 public:
  ~Sockets() {
    for (const int socket : open) ::close(socket);
  }
  int Connect(int port, const char* from) {
    const int socket = ConnectToLoopback(port, from);
    if (socket >= 0) open.push_back(socket);
    return socket;
  }
  std::vector<int> open;
};

// Idle connections are kept open until their deadline, far beyond these tests.
// Regression: only connections in set-up were counted, so an address whose associations were
// established (and kept alive with an echo now and then) could hold every place of the server.
TEST(ConnectionCaps, AnAddressBeyondItsCapIsClosedAtOnceWhileOthersAreServed) {
  const ScopedSetting<std::atomic<int>> cap(g_MaxConnectionsPerAddress, 4);
  harness::Server server;
  Sockets held;
  for (int i = 0; i < 4; ++i) ASSERT_GE(held.Connect(server.port, "127.0.0.2"), 0);
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::OpenFrom(Address("127.0.0.2")) == 4; }));
  // Established associations count as idle ones do.
  ASSERT_TRUE(harness::Associate(held.open[0], harness::kVerification));
  ASSERT_TRUE(harness::Associate(held.open[1], harness::kVerification));

  Sockets beyond;
  ASSERT_GE(beyond.Connect(server.port, "127.0.0.2"), 0);
  EXPECT_TRUE(ClosedByServer(beyond.open[0], 20000));
  EXPECT_TRUE(harness::EchoAssociation(server.port));

  // When one of them ends, the address has room for one more.
  ::shutdown(held.open[0], SHUT_RDWR);
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::OpenFrom(Address("127.0.0.2")) == 3; }));
  ASSERT_GE(beyond.Connect(server.port, "127.0.0.2"), 0);
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::OpenFrom(Address("127.0.0.2")) == 4; }));
  EXPECT_FALSE(ClosedByServer(beyond.open[1], 0));
}

// One address takes at most half of all the places, whatever its own cap.
TEST(ConnectionCaps, AnAddressHoldsAtMostHalfOfAllPlaces) {
  const ScopedSetting<std::atomic<int>> total(g_MaxOpenConnections, 6);
  const struct {
    int cap;
    int perAddress;
  } cases[] = {{256, 3}, {2, 2}, {0, 1}};
  for (const auto& c : cases) {
    const ScopedSetting<std::atomic<int>> cap(g_MaxConnectionsPerAddress, c.cap);
    EXPECT_EQ(MaxConnectionsPerAddress(), c.perAddress) << c.cap;
  }
}

TEST(ConnectionCaps, BeyondTheTotalCapEveryNewConnectionIsClosedUntilOneEnds) {
  const ScopedSetting<std::atomic<int>> cap(g_MaxOpenConnections, 3);
  harness::Server server;
  Sockets idle;
  const char* const from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  for (const char* address : from) ASSERT_GE(idle.Connect(server.port, address), 0);
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::Open() == 3; }));

  Sockets beyond;
  ASSERT_GE(beyond.Connect(server.port, "127.0.0.5"), 0);
  EXPECT_TRUE(ClosedByServer(beyond.open[0], 20000));

  ::shutdown(idle.open[0], SHUT_RDWR);
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::Open() == 2; }));
  EXPECT_TRUE(harness::EchoAssociation(server.port));
}

// Many modalities behind one NAT share one address: 200 connections in set-up at once from it,
// then each association whole.
TEST(ConnectionCaps, TwoHundredSimultaneousAssociationsFromOneAddressAreServedWhole) {
  constexpr int kBurst = 200;
  harness::Server server;
  Sockets burst;
  for (int i = 0; i < kBurst; ++i) ASSERT_GE(burst.Connect(server.port, "127.0.0.2"), 0);
  ASSERT_TRUE(
      harness::WaitUntil([] { return ConnectionAdmission::OpenFrom(Address("127.0.0.2")) == kBurst; }));
  const Bytes request =
      harness::AssociateRequest("NAT", "RERAZ", {{1, harness::kVerification, {harness::kImplicitLittle}}});
  for (const int socket : burst.open) harness::SendBytes(socket, request);
  int accepted = 0;
  for (const int socket : burst.open) {
    const Bytes accept = harness::ReceivePdu(socket);
    accepted += accept.size() > 6 && accept[0] == 0x02 ? 1 : 0;
  }
  EXPECT_EQ(accepted, kBurst);
}

class HL7ConnectionCaps : public HL7ServerFixture {
 protected:
  const ScopedSetting<std::atomic<int>> cap_{g_MaxConnectionsPerAddress, 2};
};

// On the HL7 port a kept connection holds its place, quiet or not, and a quiet one no thread.
TEST_F(HL7ConnectionCaps, AKeptConnectionHoldsItsPlace) {
  Sockets idle;
  ASSERT_GE(idle.Connect(port_, "127.0.0.2"), 0);
  MllpPeer sender(port_);
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::OpenFrom(Address("127.0.0.1")) == 1; }));
  ASSERT_TRUE(sender.Send(MllpFrame(OrderBytes(Order(1), "NW", "AL"))));
  EXPECT_NE(sender.Answer().find("MSA|AA|"), std::string::npos);
  EXPECT_EQ(ConnectionAdmission::OpenFrom(Address("127.0.0.1")), 1);

  ASSERT_GE(idle.Connect(port_, "127.0.0.2"), 0);
  ASSERT_GE(idle.Connect(port_, "127.0.0.2"), 0);
  EXPECT_TRUE(ClosedByServer(idle.open[2], 20000));
  EXPECT_FALSE(ClosedByServer(idle.open[0], 0));
}

// Regression: 6,000 connections that each sent 0B 58 and closed left 6,000 raw message files. A
// connection that closes without one whole message counts with the refusals of its address; one
// that sent a message first keeps its fragment's file as before.
TEST_F(HL7ConnectionCaps, FragmentsLeaveABoundedTrace) {
  constexpr int kTraced = 3;
  constexpr int kFragments = 12;
  const ScopedSetting<std::atomic<int>> traced(g_TracedRefusalsPerMinute, kTraced);
  const ScopedSetting<std::atomic<int>> cap(g_MaxConnectionsPerAddress, 256);
  testing::internal::CaptureStderr();
  for (int i = 0; i < kFragments; ++i) {
    Sockets fragment;
    const int socket = fragment.Connect(port_, "127.0.0.2");
    ASSERT_GE(socket, 0);
    ASSERT_EQ(::send(socket, "\x0bX", 2, MSG_NOSIGNAL), 2);
    ::shutdown(socket, SHUT_WR);
    EXPECT_TRUE(ClosedByServer(socket, 20000));
  }
  MllpPeer sender(port_);
  ASSERT_TRUE(sender.Send(MllpFrame(OrderBytes(Order(1), "NW", "AL")) + "\x0bMSH|cut short"));
  EXPECT_NE(sender.Answer().find("MSA|AA|"), std::string::npos);
  sender.CloseSending();
  EXPECT_TRUE(sender.ClosedByServer());
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::Open() == 0; }));
  const auto files = MessageFiles();
  RefusalTrace::ReportCounted(true);
  const std::string journal = testing::internal::GetCapturedStderr();

  int fragments = 0;
  for (const auto& file : files) fragments += ReadFile(file) == "\x0bX";
  EXPECT_EQ(fragments, kTraced);
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const auto& file) { return ReadFile(file) == "\x0bMSH|cut short"; }),
            1)
      << "the fragment behind a whole message";
  int lines = 0;
  const std::string line = "HL7 peer 127.0.0.2 closed without a whole message: 2 byte(s) kept";
  for (std::size_t at = journal.find(line); at != std::string::npos; at = journal.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, kTraced) << journal;
  EXPECT_NE(journal.find(Format("%d more connection(s) from 127.0.0.2 were refused", kFragments - kTraced)),
            std::string::npos)
      << journal;
}

}  // namespace
