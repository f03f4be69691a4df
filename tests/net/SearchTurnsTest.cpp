// The searches' turns against the running service on real sockets: shared by the peers' addresses
// and given back after a slice of work, so that a modality's search waits behind no crowd of
// strangers' searches, no answer under way behind every newcomer and no long scan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/WaitingAnswers.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/ServerHarness.h"
#include "worklist/KeptWorklistConnections.h"

namespace {

using namespace harness;
using Clock = std::chrono::steady_clock;

// A C-FIND on context 1 with these keys (implicit VR little endian).
Bytes Find(std::uint16_t messageId, const std::string& patientName, const std::string& patientId) {
  Bytes identifier;
  PutElement(identifier, 0x0010, 0x0010, Text(patientName));
  PutElement(identifier, 0x0010, 0x0020, Text(patientId));
  return PData({Pdv(1, 0x03, CommandSet(0x0020, messageId, kWorklistFind, true)), Pdv(1, 0x02, identifier)});
}

// A name no row holds, matched on every row: a scan of the whole file.
const std::string kNobody = "*NOBODY*";

// Associations from a few addresses that each ask for kNobody again as soon as they are answered,
// until they are told to stop.
class Scanners {
 public:
  Scanners(int port, const std::vector<const char*>& addresses, int each) {
    for (const char* address : addresses)
      for (int i = 0; i < each; ++i) threads_.emplace_back([this, port, address] { Scan(port, address); });
  }
  ~Scanners() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  Scanners(const Scanners&) = delete;
  Scanners& operator=(const Scanners&) = delete;

  int Answered() const { return answered_.load(); }

 private:
  void Scan(int port, const char* address) {
    const int socket = Connect(port, address);
    if (socket < 0 || !Associate(socket, kWorklistFind)) {
      if (socket >= 0) ::close(socket);
      return;
    }
    for (std::uint16_t id = 1; !stop_; ++id) {
      SendBytes(socket, Find(id, kNobody, ""));
      const std::vector<std::uint16_t> statuses = FindStatuses(socket, 120000);
      if (statuses.empty() || statuses.back() != 0x0000) break;
      ++answered_;
    }
    ::close(socket);
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::vector<std::thread> threads_;
};

class SearchTurns : public ::testing::Test {
 protected:
  void TearDown() override {
    KeptWorklistConnections::SetSearchTurns(KeptWorklistConnections::kMaxSearching);
  }

  // A modality's C-FIND from `address` of the rows with `patientId`: how many responses came before
  // the final one, and how long the answer took from the request; -1 when it failed.
  struct Answer {
    int pending = -1;
    double seconds = 0;
  };
  Answer ModalityFind(const char* address, const std::string& patientName, const std::string& patientId) {
    Answer answer;
    const int socket = Connect(server.port, address);
    if (socket < 0) return answer;
    if (Associate(socket, kWorklistFind)) {
      const auto asked = Clock::now();
      SendBytes(socket, Find(1, patientName, patientId));
      const std::vector<std::uint16_t> statuses = FindStatuses(socket, 120000);
      answer.seconds = std::chrono::duration<double>(Clock::now() - asked).count();
      if (!statuses.empty() && statuses.back() == 0x0000)
        answer.pending = static_cast<int>(statuses.size()) - 1;
      Release(socket);
    }
    ::close(socket);
    return answer;
  }

  // Every turn held and at least `waiting` searches waiting for one.
  static bool TurnsHeldAndWaiting(std::size_t turns, std::size_t waiting) {
    return WaitUntil(
        [&] {
          return KeptWorklistConnections::Searching() == turns &&
                 KeptWorklistConnections::WaitingForTurns() >= waiting;
        },
        60000);
  }

