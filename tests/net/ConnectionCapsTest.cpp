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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/ConnectionAdmission.h"
#include "net/ConnectionLimits.h"
#include "net/LogWriteQueue.h"
#include "net/RefusalTrace.h"
#include "net/ServerRuntime.h"
#include "net/hl7/Mllp.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/HeldConnections.h"
#include "tests/support/JournalCapture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/ServerHarness.h"
#include "tests/support/TlsCertificates.h"

namespace {

using harness::Bytes;

using held::Address;

using held::ClosedByServer;
using held::Doing;
using held::Hold;
using held::Sockets;

// Idle connections are kept open until their deadline, far beyond these tests.
// Regression: only connections in set-up were counted, so an address whose associations were
// established (and kept alive with an echo now and then) could hold every place of the server.
TEST(ConnectionCaps, AnAddressBeyondItsCapIsClosedAtOnceWhileOthersAreServed) {
  const ScopedSetting<std::atomic<int>> cap(g_MaxConnectionsPerAddress, 4);
  const ScopedSetting<std::atomic<int>> never(g_MakesWayAfterMs, 600000);
  harness::Server server;
  Sockets held;
  // Established associations count as idle ones do; in their first minutes, none makes way.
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
// that sent nothing kept a modality out; then only connections in set-up made way, so strangers'
// connections past their set-up (a quiet association, a kept HL7 connection) kept it out as well,
// and a modality's own, in its first milliseconds of set-up, was pushed out. Now the connection
// that has gone longest without progress makes way: one in set-up past the first seconds, else
// one idle as long between requests, of the address holding most places; never one busy, one in
// its first seconds, one of an address holding no more than the newcomer's, or the only one of an
// address while another holds more.
TEST(ConnectionCaps, TheConnectionLongestWithoutProgressMakesWay) {
  struct Held {
    const char* from;
    Doing doing;
  };
  constexpr int kNow = 0;
  constexpr int kNever = 600000;
  const struct {
    const char* what;
    int total;  // 0: what the descriptor limit leaves
    int perAddress;
    int makesWayAfterMs;
    std::vector<Held> held;  // in the order they began doing what they do
    const char* newcomer;
    int makesWay;  // the index of the connection that is closed for the newcomer; -1: the newcomer is
  } cases[] = {
      {"beyond its address's cap: that address's longest in set-up, before its idle ones",
       0,
       3,
       kNow,
       {{"127.0.0.2", Doing::Idle}, {"127.0.0.2", Doing::SetUp}, {"127.0.0.2", Doing::SetUp}},
       "127.0.0.2",
       1},
      {"beyond its address's cap with none in set-up: its longest idle",
       0,
       3,
       kNow,
       {{"127.0.0.2", Doing::Busy}, {"127.0.0.2", Doing::Idle}, {"127.0.0.2", Doing::Idle}},
       "127.0.0.2",
       1},
      {"beyond its address's cap, all busy: the newcomer is closed",
       0,
       2,
       kNow,
       {{"127.0.0.2", Doing::Busy}, {"127.0.0.2", Doing::Busy}, {"127.0.0.3", Doing::SetUp}},
       "127.0.0.2",
       -1},
      {"beyond the total: the longest in set-up of the address holding most",
       5,
       256,
       kNow,
       {{"127.0.0.3", Doing::SetUp},
        {"127.0.0.2", Doing::SetUp},
        {"127.0.0.2", Doing::SetUp},
        {"127.0.0.4", Doing::Busy},
        {"127.0.0.5", Doing::SetUp}},
       "127.0.0.6",
       1},
      {"beyond the total: one in set-up before one idle, though its address holds fewer",
       6,
       256,
       kNow,
       {{"127.0.0.2", Doing::Idle},
        {"127.0.0.2", Doing::Idle},
        {"127.0.0.2", Doing::Idle},
        {"127.0.0.3", Doing::SetUp},
        {"127.0.0.3", Doing::Busy},
        {"127.0.0.4", Doing::Busy}},
       "127.0.0.6",
       3},
      {"beyond the total with none in set-up: the longest idle of the address holding most",
       4,
       256,
       kNow,
       {{"127.0.0.2", Doing::Idle},
        {"127.0.0.3", Doing::Idle},
        {"127.0.0.3", Doing::Idle},
        {"127.0.0.4", Doing::Busy}},
       "127.0.0.5",
       1},
      {"beyond the total, one in set-up from each: the longest-waiting",
       3,
       256,
       kNow,
       {{"127.0.0.3", Doing::Busy}, {"127.0.0.4", Doing::SetUp}, {"127.0.0.2", Doing::SetUp}},
       "127.0.0.5",
       1},
      {"beyond the total, all busy: the newcomer is closed",
       2,
       256,
       kNow,
       {{"127.0.0.2", Doing::Busy}, {"127.0.0.3", Doing::Busy}},
       "127.0.0.4",
       -1},
      {"never the only connection of an address while another holds more",
       4,
       256,
       kNow,
       {{"127.0.0.2", Doing::SetUp},
        {"127.0.0.3", Doing::Busy},
        {"127.0.0.3", Doing::Busy},
        {"127.0.0.5", Doing::Busy}},
       "127.0.0.4",
       -1},
      {"never from an address holding no more than the newcomer's",
       6,
       256,
       kNow,
       {{"127.0.0.2", Doing::Idle},
        {"127.0.0.2", Doing::SetUp},
        {"127.0.0.3", Doing::Busy},
        {"127.0.0.3", Doing::Busy},
        {"127.0.0.5", Doing::Busy},
        {"127.0.0.5", Doing::Busy}},
       "127.0.0.3",
       -1},
      {"from an address holding more than the newcomer's",
       6,
       256,
       kNow,
       {{"127.0.0.2", Doing::Idle},
        {"127.0.0.2", Doing::SetUp},
        {"127.0.0.2", Doing::Busy},
        {"127.0.0.3", Doing::Busy},
        {"127.0.0.3", Doing::Busy},
        {"127.0.0.5", Doing::Busy}},
       "127.0.0.3",
       1},
      {"none in its first seconds, in set-up or idle: the newcomer is closed",
       4,
       256,
       kNever,
       {{"127.0.0.2", Doing::SetUp},
        {"127.0.0.2", Doing::SetUp},
        {"127.0.0.3", Doing::Idle},
        {"127.0.0.4", Doing::Busy}},
       "127.0.0.5",
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedSetting<std::atomic<int>> total(g_MaxOpenConnections, c.total);
    const ScopedSetting<std::atomic<int>> perAddress(g_MaxConnectionsPerAddress, c.perAddress);
    const ScopedSetting<std::atomic<int>> after(g_MakesWayAfterMs, c.makesWayAfterMs);
    harness::Server server;
    ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::Open() == 0; }));
    Sockets held;
    for (const Held& one : c.held) ASSERT_NO_FATAL_FAILURE(Hold(held, server.port, one.from, one.doing));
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
  }
}

