#include "dicom/UidGenerator.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> Components(const std::string& uid) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = uid.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(uid.substr(start, dot - start));
  parts.push_back(uid.substr(start));
  return parts;
}

// Digits and dots, at most 63 characters, no empty component, none with a leading zero.
void ExpectWellFormed(const std::string& uid) {
  ASSERT_LE(uid.size(), kMaxUidLength) << uid;
  for (const auto& part : Components(uid)) {
    ASSERT_FALSE(part.empty()) << uid;
    EXPECT_EQ(part.find_first_not_of("0123456789"), std::string::npos) << uid;
    EXPECT_TRUE(part == "0" || part[0] != '0') << uid;
  }
}

TEST(GenerateUID, DefaultRootThenMachineProcessTimeAndCounter) {
  const auto before = static_cast<unsigned long>(std::time(nullptr));
  const std::string uid = GenerateUID();
  const auto after = static_cast<unsigned long>(std::time(nullptr));
  ExpectWellFormed(uid);
  ASSERT_TRUE(uid.starts_with(g_UidRoots[0] + ".")) << uid;
  const auto parts = Components(uid);
  ASSERT_EQ(parts.size(), 11u) << uid;
  EXPECT_EQ(parts[7], std::to_string(GetMachineNumber()));
  EXPECT_EQ(parts[8], std::to_string(getpid()));
  EXPECT_GE(std::stoul(parts[9]), before);
  EXPECT_LE(std::stoul(parts[9]), after);

  const auto next = Components(GenerateUID(g_UidRoots[2]));
  EXPECT_EQ(std::stoul(next[10]), std::stoul(parts[10]) + 1);
}

TEST(GenerateUID, RootEndingInDotGivesOneDot) {
  const std::string uid = GenerateUID("1.2.3.");
  ExpectWellFormed(uid);
  EXPECT_TRUE(uid.starts_with("1.2.3." + std::to_string(GetMachineNumber()) + ".")) << uid;
}

TEST(GenerateUID, LongRootKeepsTimeAndCounterWhole) {
  const std::string root60 = "1.2.826.0.1.3680043.9.7433.1.12345678901234567890.1234567890";
  ASSERT_EQ(root60.size(), 60u);
  const std::string first = GenerateUID(root60);
  const std::string second = GenerateUID(root60);
  for (const auto& uid : {first, second}) {
    ExpectWellFormed(uid);
    EXPECT_GE(uid.size(), kMaxUidLength - 2) << uid;  // less only by a dot the cut left at the end
    EXPECT_EQ(uid.substr(0, 40), root60.substr(0, 40));
  }
  const auto a = Components(first);
  const auto b = Components(second);
  EXPECT_EQ(std::stoul(b.back()), std::stoul(a.back()) + 1);
  EXPECT_EQ(a[a.size() - 2].size(), std::to_string(std::time(nullptr)).size());
  // A root that leaves no room for even the tail is cut, and a cut never leaves a dot behind.
  ExpectWellFormed(GenerateUID(std::string(70, '1')));
  ExpectWellFormed(GenerateUID("1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.24.25"));
}

TEST(GenerateUID, UniqueAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  const std::string longRoot(55, '9');
  std::mutex lock;
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> mine;
      for (int i = 0; i < kPerThread; ++i)
        mine.push_back(GenerateUID(t % 2 ? std::string_view(longRoot) : std::string_view()));
      const std::lock_guard guard(lock);
      seen.insert(mine.begin(), mine.end());
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(MachineNumber, CrcOfTheSixteenMachineFacts) {
  EXPECT_EQ(MachineFacts().size(), 16u);
  EXPECT_EQ(GetMachineNumber(), MachineFactsCrc(MachineFacts()));
  // Register from 0, no final inversion: the common CRC-32 table, not the common CRC-32 value.
  std::string unresolved("\x01\x00\x00\x00", 4);
  for (char b = 2; b < 14; ++b) unresolved += b;
  EXPECT_EQ(MachineFactsCrc(unresolved), 0xCBAA671Bu);
  EXPECT_EQ(MachineFactsCrc(""), 0u);
}

}  // namespace
