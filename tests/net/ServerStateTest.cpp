/*
 * Checks the process-wide state that InitServer fills: four strings, five mutexes, and an
 * acknowledgement flag it must leave as found. The tests work on the same globals, so what one
 * stores is still there when the next begins. Mutexes are told apart by their handles, which are
 * zero once CloseServerMutexes has run.
 */
#include "net/ServerRuntime.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>

#include "tests/support/ScopedSetting.h"

namespace {

std::array<std::uint64_t, 5> MutexHandles() {
  return {g_LiveServicesMutex.Handle(), g_ServiceRecordsMutex.Handle(), g_SequenceMutex.Handle(),
          g_ServiceIdMutex.Handle(), g_UidMutex.Handle()};
}

}  // namespace

TEST(ServerState, InitServerTwiceReplacesStringsAndKeepsTheMutexes) {
  ASSERT_TRUE(InitServer("RerazWorklistServer", "1.0.0.0", "RERAZ", "/tmp/a.db"));
  const auto first = MutexHandles();
  for (std::uint64_t handle : first) EXPECT_NE(handle, 0u);

  ASSERT_TRUE(InitServer("Other", "2.0", "AE2", "/tmp/b.db"));
  EXPECT_EQ(MutexHandles(), first);
  EXPECT_EQ(g_ServerStrings[kServerName], "Other");
  EXPECT_EQ(g_ServerStrings[kServerVersion], "2.0");
  EXPECT_EQ(g_ServerStrings[kServerAETitle], "AE2");
  EXPECT_EQ(g_ServerStrings[kServerDatabasePath], "/tmp/b.db");
}

TEST(ServerState, MutexesAreMadeAnewAfterClosing) {
  InitServer("a", "b", "c", "d");
  const auto before = MutexHandles();
  CloseServerMutexes();
  for (std::uint64_t handle : MutexHandles()) EXPECT_EQ(handle, 0u);
  InitServer("a", "b", "c", "d");
  const auto after = MutexHandles();
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_NE(after[i], 0u);
    EXPECT_NE(after[i], before[i]);
  }
  EXPECT_EQ(g_ServerStrings[kServerDatabasePath], "d");
}

TEST(ServerState, InitServerLeavesTheAcknowledgementFlag) {
  const ScopedSetting restored(g_AlwaysAcknowledge);
  // Both values are tried, because an InitServer that forced the flag one way would still pass
  // with the other.
  g_AlwaysAcknowledge = true;
  InitServer("a", "b", "c", "d");
  EXPECT_TRUE(g_AlwaysAcknowledge);
  g_AlwaysAcknowledge = false;
  InitServer("a", "b", "c", "d");
  EXPECT_FALSE(g_AlwaysAcknowledge);
}

TEST(ServerState, ServerMutexIsReentrantForItsOwner) {
  std::lock_guard outer(g_LiveServicesMutex);
  std::lock_guard inner(g_LiveServicesMutex);
  bool lockedElsewhere = true;
  // The attempt needs another thread, since the owner's own would succeed again; join() ends it
  // before the result is read.
  std::thread([&] {
    std::unique_lock other(g_LiveServicesMutex, std::try_to_lock);
    lockedElsewhere = !other.owns_lock();
  }).join();
  EXPECT_TRUE(lockedElsewhere);
}

TEST(ServerState, ReadersNeverSeeATornString) {
  const std::string longA(4096, 'a');
  const std::string longB(8192, 'b');
  std::thread writer([&] {
    // Even turns store 8192 b's and odd ones 4096 a's, so a mix of two writes shows in length or
    // letters.
    for (int i = 0; i < 2000; ++i) InitServer("n", "v", "ae", i % 2 ? longA : longB);
  });
  for (int i = 0; i < 2000; ++i) {
    const std::string path = g_ServerStrings[kServerDatabasePath];
    // A path of at most one character is what an earlier test or no test left, read before the
    // writer's first call.
    EXPECT_TRUE(path == longA || path == longB || path.size() <= 1) << path.size();
  }
  writer.join();
}
