// The association logs are written behind the associations: however slow the log's disk, a
// modality's association is answered at once, and what waits for the disk is bounded, the texts
// past the bound cut or left out while every association keeps its Service.log row.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/LogWriteQueue.h"
#include "net/ServerRuntime.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/ServerHarness.h"

namespace {

using namespace harness;
using Clock = std::chrono::steady_clock;

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++count;
  return count;
}

// One association as a modality checks its link, from `from`: the milliseconds from its
// A-ASSOCIATE-RQ to the A-ASSOCIATE-AC (-1 without one), then a C-ECHO and a release.
int EchoAssociationTimed(int port, const char* from) {
  const int socket = Connect(port, from);
  if (socket < 0) return -1;
  const Clock::time_point asked = Clock::now();
  SendBytes(socket, AssociateRequest("MODALITY", "RERAZ", {{1, kVerification, {kImplicitLittle}}}));
  const Bytes accept = ReceivePdu(socket);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
  bool ok = accept.size() > 6 && accept[0] == 0x02;
  if (ok) {
    SendBytes(socket, PData({Pdv(1, 0x03, CommandSet(0x0030, 1, kVerification, false))}));
    const Bytes response = ReceivePdu(socket);
    ok = response.size() >= 12 && StatusOf(response.data() + response.size()) == 0 && Release(socket);
  }
  ::close(socket);
  return ok ? static_cast<int>(waited) : -1;
}

// A log disk that does one step at a time, each taking `g_StepMs`, or none while it is held.
std::mutex g_Disk;
std::condition_variable g_DiskReleased;
bool g_DiskHeld = false;
std::atomic<int> g_StepMs{0};
std::atomic<int> g_Steps{0};

void SlowDiskStep() {
  std::unique_lock<std::mutex> lock(g_Disk);
  g_DiskReleased.wait(lock, [] { return !g_DiskHeld; });
  ++g_Steps;
  std::this_thread::sleep_for(std::chrono::milliseconds(g_StepMs.load()));
}

void HoldDisk(bool held) {
  {
    std::lock_guard<std::mutex> lock(g_Disk);
    g_DiskHeld = held;
  }
  g_DiskReleased.notify_all();
}

class SlowLogDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Steps.store(0);
    HoldDisk(false);
  }
  void TearDown() override { HoldDisk(false); }

  Server server;
  const ScopedSetting<std::atomic<void (*)()>> slowDisk{LogWriteQueue::g_BeforeDiskStep, &SlowDiskStep};
  const ScopedSetting<std::atomic<int>> stepMs{g_StepMs, 25};
};

// Regression: while 32 associations were finishing their logs, a new one waited before its
// A-ASSOCIATE-RQ was read; on a slow log disk a burst of modalities waited seconds for their
// A-ASSOCIATE-AC, or past their time-out. Now none waits for the logs, and the logs catch up.
TEST_F(SlowLogDisk, ABurstBeyondTheOldGateIsAnsweredAtOnceAndItsLogsCatchUp) {
  constexpr int kModalities = 60;
  std::vector<int> waited(kModalities, -1);
  std::vector<std::thread> modalities;
  for (int i = 0; i < kModalities; ++i)
    modalities.emplace_back([&, i] { waited[i] = EchoAssociationTimed(server.port, "127.0.0.2"); });
  for (std::thread& modality : modalities) modality.join();
  for (int i = 0; i < kModalities; ++i) {
    EXPECT_GE(waited[i], 0) << "modality " << i << " was served";
    EXPECT_LT(waited[i], 1000) << "modality " << i << " waited for its A-ASSOCIATE-AC";
  }

  ASSERT_TRUE(WaitUntil([&] { return server.SettleRecords(); }, 60000));
  EXPECT_EQ(server.SqlValue("SELECT count(*) FROM SERVICE"), std::to_string(kModalities));
  const std::vector<std::string> files = server.AssociationFiles();
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kModalities));
  for (const std::string& file : files) {
    EXPECT_NE(file.find(" (C-ECHO-SCP) - Succeeded.txt"), std::string::npos) << file;
    EXPECT_NE(ReadFile(file).find("# Connection is closed (Service Duration: "), std::string::npos) << file;
  }
}