// An association that makes way while idle is aborted, as the peer sees it and the journal says.
TEST(ConnectionCaps, AnIdleAssociationThatMakesWayIsAborted) {
  const ScopedSetting<std::atomic<int>> total(g_MaxOpenConnections, 1);
  const ScopedSetting<std::atomic<int>> after(g_MakesWayAfterMs, 0);
  harness::Server server;
  Sockets held;
  ASSERT_NO_FATAL_FAILURE(Hold(held, server.port, "127.0.0.2", Doing::Idle));
  testing::internal::CaptureStderr();
  Sockets newcomer;
  ASSERT_GE(newcomer.Connect(server.port, "127.0.0.3"), 0);
  const Bytes abort = harness::ReceivePdu(held.open[0]);
  ASSERT_EQ(abort.size(), 10u);
  EXPECT_EQ(abort[0], 0x07) << "an A-ABORT";
  EXPECT_EQ(abort[8], 0) << "from the service user";
  EXPECT_TRUE(ClosedByServer(held.open[0], 20000));
  EXPECT_TRUE(harness::Associate(newcomer.open[0], harness::kVerification));
  ASSERT_TRUE(harness::Release(newcomer.open[0]));
  server.SettleRecords();
  const std::string journal = testing::internal::GetCapturedStderr();
  EXPECT_NE(
      journal.find("The DICOM association of AE Title \"BENCH\" from 127.0.0.2 was aborted by the service to "
                   "make way for a new connection, idle for "),
      std::string::npos)
      << journal;
  EXPECT_EQ(server.SqlValue("SELECT count(*) FROM SERVICE WHERE SERVICE_RESULT = 'Failed' AND "
                            "instr(SERVICE_MESSAGE, 'to make way for a new connection') > 0"),
            "1");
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
  const ScopedSetting<std::atomic<int>> never(g_MakesWayAfterMs, 600000);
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
// new one before the kept one.
TEST_F(HL7ConnectionCaps, AKeptConnectionHoldsItsPlace) {
  const ScopedSetting<std::atomic<int>> after(g_MakesWayAfterMs, 0);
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
  const std::string line =
      "The HL7 connection from 127.0.0.2 was closed by the peer without a whole message: 2 byte(s) kept";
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
  const ScopedSetting<std::atomic<int>> after(g_MakesWayAfterMs, 0);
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

// Regression: a connection past its set-up never made way, so strangers holding every place with
// connections that had sent one whole frame (0B 1C 0D, answered AR) or had associated, and then sat
// quiet, kept a modality out (served 0 times in 182) and a sender (1 in 92). Now the one idle
// longest, of the address holding most, makes way.
TEST_F(FullTable, AModalityAndASenderAreServedWhileConnectionsPastTheirSetUpFillTheTable) {
  const ScopedSetting<std::atomic<int>> after(g_MakesWayAfterMs, 0);
  for (const bool keptHL7 : {true, false}) {
    SCOPED_TRACE(keptHL7 ? "kept HL7 connections between messages" : "quiet associations");
    ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::Open() == 0; }));
    Sockets strangers;
    for (const char* from : {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13"})
      for (int i = 0; i < 4; ++i) {
        if (keptHL7) {
          ASSERT_NO_FATAL_FAILURE(held::HoldKeptHL7(strangers, port_, from));
        } else {
          ASSERT_NO_FATAL_FAILURE(Hold(strangers, dicomPort_, from, Doing::Idle));
        }
      }
    ASSERT_EQ(ConnectionAdmission::Open(), 16) << "the table is full";
    EXPECT_TRUE(harness::EchoAssociation(dicomPort_, "127.0.0.2"));
    MllpPeer sender(port_);
    ASSERT_TRUE(sender.Send(MllpFrame(OrderBytes(Order(keptHL7 ? 1 : 2), "NW", "AL"))));
    EXPECT_NE(sender.Answer().find("MSA|AA|"), std::string::npos);
    EXPECT_LE(ConnectionAdmission::Open(), 16);
  }
}

// Regression: a stranger's new connection pushed out a modality in its TLS handshake: its one
// connection in set-up tied with the stranger's one, and the longer wait, the handshake's, lost.
// A connection in its first seconds never makes way, nor the only one of an address while
// another holds more, nor one of an address holding no more than the newcomer's.
TEST(ConnectionCaps, AModalityInItsTlsHandshakeIsNeverPushedOut) {
  for (const int after : {kMakesWayAfterMs, 0}) {
    SCOPED_TRACE(after);
    const ScopedSetting<std::atomic<int>> makesWay(g_MakesWayAfterMs, after);
    const ScopedSetting<std::atomic<int>> total(g_MaxOpenConnections, 6);
    harness::Server server(60000, TlsCertificates::Shared().ServerTls(true, false));
    ASSERT_EQ(server.accessError, "");
    const int hl7 = FreeLoopbackPort();
    StartServer("RerazWorklistService", "1.0", 0, "RERAZ", hl7, 0, server.database);
    ASSERT_EQ(WaitForListenerBind(g_HL7Listener, 30000), 0);
    ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::Open() == 0; }));
    Sockets held;
    // The modality: connected, its ClientHello still to come.
    ASSERT_NO_FATAL_FAILURE(Hold(held, server.port, "127.0.0.2", Doing::SetUp));
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(held::HoldKeptHL7(held, hl7, "127.0.0.3"));
    ASSERT_NO_FATAL_FAILURE(Hold(held, hl7, "127.0.0.4", Doing::SetUp));
    ASSERT_NO_FATAL_FAILURE(Hold(held, hl7, "127.0.0.5", Doing::SetUp));
    // The stranger on 127.0.0.4 churns new connections; each takes a place, or is closed.
    Sockets churn;
    for (int i = 0; i < 6; ++i) {
      const int before = ConnectionAdmission::OpenFrom(Address("127.0.0.4"));
      const int socket = churn.Connect(hl7, "127.0.0.4");
      ASSERT_TRUE(harness::WaitUntil([&] {
        return ConnectionAdmission::OpenFrom(Address("127.0.0.4")) > before || ClosedByServer(socket, 0);
      }));
    }
    EXPECT_FALSE(ClosedByServer(held.open[0], 0)) << "the modality's handshake goes on";
    EXPECT_EQ(ConnectionAdmission::OpenFrom(Address("127.0.0.2")), 1);
    EXPECT_EQ(ConnectionAdmission::Open(), 6);
  }
}

