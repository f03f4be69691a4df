#include "platform/FairTurns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/WaitForState.h"

namespace {

// Work that waits for a turn on a thread of its own and, once given one, holds it until released.
class Worker {
 public:
  Worker(FairTurns& turns, FairTurns::Address address, std::vector<FairTurns::Address>& served,
         std::mutex& mutex)
      : thread_([&turns, address, &served, &mutex, this] {
          turn_ = turns.Take(address, [this] { return !abandoned_.load(); });
          {
            const std::lock_guard<std::mutex> lock(mutex);
            if (turn_.Taken()) served.push_back(address);
          }
          given_ = true;
          while (!released_ && !abandoned_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          turn_.Release();
        }) {}
  ~Worker() {
    released_ = true;
    thread_.join();
  }
  void Release() { released_ = true; }
  void Abandon() { abandoned_ = true; }
  bool Given() const { return given_.load(); }

 private:
  FairTurns::Turn turn_;
  std::atomic<bool> given_{false}, released_{false}, abandoned_{false};
  std::thread thread_;
};

bool WantedAlways() { return true; }

}  // namespace

// A crowd from one address queued first must not keep a newcomer from another address waiting:
// the next free turn goes to the address holding none.
TEST(FairTurns, AFreeTurnGoesToTheWaitingAddressHoldingFewest) {
  FairTurns turns(2);
  std::vector<FairTurns::Address> served;
  std::mutex mutex;
  FairTurns::Turn first = turns.Take(1, WantedAlways);
  FairTurns::Turn second = turns.Take(1, WantedAlways);
  ASSERT_TRUE(first.Taken() && second.Taken());
  std::vector<std::unique_ptr<Worker>> crowd;
  for (int i = 0; i < 5; ++i) {
    crowd.push_back(std::make_unique<Worker>(turns, 1, served, mutex));
    ASSERT_TRUE(WaitForState([&] { return turns.Waiting() == crowd.size(); }));
  }
  Worker newcomer(turns, 2, served, mutex);
  ASSERT_TRUE(WaitForState([&] { return turns.Waiting() == 6; }));
  first.Release();
  ASSERT_TRUE(WaitForState([&] { return newcomer.Given(); }));
  EXPECT_EQ(served, (std::vector<FairTurns::Address>{2}));
  EXPECT_EQ(turns.Holding(), 2u);
  EXPECT_EQ(turns.Waiting(), 5u);
}

// Addresses with many waiting are served round, one of each a round, not in order of arrival.
TEST(FairTurns, WaitingAddressesAreServedRound) {
  FairTurns turns(1);
  std::vector<FairTurns::Address> served;
  std::mutex mutex;
  FairTurns::Turn held = turns.Take(9, WantedAlways);
  std::vector<std::unique_ptr<Worker>> workers;
  for (const FairTurns::Address address : {1u, 1u, 1u, 2u, 2u, 3u}) {
    workers.push_back(std::make_unique<Worker>(turns, address, served, mutex));
    ASSERT_TRUE(WaitForState([&] { return turns.Waiting() == workers.size(); }));
  }
  held.Release();
  for (std::size_t i = 0; i < workers.size(); ++i) {
    ASSERT_TRUE(WaitForState([&] {
      const std::lock_guard<std::mutex> lock(mutex);
      return served.size() == i + 1;
    }));
    for (auto& worker : workers)
      if (worker->Given()) worker->Release();
  }
  EXPECT_EQ(served, (std::vector<FairTurns::Address>{1, 2, 3, 1, 2, 1}));
}

// A waiter whose work is no longer wanted leaves the queue at its next recheck and is never given
// a turn, and one that passes its turn goes on after those who waited.
TEST(FairTurns, AnAbandonedWaiterLeavesAndAPassedTurnComesBackAfterTheOthers) {
  FairTurns turns(1, std::chrono::milliseconds(5));
  std::vector<FairTurns::Address> served;
  std::mutex mutex;
  FairTurns::Turn held = turns.Take(1, WantedAlways);
  EXPECT_TRUE(held.Pass(WantedAlways));  // nobody waits: the turn is kept
  {
    Worker gone(turns, 2, served, mutex);
    ASSERT_TRUE(WaitForState([&] { return turns.Waiting() == 1; }));
    gone.Abandon();
    ASSERT_TRUE(WaitForState([&] { return turns.Waiting() == 0; }));
  }
  Worker other(turns, 3, served, mutex);
  ASSERT_TRUE(WaitForState([&] { return turns.Waiting() == 1; }));
  std::thread passing([&] {
    EXPECT_TRUE(held.Pass(WantedAlways));
    const std::lock_guard<std::mutex> lock(mutex);
    served.push_back(1);
  });
  ASSERT_TRUE(WaitForState([&] { return other.Given(); }));
  other.Release();
  passing.join();
  EXPECT_EQ(served, (std::vector<FairTurns::Address>{3, 1}));
  EXPECT_TRUE(held.Taken());
}
