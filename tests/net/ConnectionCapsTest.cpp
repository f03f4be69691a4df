// The caps that keep room for the next modality, against the real listener: open connections are
// capped per peer address and in total; a connection beyond a cap is
// closed at once, and a peer of another address is served meanwhile.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "net/ConnectionAdmission.h"
#include "net/ConnectionLimits.h"
#include "net/LogWriteQueue.h"
#include "net/RefusalTrace.h"
#include "net/ServerRuntime.h"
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
  // Established associations count as idle ones do; being past their set-up, none makes way.
  for (int i = 0; i < 4; ++i) {
    ASSERT_GE(held.Connect(server.port, "127.0.0.2"), 0);
    ASSERT_TRUE(harness::Associate(held.open[i], harness::kVerification));
  }
  ASSERT_EQ(ConnectionAdmission::OpenFrom(Address("127.0.0.2")), 4);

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
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(harness::Release(held.open[i])) << "still served";
}

// Regression: a full table closed every new connection, so strangers holding it with connections
// that sent nothing (each opened again as soon as it was closed) kept a modality out. A connection
// that has not finished its set-up now makes way: beyond an address's cap, that address's
// longest-waiting one; beyond the total, the longest-waiting one of the address that holds the most
// in set-up. An established association is never pushed out.
TEST(ConnectionCaps, AConnectionInSetUpMakesWayForANewOneAndAnEstablishedOneNever) {
  struct Held {
    const char* from;
    bool established;
  };
  const struct {
    const char* what;
    int total;  // 0: what the descriptor limit leaves
    int perAddress;
    std::vector<Held> held;  // in the order of their accepts
    const char* newcomer;
    int makesWay;  // the index of the connection that is closed for the newcomer; -1: the newcomer is
  } cases[] = {
      {"beyond its address's cap: that address's longest-waiting one in set-up",
       0,
       3,
       {{"127.0.0.2", true}, {"127.0.0.2", false}, {"127.0.0.2", false}},
       "127.0.0.2",
       1},
      {"beyond the total: the longest-waiting one of the address with the most in set-up",
       5,
       256,
       {{"127.0.0.3", false},
        {"127.0.0.2", false},
        {"127.0.0.2", false},
        {"127.0.0.4", true},
        {"127.0.0.5", false}},
       "127.0.0.6",
       1},
      {"beyond the total, one in set-up from each: the longest-waiting",
       3,
       256,
       {{"127.0.0.3", true}, {"127.0.0.2", false}, {"127.0.0.4", false}},
       "127.0.0.5",
       1},
      {"beyond the total with none in set-up: the newcomer is closed",
       2,
       256,
       {{"127.0.0.2", true}, {"127.0.0.3", true}},
       "127.0.0.4",
       -1},
      {"beyond its address's cap with none in set-up: the newcomer is closed",
       0,
       2,
       {{"127.0.0.2", true}, {"127.0.0.2", true}, {"127.0.0.3", false}},
       "127.0.0.2",
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedSetting<std::atomic<int>> total(g_MaxOpenConnections, c.total);
    const ScopedSetting<std::atomic<int>> perAddress(g_MaxConnectionsPerAddress, c.perAddress);
    harness::Server server;
    ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::Open() == 0; }));
    Sockets held;
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      ASSERT_GE(held.Connect(server.port, c.held[i].from), 0);
      // One accept after another, so that their order is the order of the table.
      ASSERT_TRUE(harness::WaitUntil([&] { return ConnectionAdmission::Open() == static_cast<int>(i) + 1; }));
      if (c.held[i].established) {
        ASSERT_TRUE(harness::Associate(held.open[i], harness::kVerification));
      }
    }
    Sockets newcomer;
    ASSERT_GE(newcomer.Connect(server.port, c.newcomer), 0);
    if (c.makesWay < 0) {
      EXPECT_TRUE(ClosedByServer(newcomer.open[0], 20000));
    } else {
      EXPECT_TRUE(ClosedByServer(held.open[c.makesWay], 20000));
      EXPECT_TRUE(harness::Associate(newcomer.open[0], harness::kVerification)) << "the newcomer is served";
    }
    for (std::size_t i = 0; i < c.held.size(); ++i)
      if (static_cast<int>(i) != c.makesWay) {
        EXPECT_FALSE(ClosedByServer(held.open[i], 0)) << i;
      }
    for (std::size_t i = 0; i < c.held.size(); ++i)
      if (c.held[i].established) {
        EXPECT_TRUE(harness::Release(held.open[i])) << i << " still served";
      }
  }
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
  Sockets held;
  const char* const from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  for (const char* address : from) {
    const int socket = held.Connect(server.port, address);
    ASSERT_GE(socket, 0);
    ASSERT_TRUE(harness::Associate(socket, harness::kVerification));
  }
  ASSERT_EQ(ConnectionAdmission::Open(), 3);

  Sockets beyond;
  ASSERT_GE(beyond.Connect(server.port, "127.0.0.5"), 0);
  EXPECT_TRUE(ClosedByServer(beyond.open[0], 20000));

  ::shutdown(held.open[0], SHUT_RDWR);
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