// What waits for the disk is bounded: with the disk held, the texts of the associations past the
// bound are cut to their first lines, then left out, and one journal line counts them; every
// association is answered as ever and keeps its whole row, which says what its file lacks.
TEST_F(SlowLogDisk, PastTheBoundTextsAreCutOrLeftOutAndEveryRowIsWritten) {
  constexpr int kModalities = 24;
  const ScopedSetting<std::atomic<std::uint64_t>> bound(LogWriteQueue::g_MostQueuedBytes, 16u * 1024u);
  testing::internal::CaptureStderr();
  HoldDisk(true);
  for (int i = 0; i < kModalities; ++i) EXPECT_GE(EchoAssociationTimed(server.port, "127.0.0.2"), 0) << i;
  // The rows wait for nothing but their files' turn: those left out are stored at once.
  ASSERT_TRUE(WaitUntil([&] {
    SaveFinishedServiceRecords();
    return server.SqlValue(
               "SELECT count(*) FROM SERVICE WHERE SERVICE_MESSAGE LIKE "
               "'%is not written to a file: the association logs waiting for their disk%'") != "0";
  }));
  HoldDisk(false);
  ASSERT_TRUE(WaitUntil([&] { return server.SettleRecords(); }, 60000));
  LogWriteQueue::ReportLeftOut(true);
  const std::string journal = testing::internal::GetCapturedStderr();

  EXPECT_EQ(server.SqlValue("SELECT count(*) FROM SERVICE"), std::to_string(kModalities));
  EXPECT_EQ(server.SqlValue("SELECT count(*) FROM SERVICE WHERE SERVICE_MESSAGE NOT LIKE "
                            "'%# Connection is closed (Service Duration: %'"),
            "0")
      << "every row is whole";
  const int leftOut = std::stoi(server.SqlValue(
      "SELECT count(*) FROM SERVICE WHERE SERVICE_MESSAGE LIKE '%is not written to a file: the association "
      "logs waiting for their disk were at their bound%'"));
  const int cut = std::stoi(server.SqlValue(
      "SELECT count(*) FROM SERVICE WHERE SERVICE_MESSAGE LIKE '%holds only its first lines: the association "
      "logs waiting for their disk were at their bound%'"));
  EXPECT_GE(leftOut, 1);
  const std::vector<std::string> files = server.AssociationFiles();
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kModalities - leftOut));
  int cutFiles = 0;
  for (const std::string& file : files) {
    const std::string text = ReadFile(file);
    if (text.find("# [The rest of this log is left out: the association logs waiting for their disk held ") ==
        std::string::npos) {
      EXPECT_NE(text.find("# Connection is closed (Service Duration: "), std::string::npos) << file;
      continue;
    }
    ++cutFiles;
    EXPECT_EQ(text.find("# Connection is closed"), std::string::npos) << file;
    EXPECT_EQ(text.rfind("# ", 0), 0u) << "it begins with its first lines: " << text;
  }
  EXPECT_EQ(cutFiles, cut);
  EXPECT_EQ(
      Occurrences(journal, "the association logs waiting for their disk reached their bound of 16 KiB: "), 1u)
      << journal;
  EXPECT_NE(
      journal.find(Format("%d text file(s) were cut to their first lines and %d left out", cut, leftOut)),
      std::string::npos)
      << journal;

  // Once the disk has caught up, texts are written whole again.
  EXPECT_GE(EchoAssociationTimed(server.port, "127.0.0.2"), 0);
  ASSERT_TRUE(server.SettleRecords());
  EXPECT_EQ(server.AssociationFiles().size(), files.size() + 1);
}

// A shut-down waits for the log writers only a while: when the disk has not caught up by then, the
// rows of the associations whose files still wait are stored all the same, never lost with the
// process, and their files are written after.
TEST(LogWritesAtAShutDown, RowsWaitingForTheirFilesAreStoredWhenTheDiskHasNotCaughtUp) {
  constexpr int kModalities = 3;
  const ScopedSetting<int> shutdownWait(g_ShutdownWaitMs, 300);
  Server server;
  const ScopedSetting<std::atomic<void (*)()>> slowDisk(LogWriteQueue::g_BeforeDiskStep, &SlowDiskStep);
  HoldDisk(true);
  for (int i = 0; i < kModalities; ++i) EXPECT_GE(EchoAssociationTimed(server.port, "127.0.0.2"), 0) << i;
  ShutdownServer();
  EXPECT_EQ(server.SqlValue("SELECT count(*) FROM SERVICE"), std::to_string(kModalities));
  HoldDisk(false);
  ASSERT_TRUE(WaitForLogFiles());
  EXPECT_EQ(server.AssociationFiles().size(), static_cast<std::size_t>(kModalities));
}

}  // namespace
