// The shares of the budget of what is being received: an address takes all that no other is waiting
// for; when the budget is full, an address asking less than its fair part gets room from the address
// holding most (its largest share, of two alike the newest, cut short and woken), counted free only
// once that share lets go; an asker at or past its fair part is refused and cuts nothing.
#include "net/RequestBudgetShare.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "net/ConnectionLimits.h"
#include "tests/support/ScopedSetting.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

in_addr Address(const char* dotted) {
  in_addr address{};
  ::inet_pton(AF_INET, dotted, &address);
  return address;
}

// A share whose owner, once woken by its cut, lets go on a thread of its own, as a connection's
// thread does; `woken` says whether it was.
class Owner {
 public:
  Owner(const char* from, std::uint64_t bytes)
      : share_(Address(from), [this] { woken_.set_value(); }), woken(woken_.get_future().share()) {
    EXPECT_EQ(share_.Resize(bytes), ShareResize::Done) << from;
    letGo_ = std::thread([this] {
      woken.wait();
      if (ending_) return;  // never cut
      EXPECT_TRUE(share_.Cut());
      EXPECT_EQ(share_.Resize(share_.Bytes() + 1), ShareResize::Cut) << "a cut share only shrinks";
      EXPECT_EQ(share_.Resize(0), ShareResize::Done);
    });
  }
  ~Owner() {
    if (!Woken()) {
      ending_ = true;
      woken_.set_value();
    }
    letGo_.join();
  }
  bool Woken() const { return woken.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  RequestBudgetShare& Share() { return share_; }

 private:
  RequestBudgetShare share_;
  std::promise<void> woken_;
  std::atomic<bool> ending_{false};

 public:
  std::shared_future<void> woken;

 private:
  std::thread letGo_;
};

TEST(RequestBudgetShare, ALoneAddressTakesTheWholeBudgetAndNothingMore) {
  const ScopedSetting budget(g_UnfinishedRequestBudgetBytes, 16 * kMiB);
  std::vector<std::unique_ptr<RequestBudgetShare>> shares;
  for (int i = 0; i < 8; ++i) {
    shares.push_back(std::make_unique<RequestBudgetShare>(Address("127.0.0.3")));
    EXPECT_EQ(shares.back()->Resize(2 * kMiB), ShareResize::Done) << "share " << i;
  }
  EXPECT_EQ(UnfinishedRequestBytesFrom(Address("127.0.0.3")), 16 * kMiB);
  RequestBudgetShare more(Address("127.0.0.3"));
  EXPECT_EQ(more.Resize(1), ShareResize::PastBudget);
  EXPECT_EQ(more.Bytes(), 0u);
  for (const auto& share : shares) EXPECT_FALSE(share->Cut());
  // A shrink always fits, also past the budget lowered meanwhile.
  g_UnfinishedRequestBudgetBytes = kMiB;
  EXPECT_EQ(shares[0]->Resize(kMiB), ShareResize::Done);
  EXPECT_EQ(UnfinishedRequestBytes(), 15 * kMiB);
  shares.clear();
  EXPECT_EQ(UnfinishedRequestBytes(), 0u);
  EXPECT_EQ(UnfinishedRequestBytesFrom(Address("127.0.0.3")), 0u);
}

TEST(RequestBudgetShare, TheAddressHoldingMostYieldsItsLargestThenNewestShareToAnAskerBelowItsPart) {
  const ScopedSetting budget(g_UnfinishedRequestBudgetBytes, 16 * kMiB);
  // .3 holds 7 MiB in shares of 3, 3 and 1; .4 holds 6 and .5 holds 3: the budget is full.
  std::vector<std::unique_ptr<Owner>> owners;
  const struct {
    const char* from;
    std::uint64_t bytes;
  } held[] = {{"127.0.0.3", 3 * kMiB},
              {"127.0.0.3", 3 * kMiB},
              {"127.0.0.3", kMiB},
              {"127.0.0.4", 6 * kMiB},
              {"127.0.0.5", 3 * kMiB}};
  for (const auto& h : held) owners.push_back(std::make_unique<Owner>(h.from, h.bytes));
  ASSERT_EQ(UnfinishedRequestBytes(), 16 * kMiB);

  // A fresh address asks 1 MiB, far below its fair part of 4 MiB: the newest of .3's 3 MiB shares
  // is cut, and the room is the asker's once that share has let go.
  RequestBudgetShare fresh(Address("127.0.0.9"));
  EXPECT_EQ(fresh.Resize(kMiB), ShareResize::Done);
  EXPECT_EQ(fresh.Bytes(), kMiB);
  const bool expectedCut[] = {false, true, false, false, false};
  for (std::size_t i = 0; i < owners.size(); ++i)
    EXPECT_EQ(owners[i]->Woken(), expectedCut[i]) << "share " << i;
  EXPECT_EQ(UnfinishedRequestBytesFrom(Address("127.0.0.3")), 4 * kMiB);
  EXPECT_LE(UnfinishedRequestBytes(), 16 * kMiB);

  // Room left by the cut: taken with no further cut.
  EXPECT_EQ(fresh.Resize(3 * kMiB), ShareResize::Done);
  // Past it, .4 now holds most (6 MiB, above the fair part of 4): its share goes.
  EXPECT_EQ(fresh.Resize(4 * kMiB), ShareResize::Done);
  EXPECT_TRUE(owners[3]->Woken());
  EXPECT_FALSE(owners[0]->Woken());
  EXPECT_FALSE(owners[2]->Woken());
  EXPECT_FALSE(owners[4]->Woken());
}

TEST(RequestBudgetShare, AnAskerAtItsFairPartIsRefusedAndCutsNothing) {
  const ScopedSetting budget(g_UnfinishedRequestBudgetBytes, 16 * kMiB);
  Owner a("127.0.0.3", 8 * kMiB);
  Owner b("127.0.0.4", 6 * kMiB);
  RequestBudgetShare c(Address("127.0.0.5"));
  ASSERT_EQ(c.Resize(2 * kMiB), ShareResize::Done);
  const struct {
    const char* what;
    std::uint64_t size;  // of c; its fair part is 16 / 3 MiB
  } refused[] = {
      {"past its fair part", 6 * kMiB},
      {"more than the whole budget", 17 * kMiB},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(c.Resize(r.size), ShareResize::PastBudget);
    EXPECT_EQ(c.Bytes(), 2 * kMiB);
  }
  EXPECT_FALSE(a.Woken());
  EXPECT_FALSE(b.Woken());
  // Within it, room is made from the address holding most.
  EXPECT_EQ(c.Resize(5 * kMiB), ShareResize::Done);
  EXPECT_TRUE(a.Woken());
  EXPECT_FALSE(b.Woken());
}

TEST(RequestBudgetShare, NothingIsCutWhileTheBudgetHasRoomAndAnAskerWaitsOnlyAMoment) {
  const ScopedSetting budget(g_UnfinishedRequestBudgetBytes, 16 * kMiB);
  const ScopedSetting wait(g_BudgetRoomWaitMs, 200);
  RequestBudgetShare large(Address("127.0.0.3"));
  ASSERT_EQ(large.Resize(15 * kMiB), ShareResize::Done);
  RequestBudgetShare fresh(Address("127.0.0.9"));
  EXPECT_EQ(fresh.Resize(kMiB), ShareResize::Done);
  EXPECT_FALSE(large.Cut());

  // A share cut whose owner does not let go (its thread busy elsewhere): the asker is refused once
  // the wait is over, and gets nothing meanwhile.
  EXPECT_EQ(fresh.Resize(2 * kMiB), ShareResize::PastBudget);
  EXPECT_TRUE(large.Cut());
  EXPECT_EQ(fresh.Bytes(), kMiB);
  EXPECT_EQ(UnfinishedRequestBytes(), 16 * kMiB);
  // Once it does, the bytes are free.
  EXPECT_EQ(large.Resize(0), ShareResize::Done);
  EXPECT_EQ(fresh.Resize(2 * kMiB), ShareResize::Done);
}

}  // namespace