// On the HL7 port a kept connection holds its place, quiet or not, and a quiet one no thread. One
// that has sent a whole message is past its set-up: a connection that has sent none makes way for a
// new one, the kept one never.
TEST_F(HL7ConnectionCaps, AKeptConnectionHoldsItsPlace) {
  MllpPeer sender(port_);
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::OpenFrom(Address("127.0.0.1")) == 1; }));
  ASSERT_TRUE(sender.Send(MllpFrame(OrderBytes(Order(1), "NW", "AL"))));
  EXPECT_NE(sender.Answer().find("MSA|AA|"), std::string::npos);
  EXPECT_EQ(ConnectionAdmission::OpenFrom(Address("127.0.0.1")), 1);

  Sockets idle;
  ASSERT_GE(idle.Connect(port_, "127.0.0.1"), 0);
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::OpenFrom(Address("127.0.0.1")) == 2; }));
  ASSERT_GE(idle.Connect(port_, "127.0.0.1"), 0);
  EXPECT_TRUE(ClosedByServer(idle.open[0], 20000)) << "the one that sent nothing made way";
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::OpenFrom(Address("127.0.0.1")) == 2; }));
  EXPECT_FALSE(ClosedByServer(idle.open[1], 0));
  ASSERT_TRUE(sender.Send(MllpFrame(OrderBytes(Order(2), "NW", "AL"))));
  EXPECT_NE(sender.Answer().find("MSA|AA|"), std::string::npos) << "the kept connection is still served";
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

// Strangers that hold connections open and send nothing on both ports, each opened again from
// the same address as soon as the service closes it: they keep the table full, at a rate of their
// own choosing.
class SilentStrangers {
 public:
  SilentStrangers(const std::vector<int>& ports, const std::vector<const char*>& from,
                  int perPortAndAddress) {
    for (const char* address : from)
      for (const int port : ports)
        for (int i = 0; i < perPortAndAddress; ++i) strangers_.push_back({port, address, -1});
    for (Stranger& stranger : strangers_) stranger.socket = ConnectToLoopback(stranger.port, stranger.from);
    reopening_ = std::thread([this] { Reopen(); });
  }
  ~SilentStrangers() {
    stop_.store(true);
    reopening_.join();
    for (const Stranger& stranger : strangers_)
      if (stranger.socket >= 0) ::close(stranger.socket);
  }
  int Reopened() const { return reopened_.load(); }