// Regression: within one address, a connection in its set-up made way for the next of the same
// burst, so a burst behind one NAT address beyond its cap lost more associations than when the
// ones beyond the cap were simply closed: each in its first seconds now keeps its place.
TEST(ConnectionCaps, ABurstBeyondItsAddressCapLosesOnlyThoseBeyondIt) {
  constexpr int kCap = 8;
  constexpr int kBurst = 12;
  const ScopedSetting<std::atomic<int>> cap(g_MaxConnectionsPerAddress, kCap);
  // However slowly the machine runs the burst, its set-ups stay within their first seconds.
  const ScopedSetting<std::atomic<int>> after(g_MakesWayAfterMs, 600000);
  harness::Server server;
  Sockets burst;
  for (int i = 0; i < kBurst; ++i) ASSERT_GE(burst.Connect(server.port, "127.0.0.2"), 0);
  const Bytes request =
      harness::AssociateRequest("NAT", "RERAZ", {{1, harness::kVerification, {harness::kImplicitLittle}}});
  int accepted = 0;
  for (const int socket : burst.open) {
    ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    const Bytes accept = harness::ReceivePdu(socket);
    accepted += accept.size() > 6 && accept[0] == 0x02 ? 1 : 0;
  }
  EXPECT_EQ(accepted, kCap);
  for (int i = 0; i < kCap; ++i)
    EXPECT_TRUE(harness::Release(burst.open[i])) << i << ": the first ones are served";
}

