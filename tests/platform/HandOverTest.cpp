// The handing of the data tree to a service account, walked while that account changes the tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/AccountAccess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestAccount.h"

namespace {

struct stat StatusOf(const std::string& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status;
}

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!account_.Made()) GTEST_SKIP() << TestAccount::WhyNotMade();
    ASSERT_TRUE(LookUpServiceAccount(account_.Name(), service_));
    // A stand-in for /etc: root's folder, a file only root may change and a folder of its own.
    ASSERT_EQ(::mkdir(outside_.c_str(), 0755), 0);
    std::ofstream(outside_ + "/shadow") << "root:x:";
    ASSERT_EQ(::chmod((outside_ + "/shadow").c_str(), 0640), 0);
    ASSERT_EQ(::mkdir((outside_ + "/inner").c_str(), 0700), 0);
    // The data tree: root's, but for a folder an earlier hand-over gave the account, which holds a
    // folder of root's (made since, as root) with a log in it.
    ASSERT_EQ(::mkdir(tree_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(theirs_.c_str(), 0700), 0);
    ASSERT_EQ(::chown(theirs_.c_str(), service_.uid, service_.gid), 0);
    ASSERT_EQ(::mkdir(flipped_.c_str(), 0700), 0);
    std::ofstream(flipped_ + "/log.txt") << "Doe^Jane";
  }
  // The account's best chance: the folder it flips holds only names that root's folder holds too,
  // and enough of them that a walk by name spends a while inside it.
  void ShareNamesWithOutside() const {
    ASSERT_EQ(::unlink((flipped_ + "/log.txt").c_str()), 0);
    for (int n = 0; n < 200; ++n) {
      const std::string name = "/" + std::to_string(n) + ".txt";
      std::ofstream(outside_ + name) << "root's";
      ASSERT_EQ(::chmod((outside_ + name).c_str(), 0640), 0);
      std::ofstream(flipped_ + name) << n;
    }
    std::ofstream(flipped_ + "/shadow") << "Doe^John";
  }

  // Nothing of root's folder changed owner or mode.
  void ExpectOutsideUntouched() const {
    std::vector<std::pair<std::string, unsigned>> entries = {{outside_, 0755}};
    for (const auto& entry : std::filesystem::directory_iterator(outside_))
      entries.emplace_back(entry.path().string(), entry.path().filename() == "inner" ? 0700 : 0640);
    for (const auto& [path, mode] : entries) {
      const struct stat status = StatusOf(path);
      EXPECT_EQ(status.st_uid, 0u) << path;
      EXPECT_EQ(status.st_gid, 0u) << path;
      EXPECT_EQ(status.st_mode & 07777, mode) << path;
    }
  }

  const TestAccount account_{"rerazt63ah"};
  ServiceAccount service_;
  const TemporaryFolder temporary_{"reraz-handover"};
  const std::string outside_ = temporary_.Path() + "/etc";
  const std::string tree_ = temporary_.Path() + "/data";
  const std::string theirs_ = tree_ + "/theirs";
  const std::string flipped_ = theirs_ + "/flip";
};

// Regression: the hand-over walked the tree with nftw, which opens each folder by its name,
// following a link, and changed owners by whole path: the account, flipping a folder of its tree to
// a link while root handed the tree over, had root's stand-in for /etc/shadow become its own in 4 to
// 10 of 100 attempts, the hand-over sometimes reporting success.
TEST_F(HandOver, AFolderFlippedToALinkWhileTheTreeIsHandedIsNeverEntered) {
  ShareNamesWithOutside();
  std::atomic<bool> stop{false}, pause{false}, paused{false};
  // What the account can do in the folder it owns, as fast as it can.
  std::thread flipper([&] {
    const std::string aside = flipped_ + ".real";
    // Each state held for a moment, so that a walk meets both.
    const auto hold = [] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      while (std::chrono::steady_clock::now() < until) {
      }
    };
    while (!stop.load()) {
      if (pause.load()) {
        paused = true;
        while (pause.load()) std::this_thread::yield();
        paused = false;
      }
      if (::rename(flipped_.c_str(), aside.c_str()) != 0) continue;
      ::symlink(outside_.c_str(), flipped_.c_str());
      hold();
      ::unlink(flipped_.c_str());
      ::rename(aside.c_str(), flipped_.c_str());
      hold();
    }
  });
  ::testing::internal::CaptureStderr();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Root's own again, as what root makes meanwhile is, so that each attempt has all to give.
    pause = true;
    while (!paused.load()) std::this_thread::yield();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree_))
      ::lchown(entry.path().c_str(), 0, 0);
    ::chown(theirs_.c_str(), service_.uid, service_.gid);
    pause = false;
    std::string why;
    HandOverToAccount(service_, tree_, true, why);
    ASSERT_TRUE(why.empty() || why.find(outside_) == std::string::npos) << why;
  }
  ::testing::internal::GetCapturedStderr();
  stop = true;
  flipper.join();
  ExpectOutsideUntouched();

  // Left alone, the tree is handed whole.
  std::string why;
  ASSERT_TRUE(HandOverToAccount(service_, tree_, true, why)) << why;
  for (const std::string& path : {tree_, theirs_, flipped_, flipped_ + "/shadow"})
    EXPECT_EQ(StatusOf(path).st_uid, service_.uid) << path;
}

TEST_F(HandOver, LinksEntriesOfOtherOwnersAndHardLinksAreLeftAndNamed) {
  ASSERT_EQ(::symlink(outside_.c_str(), (tree_ + "/to-etc").c_str()), 0);
  ASSERT_EQ(::symlink((outside_ + "/shadow").c_str(), (theirs_ + "/to-shadow").c_str()), 0);
  std::ofstream(tree_ + "/daemon's") << "x";
  ASSERT_EQ(::chown((tree_ + "/daemon's").c_str(), 1, 1), 0);
  // Another name of root's file, which a hand-over by name would give away with it.
  ASSERT_EQ(::link((outside_ + "/shadow").c_str(), (tree_ + "/shadow-too").c_str()), 0);

  ::testing::internal::CaptureStderr();
  std::string why;
  const bool handed = HandOverToAccount(service_, tree_, true, why);
  const std::string journal = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(handed) << why;
  for (const std::string& line :
       {tree_ + "/to-etc is a link, which is not followed: left as it is, not given to " + account_.Name(),
        theirs_ + "/to-shadow is a link, which is not followed: left as it is",
        tree_ + "/daemon's belongs to " + std::string(::getpwuid(1)->pw_name) + ": left as it is",
        tree_ + "/shadow-too has other names (hard links): left as it is"})
    EXPECT_NE(journal.find(line), std::string::npos) << line << "\n" << journal;
  EXPECT_EQ(StatusOf(tree_ + "/daemon's").st_uid, 1u);
  EXPECT_EQ(StatusOf(tree_ + "/to-etc").st_uid, 0u);
  EXPECT_EQ(StatusOf(flipped_ + "/log.txt").st_uid, service_.uid);
  ExpectOutsideUntouched();

  // The entry handed is itself a link: refused, nothing given.
  ASSERT_EQ(::symlink(outside_.c_str(), (temporary_.Path() + "/data-link").c_str()), 0);
  EXPECT_FALSE(HandOverToAccount(service_, temporary_.Path() + "/data-link", true, why));
  EXPECT_EQ(why, temporary_.Path() + "/data-link is a link, which is not followed");
  ExpectOutsideUntouched();
}

}  // namespace