  // A modality's C-FIND of `patientId` from an address of its own while `each` associations from
  // each of three others loop scans, with every one of `turns` turns held and `waiting` more
  // searches waiting; and how many still wait once it is answered.
  struct Beside {
    Answer answer;
    std::size_t waitingAfter = 0;
  };
  Beside BesideScans(std::size_t turns, int each, std::size_t waiting, const std::string& patientId) {
    KeptWorklistConnections::SetSearchTurns(turns);
    Scanners scans(server.port, {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, each);
    Beside beside;
    EXPECT_TRUE(TurnsHeldAndWaiting(turns, waiting));
    beside.answer = ModalityFind("127.0.0.9", "", patientId);
    beside.waitingAfter = KeptWorklistConnections::WaitingForTurns();
    return beside;
  }

  Server server;
};

// Regression: turns went in order of arrival, each waiter woken by a broadcast or its own 20 ms
// timer, so a crowd of small C-FINDs from a few addresses kept every modality of a site from its
// worklist. A turn that comes free now goes to the waiting address holding fewest: a modality of
// another address is answered next, however many searches the crowd has queued.
TEST_F(SearchTurns, AModalityOfAnotherAddressIsAnsweredWhileACrowdHoldsEveryTurn) {
  server.SeedWorklist(20000);
  const Beside beside = BesideScans(2, 12, 24, "P00002");
  EXPECT_EQ(beside.answer.pending, 1);
  EXPECT_LT(beside.answer.seconds, 2.0);
  // The crowd still waits: the modality was not served after it.
  EXPECT_GE(beside.waitingAfter, 12u);
}

// Regression: a search whose answer went on after a send waited behind every search beginning, so
// a modality's long answer stalled for as long as strangers kept asking. It now queues by its
// address like any other and is given a turn within one round.
TEST_F(SearchTurns, AnAnswerInManySendsGetsItsTurnsWhileOthersLoopScans) {
  server.SeedWorklist(20000);
  harness::Run(
      "sqlite3 '" + server.database +
      "' \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, MODALITY, SCHEDULED_STATION_AE_TITLE, MESSAGE) "
      "SELECT printf('Q%04d', i), 'ROE JOHN', 'CT', 'CT9', '' FROM n;\"");
  // Past the budget of the answers waiting, every response is a send of its own: 600 of them, each
  // after its search gave its turn back.
  const ScopedSetting<std::atomic<std::uint64_t>> budget(g_WaitingAnswerBudgetBytes, 0);
  const Beside beside = BesideScans(4, 10, 10, "Q*");
  EXPECT_EQ(beside.answer.pending, 600);
  EXPECT_LT(beside.answer.seconds, 20.0);
  EXPECT_GT(beside.waitingAfter, 0u);
}

// Regression: a search held its turn for the whole of its scan, so a modality's indexed C-FIND
// waited for strangers' scans of the whole file. A search now gives its turn back after a slice of
// work when others wait, and goes on after them.
TEST_F(SearchTurns, AModalityIsAnsweredBetweenTheSlicesOfLongScans) {
  server.SeedWorklist(200000);
  KeptWorklistConnections::SetSearchTurns(1);
  const auto alone = Clock::now();
  ASSERT_EQ(ModalityFind("127.0.0.2", kNobody, "").pending, 0);
  const double scan = std::chrono::duration<double>(Clock::now() - alone).count();
  Scanners scans(server.port, {"127.0.0.2", "127.0.0.3"}, 2);
  ASSERT_TRUE(TurnsHeldAndWaiting(1, 3));
  const int scansBefore = scans.Answered();
  const Answer answer = ModalityFind("127.0.0.9", "", "P00002");
  EXPECT_EQ(answer.pending, 1);
  // Within a slice or two of the scans, on a busy machine: far less than one whole scan.
  EXPECT_LT(answer.seconds, std::max(2.0, scan / 4)) << "one scan alone took " << scan << " s";
  EXPECT_LE(scans.Answered() - scansBefore, 1);
}

// A search that waits for a turn while its peer goes away leaves the queue without being searched:
// a crowd that connects, asks and leaves holds no place in it.
TEST_F(SearchTurns, ASearchWhosePeerLeftLeavesTheQueue) {
  server.SeedWorklist(200000);
  KeptWorklistConnections::SetSearchTurns(1);
  Scanners scan(server.port, {"127.0.0.2"}, 1);
  ASSERT_TRUE(TurnsHeldAndWaiting(1, 0));
  const int scansBefore = scan.Answered();
  const int socket = Connect(server.port, "127.0.0.3");
  ASSERT_GE(socket, 0);
  ASSERT_TRUE(Associate(socket, kWorklistFind));
  SendBytes(socket, Find(1, "", "P00002"));
  ASSERT_TRUE(TurnsHeldAndWaiting(1, 1));
  ::close(socket);
  EXPECT_TRUE(WaitUntil([] { return KeptWorklistConnections::WaitingForTurns() == 0; }, 60000));
  // It left by itself: the scan that holds the turn has not ended, so none was given to it.
  EXPECT_EQ(scan.Answered(), scansBefore);
}

}  // namespace
