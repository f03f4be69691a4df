// The connection threads: a thread whose connection ended serves the next one, a connection never
// waits for another to end, and a shut-down ends the waiting threads and returns once they are gone.
#include "net/ConnectionThreads.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/support/ServerHarness.h"

namespace {

using harness::WaitUntil;

class ConnectionThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectionThreads::EndWaiting();
    ASSERT_TRUE(WaitUntil([] { return ConnectionThreads::Waiting() == 0; }));
  }
  // Each test ends with its threads waiting, so that none is left to wait in the next test.
  void TearDown() override {
    ConnectionThreads::EndWaiting();
    EXPECT_TRUE(WaitUntil([] { return ConnectionThreads::Waiting() == 0; }));
  }

  // Runs one piece of work and gives the kernel's id of the thread that ran it (which, unlike a
  // std::thread::id, a new thread does not take over from an ended one at once).
  static long RunOne() {
    std::promise<long> ran;
    std::future<long> id = ran.get_future();
    EXPECT_TRUE(ConnectionThreads::Run([&ran] { ran.set_value(::syscall(SYS_gettid)); }));
    return id.get();
  }

  // The threads of this process now, as the kernel counts them.
  static long ThreadsNow() {
    long threads = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
      ++threads;
    return threads;
  }
};

TEST_F(ConnectionThreadsTest, ThreadOfAnEndedConnectionServesTheNextAndShutDownEndsIt) {
  const long first = RunOne();
  ASSERT_TRUE(WaitUntil([] { return ConnectionThreads::Waiting() == 1; }));
  EXPECT_EQ(RunOne(), first);
  ASSERT_TRUE(WaitUntil([] { return ConnectionThreads::Waiting() == 1; }));

  ConnectionThreads::EndWaiting();
  EXPECT_TRUE(WaitUntil([] { return ConnectionThreads::Waiting() == 0; }));
  // After the shut-down a connection still gets a thread (a new one).
  EXPECT_NE(RunOne(), first);
  EXPECT_TRUE(WaitUntil([] { return ConnectionThreads::Waiting() == 1; }));
}

TEST_F(ConnectionThreadsTest, ConnectionNeverWaitsForAnotherToEnd) {
  RunOne();
  ASSERT_TRUE(WaitUntil([] { return ConnectionThreads::Waiting() == 1; }));
  // The waiting thread takes the first long connection; the next ones get threads of their own.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> serving{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(ConnectionThreads::Run([&serving, released] {
      ++serving;
      released.wait();
      --serving;
    }));
  }
  EXPECT_TRUE(WaitUntil([&] { return serving.load() == 3; }));
  release.set_value();
  EXPECT_TRUE(WaitUntil([&] { return serving.load() == 0 && ConnectionThreads::Waiting() == 3; }));
}

// A shut-down used to signal the waiting threads and return while they were still ending: one that
// had done a TLS handshake then ended during the process's exit, after OpenSSL had been torn down,
// and its per-thread state was reported as a leak. Now the threads are gone when it returns.
TEST_F(ConnectionThreadsTest, ShutDownReturnsOnceTheThreadsHaveEnded) {
  const long before = ThreadsNow();
  RunOne();
  ASSERT_TRUE(WaitUntil([] { return ConnectionThreads::Waiting() == 1; }));
  ConnectionThreads::EndWaiting();
  EXPECT_EQ(ThreadsNow(), before);

  // A connection that ends while the shut-down waits for it ends its thread too.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> serving{false};
  ASSERT_TRUE(ConnectionThreads::Run([&serving, released] {
    serving = true;
    released.wait();
  }));
  ASSERT_TRUE(WaitUntil([&] { return serving.load(); }));
  std::thread releaser([&release] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
  });
  ConnectionThreads::EndWaiting(20000);
  releaser.join();
  EXPECT_EQ(ThreadsNow(), before);
  EXPECT_EQ(ConnectionThreads::Waiting(), 0);
}

}  // namespace
