// What the provider holds for answers whose peers do not read them: bounded for the process, by
// address, in the process and in the kernel, while a fresh modality is answered.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/WaitingAnswers.h"
#include "tests/support/HeldConnections.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/ServerHarness.h"

namespace {

using harness::Bytes;

using held::Address;

// A batch reserves what it may build before any of it is built, so that many begun at once
// cannot each take the room the budget had for one.
TEST(WaitingAnswers, PastTheBudgetOnlyAnAddressBeyondItsFairPartSendsOneResponseAtATime) {
  const ScopedSetting<std::atomic<std::uint64_t>> budget(g_WaitingAnswerBudgetBytes, 1000);
  const in_addr stranger = Address("10.0.0.1");
  const in_addr other = Address("10.0.0.2");
  const in_addr fresh = Address("10.0.0.3");
  WaitingAnswer first(stranger, 600);
  EXPECT_EQ(first.Limit(), 600u) << "the budget has room";
  first.Holds(500);
  EXPECT_EQ(WaitingAnswer::Waiting(), 600u) << "what it reserved";
  const WaitingAnswer second(stranger, 300);
  EXPECT_EQ(second.Limit(), 300u);
  const WaitingAnswer third(stranger, 300);
  EXPECT_EQ(third.Limit(), 0u) << "no room, and no other address asks";
  {
    const WaitingAnswer fromFresh(fresh, 300);
    EXPECT_EQ(fromFresh.Limit(), 300u) << "within its half";
  }
  WaitingAnswer fromOther(other, 100);
  EXPECT_EQ(fromOther.Limit(), 100u) << "within its half";
  const WaitingAnswer moreFromOther(other, 500);
  EXPECT_EQ(moreFromOther.Limit(), 0u) << "past its half";
  fromOther.Holds(150);
  EXPECT_EQ(WaitingAnswer::WaitingFor(stranger), 900u);
  EXPECT_EQ(WaitingAnswer::WaitingFor(other), 150u) << "what it holds beyond what it reserved";
}

// The bytes the server's end of the connection whose own end is `socket` has queued and not yet
// sent; -1 when the server's end is not found.
long UnsentByServer(int socket) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
  DIR* fds = ::opendir("/proc/self/fd");
  long unsent = -1;
  while (dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    if (fd <= 2 || fd == socket || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
      continue;
    if (peer.sin_port != local.sin_port || peer.sin_addr.s_addr != local.sin_addr.s_addr) continue;
    int bytes = 0;
    if (::ioctl(fd, SIOCOUTQNSD, &bytes) == 0) unsent = std::max(unsent, static_cast<long>(bytes));
  }
  ::closedir(fds);
  return unsent;
}

// Regression: 19 addresses x 256 associations each asking for a large worklist and reading
// nothing got the service killed in a memory cgroup of 3 GiB: besides its own copies, each held
// search let the kernel's send buffer of its socket grow to megabytes. The kernel holds at most
// the low-water mark unsent for each, the process its budget for them all, and a fresh modality
// from another address is answered whole meanwhile.
TEST(UnreadAnswers, WhatTheyHoldIsBoundedAndAFreshSearchIsAnsweredWhole) {
  constexpr int kRows = 4000;
  constexpr std::uint64_t kBudget = 256 * 1024;
  const ScopedSetting<std::atomic<std::uint64_t>> budget(g_WaitingAnswerBudgetBytes, kBudget);
  harness::Server server;
  server.SeedWorklist(kRows);
  held::Sockets unread;
  const char* const from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  for (const char* address : from)
    for (int i = 0; i < 4; ++i) {
      const int held = unread.Connect(server.port, address);
      ASSERT_GE(held, 0);
      const int small = 4096;
      ::setsockopt(held, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      harness::SendBytes(held, harness::EchoAndFindAssociateRequest());
      ASSERT_EQ(harness::ReceivePdu(held)[0], 0x02);
      harness::SendBytes(held, harness::UniversalFind(3));
    }
  for (const char* address : from)
    ASSERT_TRUE(harness::WaitUntil([&] { return WaitingAnswer::WaitingFor(Address(address)) > 0; }))
        << address << " waits for its peers";
  for (const int socket : unread.open) {
    long unsent = -1;
    // Once the peer's window is shut, what the kernel holds stops growing.
    ASSERT_TRUE(harness::WaitUntil([&] {
      const long before = UnsentByServer(socket);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      unsent = UnsentByServer(socket);
      return unsent >= 0 && unsent == before;
    }));
    EXPECT_LE(unsent, kAnswerNotSentLowWaterBytes + 64 * 1024);
  }
  // The budget, the fair parts of the addresses that kept to theirs, and one response each
  // beyond them (their log lines with them): a few KiB; and each search's keys of its matches
  // still to answer, 8 bytes a row, which wait with its answer.
  EXPECT_LE(WaitingAnswer::Waiting(), 2 * kBudget + 12 * (8192 + kRows * 8));

  const int fresh = harness::Connect(server.port, "127.0.0.9");
  harness::SendBytes(fresh, harness::EchoAndFindAssociateRequest());
  ASSERT_EQ(harness::ReceivePdu(fresh)[0], 0x02);
  harness::SendBytes(fresh, harness::UniversalFind(3));
  int pending = 0;
  std::uint16_t final = 0xFF00;
  while (final == 0xFF00) {
    const Bytes pdu = harness::ReceivePdu(fresh);
    ASSERT_GE(pdu.size(), 12u);
    for (std::size_t at = 6; at + 6 <= pdu.size();) {
      const std::size_t end = at + 4 +
                              (std::size_t{pdu[at]} << 24 | std::size_t{pdu[at + 1]} << 16 |
                               std::size_t{pdu[at + 2]} << 8 | pdu[at + 3]);
      if (pdu[at + 5] == 0x03) {
        final = harness::StatusOf(pdu.data() + end);
        pending += final == 0xFF00;
      }
      at = end;
    }
  }
  EXPECT_EQ(pending, kRows);
  EXPECT_EQ(final, 0x0000);
  EXPECT_TRUE(harness::Release(fresh));
  ::close(fresh);
}

}  // namespace
