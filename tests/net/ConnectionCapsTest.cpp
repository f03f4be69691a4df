// The caps that keep room for the next modality, against the real listener: connections still in
// set-up are capped per peer address, all open connections in total; a connection beyond a cap is
// closed at once, and a peer of another address is served meanwhile.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "net/ConnectionAdmission.h"
#include "net/ConnectionLimits.h"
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
TEST(ConnectionCaps, AnAddressBeyondItsSetUpCapIsClosedAtOnceWhileOthersAreServed) {
  const ScopedSetting<std::atomic<int>> cap(g_MaxSetUpConnectionsPerAddress, 4);
  harness::Server server;
  Sockets idle;
  for (int i = 0; i < 4; ++i) ASSERT_GE(idle.Connect(server.port, "127.0.0.2"), 0);
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::InSetUp(Address("127.0.0.2")) == 4; }));

  Sockets beyond;
  ASSERT_GE(beyond.Connect(server.port, "127.0.0.2"), 0);
  EXPECT_TRUE(ClosedByServer(beyond.open[0], 20000));
  EXPECT_TRUE(harness::EchoAssociation(server.port));

  // Past its A-ASSOCIATE-RQ a connection no longer counts: the address has room for one more.
  ASSERT_TRUE(harness::Associate(idle.open[0], harness::kVerification));
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::InSetUp(Address("127.0.0.2")) == 3; }));
  ASSERT_GE(beyond.Connect(server.port, "127.0.0.2"), 0);
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::InSetUp(Address("127.0.0.2")) == 4; }));
  EXPECT_FALSE(ClosedByServer(beyond.open[1], 0));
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
      harness::WaitUntil([] { return ConnectionAdmission::InSetUp(Address("127.0.0.2")) == kBurst; }));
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
  const ScopedSetting<std::atomic<int>> cap_{g_MaxSetUpConnectionsPerAddress, 2};
};

// On the HL7 port a connection is in set-up until its first message has come whole; a quiet one
// holds its place, and no thread.
TEST_F(HL7ConnectionCaps, AConnectionLeavesSetUpWithItsFirstMessage) {
  Sockets idle;
  ASSERT_GE(idle.Connect(port_, "127.0.0.2"), 0);
  MllpPeer sender(port_);
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::InSetUp(Address("127.0.0.1")) == 1; }));
  ASSERT_TRUE(sender.Send(MllpFrame(OrderBytes(Order(1), "NW", "AL"))));
  EXPECT_NE(sender.Answer().find("MSA|AA|"), std::string::npos);
  EXPECT_EQ(ConnectionAdmission::InSetUp(Address("127.0.0.1")), 0);

  ASSERT_GE(idle.Connect(port_, "127.0.0.2"), 0);
  ASSERT_GE(idle.Connect(port_, "127.0.0.2"), 0);
  EXPECT_TRUE(ClosedByServer(idle.open[2], 20000));
  EXPECT_FALSE(ClosedByServer(idle.open[0], 0));
}

}  // namespace
