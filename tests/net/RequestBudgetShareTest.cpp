// The shares of the budget of what is being received: large shares leave the last quarter to the
// small ones, the shares of one address hold at most its part, a growth that does not fit changes
// nothing, and a share that shrinks or ends always gives back.
#include "net/RequestBudgetShare.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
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

TEST(RequestBudgetShare, LargeSharesLeaveTheLastQuarterAndAnAddressHoldsItsPart) {
  const ScopedSetting budget(g_UnfinishedRequestBudgetBytes, 16 * kMiB);
  const std::uint64_t before = UnfinishedRequestBytes();
  const struct {
    const char* what;
    const char* from;  // nullptr: a DICOM request, counted only in the whole
    std::uint64_t bytes;
    ShareResize expected;
  } steps[] = {
      {"an address's frame within its part", "127.0.0.3", 3 * kMiB, ShareResize::Done},
      {"a second frame that would take the address past its part", "127.0.0.3", 2 * kMiB,
       ShareResize::PastAddressPart},
      {"a frame that fills the part", "127.0.0.3", kMiB, ShareResize::Done},
      {"another address's frame", "127.0.0.4", 4 * kMiB, ShareResize::Done},
      {"a large request up to three quarters", nullptr, 4 * kMiB, ShareResize::Done},
      {"a large request past three quarters", nullptr, kMiB, ShareResize::PastBudget},
      {"a small request into the last quarter", nullptr, kSmallRequestBytes, ShareResize::Done},
      {"a third address's small frame into it", "127.0.0.5", kSmallRequestBytes, ShareResize::Done},
  };
  std::vector<std::unique_ptr<RequestBudgetShare>> shares;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    shares.push_back(step.from != nullptr ? std::make_unique<RequestBudgetShare>(Address(step.from))
                                          : std::make_unique<RequestBudgetShare>());
    const std::uint64_t held = UnfinishedRequestBytes();
    EXPECT_EQ(shares.back()->Resize(step.bytes), step.expected);
    // A growth that does not fit leaves everything as it was.
    if (step.expected != ShareResize::Done) {
      EXPECT_EQ(shares.back()->Bytes(), 0u);
      EXPECT_EQ(UnfinishedRequestBytes(), held);
    }
  }
  EXPECT_EQ(UnfinishedRequestBytesFrom(Address("127.0.0.3")), 4 * kMiB);
  // A shrink always fits, also past the budget lowered meanwhile.
  g_UnfinishedRequestBudgetBytes = kMiB;
  EXPECT_EQ(shares[0]->Resize(kMiB), ShareResize::Done);
  EXPECT_EQ(UnfinishedRequestBytesFrom(Address("127.0.0.3")), 2 * kMiB);
  shares.clear();
  EXPECT_EQ(UnfinishedRequestBytes(), before);
  EXPECT_EQ(UnfinishedRequestBytesFrom(Address("127.0.0.3")), 0u);
}

}  // namespace