 private:
  struct Stranger {
    int port;
    const char* from;
    int socket;
  };
  void Reopen() {
    std::vector<pollfd> waits(strangers_.size());
    while (!stop_.load()) {
      for (std::size_t i = 0; i < strangers_.size(); ++i)
        waits[i] = {strangers_[i].socket, POLLIN | POLLRDHUP, 0};
      if (::poll(waits.data(), waits.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < strangers_.size(); ++i) {
        if (waits[i].revents == 0 && strangers_[i].socket >= 0) continue;
        if (strangers_[i].socket >= 0) ::close(strangers_[i].socket);
        strangers_[i].socket = ConnectToLoopback(strangers_[i].port, strangers_[i].from);
        ++reopened_;
      }
    }
  }
  std::vector<Stranger> strangers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::thread reopening_;
};

class FullTable : public HL7ConnectionCaps {
 protected:
  void SetUp() override {
    HL7ConnectionCaps::SetUp();
    std::filesystem::create_directories(std::filesystem::path(databasePath_).parent_path() / ".Log Files");
    dicomPort_ = FreeLoopbackPort();
    StartServer("RerazWorklistService", "1.0", dicomPort_, "RERAZ", 0, 0, databasePath_);
    ASSERT_EQ(WaitForListenerBind(g_DicomListener, 30000), 0);
  }
  const ScopedSetting<std::atomic<int>> total_{g_MaxOpenConnections, 16};
  const ScopedSetting<std::atomic<int>> perAddress_{g_MaxConnectionsPerAddress, 256};
  int dicomPort_ = 0;
};

// Regression: connections that never sent a byte, from many addresses and each opened again as soon
// as the service closed it, kept every place of the table: a modality was served 1 time of 134 and
// a sender's orders 15 of 69. Now each new connection beyond the caps pushes out a stranger's
// connection in set-up, and the fresh modality's and sender's own, the youngest and the only one
// of their address, are never the ones that go.
TEST_F(FullTable, AModalityAndASenderAreServedWhileStrangersReopenSilentConnections) {
  const SilentStrangers strangers({dicomPort_, port_},
                                  {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13"}, 4);
  ASSERT_TRUE(harness::WaitUntil([&] { return strangers.Reopened() > 100; })) << "the table is full";
  for (int round = 1; round <= 5; ++round) {
    EXPECT_TRUE(harness::EchoAssociation(dicomPort_, "127.0.0.2")) << round;
    MllpPeer sender(port_);
    ASSERT_TRUE(sender.Send(MllpFrame(OrderBytes(Order(round), "NW", "AL"))));
    EXPECT_NE(sender.Answer().find("MSA|AA|"), std::string::npos) << round;
  }
  EXPECT_LE(ConnectionAdmission::Open(), 16);
}

// Regression: a released association counted against its address until its thread had written its
// log and record. Eight clients of one address associating back to back were reset at the door
// ("the address holds 256 connections") whenever the disk was slow. Its place is now given back as
// its socket closes, and what is left to write waits for the log writers, never the next
// association.
TEST(ConnectionCaps, EightClientsOfOneAddressAreNeverResetWhileLogsAreSlowToWrite) {
  constexpr int kClients = 8;
  constexpr int kAssociationsEach = 15;
  // Room for what the clients hold themselves: each its association, and the last one or two it
  // released whose threads, on a busy machine, have not yet closed their sockets.
  const ScopedSetting<std::atomic<int>> perAddress(g_MaxConnectionsPerAddress, 3 * kClients);
  static std::atomic<int> slowSteps{0};
  slowSteps.store(0);
  harness::Server server;
  const ScopedSetting<std::atomic<void (*)()>> slowDisk(
      LogWriteQueue::g_BeforeDiskStep, +[] {
        ++slowSteps;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      });
  std::atomic<int> served{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      for (int n = 0; n < kAssociationsEach; ++n)
        served += harness::EchoAssociation(server.port, "127.0.0.2") ? 1 : 0;
    });
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(served.load(), kClients * kAssociationsEach) << "none is reset at the door";
  EXPECT_GT(slowSteps.load(), 1) << "the logs were slow to write";
  EXPECT_TRUE(server.SettleRecords());
  EXPECT_EQ(server.SqlValue("SELECT count(*) FROM SERVICE"), std::to_string(kClients * kAssociationsEach));
}

}  // namespace