// Regression: beyond the total, the longest-waiting connection of the address with the most in
// set-up made way, and a NAT address with 40 modalities always has some in their first
// milliseconds: 45 % of their associations were pushed out by strangers' silent connections from
// 250 addresses. A modality's connection in its first seconds, or busy, never makes way.
TEST_F(FullTable, ModalityLoopsBehindOneAddressAreNeverPushedOutByStrangersOfManyAddresses) {
  constexpr int kModalities = 40;
  constexpr int kAttemptsEach = 5;
  const ScopedSetting<std::atomic<int>> total(g_MaxOpenConnections, 100);
  const ScopedSetting<std::atomic<int>> traced(g_TracedRefusalsPerMinute, 1000000);
  std::vector<std::string> addresses;
  for (int i = 0; i < 250; ++i) addresses.push_back(Format("127.1.%d.%d", i / 200, i % 200 + 1));
  std::vector<const char*> all;
  for (const std::string& address : addresses) all.push_back(address.c_str());
  const std::vector<const char*> some(all.begin(), all.begin() + 50);
  const JournalCapture journal;
  const SilentStrangers strangers({dicomPort_}, all, 1);
  const SilentStrangers moreStrangers({dicomPort_}, some, 1);
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::Open() == 100; })) << "the table is full";
  std::atomic<int> served{0};
  std::vector<std::thread> modalities;
  for (int i = 0; i < kModalities; ++i)
    modalities.emplace_back([&] {
      for (int attempt = 0; attempt < kAttemptsEach; ++attempt) {
        if (harness::EchoAssociation(dicomPort_, "127.0.0.2")) ++served;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  for (std::thread& modality : modalities) modality.join();
  RecordProperty("modality_associations_served", served.load());
  // Closed at once when the table had no place for them, never pushed out once they had one.
  std::istringstream lines(journal.Text());
  for (std::string line; std::getline(lines, line);)
    if (line.find("from 127.0.0.2 ") != std::string::npos) {
      EXPECT_NE(line.find("was closed by the service at once"), std::string::npos) << line;
    }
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
