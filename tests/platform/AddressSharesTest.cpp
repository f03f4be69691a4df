#include "platform/AddressShares.h"

#include <gtest/gtest.h>

#include <vector>

TEST(AddressShares, CountsByAddressAndForgetsAnAddressThatHoldsNothing) {
  AddressShares shares;
  shares.Add(1, 100);
  shares.Add(2, 30);
  shares.Add(1, 20);
  EXPECT_EQ(shares.HeldBy(1), 120u);
  EXPECT_EQ(shares.Held(), 150u);
  EXPECT_EQ(shares.Holders(), 2u);
  shares.Remove(2, 30);
  EXPECT_EQ(shares.Holders(), 1u);
  EXPECT_EQ(shares.HeldBy(2), 0u);
  // More given back than held leaves nothing held, never a wrapped count.
  shares.Remove(1, 500);
  EXPECT_EQ(shares.Held(), 0u);
  EXPECT_EQ(shares.Holders(), 0u);
}

TEST(AddressShares, RanksTheAddressHoldingMostFirstAndTiesByAddress) {
  AddressShares shares;
  shares.Add(7, 10);
  shares.Add(3, 50);
  shares.Add(5, 50);
  shares.Add(9, 1);
  EXPECT_EQ(shares.HoldingMost(), 3u);
  EXPECT_EQ(shares.HoldingMost(3), 5u);
  std::vector<AddressShares::Address> order;
  shares.FromMost([&](AddressShares::Address address, std::uint64_t) {
    order.push_back(address);
    return address == 7;
  });
  EXPECT_EQ(order, (std::vector<AddressShares::Address>{3, 5, 7}));
  shares.Remove(3, 45);
  EXPECT_EQ(shares.HoldingMost(), 5u);
  AddressShares alone;
  alone.Add(4, 8);
  EXPECT_EQ(alone.HoldingMost(4), std::nullopt);
}

// The fair part is what bites under contention: an address alone may hold everything; one asking
// beside others may take room from them only up to an equal part.
TEST(AddressShares, AFairPartCountsTheAskingAddressAmongTheHolders) {
  AddressShares shares;
  EXPECT_EQ(shares.FairPart(1000, 1), 1000u);
  EXPECT_TRUE(shares.WithinFairPart(1, 1000, 1000));
  shares.Add(1, 900);
  EXPECT_EQ(shares.FairPart(1000, 1), 1000u);
  EXPECT_EQ(shares.FairPart(1000, 2), 500u);
  EXPECT_TRUE(shares.WithinFairPart(2, 500, 1000));
  EXPECT_FALSE(shares.WithinFairPart(2, 501, 1000));
  // The address holding most is past its part once another holds any.
  shares.Add(2, 50);
  EXPECT_FALSE(shares.WithinFairPart(1, 1, 1000));
  EXPECT_TRUE(shares.WithinFairPart(2, 450, 1000));
}
