// A stop while the service is at its long work: the upgrade and the indexes of a large file written
// before, at the start, and a clean-up of many old rows, once it runs. The service program here is
// the real one with steps of RERAZ_SMALL_STEP_ROWS rows (tests/service/steps/), and a file that takes
// many such steps; systemd is played by a notify socket the test reads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ServerState.h"
#include "platform/Text.h"
#include "tests/support/FakeNotifySocket.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/OlderWorklistDatabase.h"
#include "tests/support/SqliteToolLock.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistCleanup.h"

namespace {

using namespace std::chrono_literals;

// The day `days` from now (UTC) in the strftime form.
std::string Day(int days, const char* form) {
  const std::time_t at = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  std::tm fields{};
  gmtime_r(&at, &fields);
  char text[32];
  std::strftime(text, sizeof text, form, &fields);
  return text;
}

// The older file's rows: four in five old (typed dates from a year back, which only the upgrade makes
// readable to the clean-up), the others ahead or undated; padded texts, ZDS-1 whole.
void FillOlderRows(const std::string& path, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(
      db,
      "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, ACCESSION_NUMBER, STUDY_INSTANCE_UID, "
      "MODALITY, START_DATE, START_TIME, MESSAGE) VALUES (?, ?, ?, ?, 'CT', ?, '101500+0100', '')",
      -1, &insert, nullptr);
  for (int i = 0; i < rows; ++i) {
    const std::string date = i % 5 == 4   ? (i % 10 == 4 ? Day(30, "%Y-%m-%d") : "")
                             : i % 2 == 0 ? Day(-365 - i % 28, "%Y-%m-%d")
                                          : Day(-400 - i % 28, "%m/%d/%Y");
    const std::string texts[] = {Format("P%06d  ", i), Format(" DOE%d^JANE", i), Format("A%06d ", i),
                                 Format("1.2.826.0.1.%d^HIS^Application^DICOM", i), date};
    for (int c = 0; c < 5; ++c) sqlite3_bind_text(insert, c + 1, texts[c].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Every row whole, in key order, one a line; then the version and whether the upgrade's own table is
// there.
std::string Contents(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string all;
  const auto each = [&](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const unsigned char* text = sqlite3_column_text(statement, c);
        all += text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
        all += '|';
      }
      all += '\n';
    }
    sqlite3_finalize(statement);
  };
  each("SELECT * FROM WORKLIST ORDER BY WORKLIST_PRKEY");
  each("PRAGMA user_version");
  each("SELECT name FROM sqlite_master WHERE name = 'WORKLIST_UPGRADE'");
  sqlite3_close(db);
  return all;
}

std::string Sql(const std::string& path, const std::string& sql) {
  return RunCommand("sqlite3 '" + path + "' \"" + sql + "\"");
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

class LongWorkStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(notify_.IsOpen());
    std::filesystem::create_directories(folder_.File("etc/Corvane"));
    std::filesystem::create_directories(folder_.File("data"));
    std::ofstream(folder_.File("etc/Corvane/RerazWorklistService.conf"))
        << "[Settings]\nDICOM Port=" << FreeLoopbackPort() << "\nHL7 Port=" << FreeLoopbackPort()
        << "\nDatabase File=" << Database() << "\nAuto Delete Records=1\n";
    // Enough steps of the upgrade, and batches of the clean-up, that the service cannot finish
    // either while the notifications the kernel queues for the test are unread.
    rows_ = 5 * (FakeNotifySocket::QueueLength() + 5) * RERAZ_SMALL_STEP_ROWS;
    ASSERT_TRUE(MakeOlderWorklistDatabase(Database()));
    FillOlderRows(Database(), rows_);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string Database() const { return folder_.File("data/WorklistDB.db"); }
  std::string Traces(int run) const { return folder_.File("traces" + std::to_string(run) + ".txt"); }

  void Launch(int run) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("RERAZ_MACHINE_CONFIG_DIR", folder_.File("etc").c_str(), 1);
      setenv("NOTIFY_SOCKET", notify_.Path().c_str(), 1);
      freopen(Traces(run).c_str(), "w", stderr);
      execl(RERAZ_SMALL_STEPS_SERVICE_EXE, "RerazWorklistService", nullptr);
      _exit(127);
    }
  }

  // Reads notifications into `told` until one for which `until` holds; false when none came.
  template <typename Until>
  bool ReadUntil(std::vector<std::string>& told, Until until) {
    for (std::string notification; notify_.Next(notification);) {
      told.push_back(notification);
      if (until(notification)) return true;
    }
    return false;
  }

  // SIGTERM, as systemd stops a service; then the notifications up to the process's end. The exit
  // code, or -1 when it had not ended within a bound far beyond one step under any load.
  int Terminate(std::vector<std::string>& told) {
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + 120s;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
      if (std::string notification; notify_.Next(notification, 1)) told.push_back(notification);
    }
    if (ended != pid_) return -1;
    pid_ = -1;
    for (std::string notification; notify_.Next(notification, 0);) told.push_back(notification);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // What systemd must read of any run: STOPPING=1 last and once, READY=1 at most once, the start's
  // time-out extended only before it.
  static void ExpectTheOrderSystemdReads(const std::vector<std::string>& told, bool ready) {
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "STOPPING=1");
    EXPECT_EQ(std::count(told.begin(), told.end(), "STOPPING=1"), 1);
    const auto readyAt = std::find(told.begin(), told.end(), "READY=1");
    EXPECT_EQ(readyAt != told.end(), ready);
    EXPECT_EQ(std::count(told.begin(), told.end(), "READY=1"), ready ? 1 : 0);
    for (auto at = readyAt; at != told.end(); ++at)
      EXPECT_FALSE(StartsWith(*at, "EXTEND_TIMEOUT_USEC=")) << *at;
  }

  const TemporaryFolder folder_{"reraz-long-work", TemporaryFolder::InMemory()};
  FakeNotifySocket notify_{folder_.File("notify")};
  int rows_ = 0;
  pid_t pid_ = -1;
};

bool IsUpgradeProgress(const std::string& told) {
  return StartsWith(told, "EXTEND_TIMEOUT_USEC=") &&
         told.find("\nSTATUS=bringing the rows of the worklist database ") != std::string::npos &&
         told.find(": 0 of ") == std::string::npos;
}
bool IsCleanupProgress(const std::string& told) {
  return StartsWith(told, "STATUS=removing the worklist rows dated before ") &&
         told.find(": 0 of ") == std::string::npos;
}

}  // namespace

// A large file's first start served nothing for a minute, told systemd nothing, and a stop waited
// for the whole upgrade (50 s) and the whole clean-up (177 s), past systemd's 90 s. Now each is a
// series of short transactions: a stop between two ends the process at once with code 0, its work
// so far kept, and the next start goes on; the file ends as one whole run would leave it.
TEST_F(LongWorkStopTest, AStopDuringTheUpgradeOrTheCleanUpEndsTheProcessAndTheNextStartGoesOn) {
  // What one whole run leaves: the open's upgrade and indexes, then the clean-up, at once.
  const std::string whole = folder_.File("whole.db");
  std::filesystem::copy_file(Database(), whole);
  ASSERT_TRUE(PrepareWorklistDatabase(whole));
  InitServer("RerazWorklistService", "1.0", "RERAZ", whole);
  g_AutoDeleteRecords = 1;
  const std::int64_t oldRows = DeleteOldWorklistItems();
  g_AutoDeleteRecords = 0;
  ASSERT_GT(oldRows, 0);
  const std::string expected = Contents(whole);

  // A stop during the upgrade: systemd is told how far it got, with the start's time-out extended,
  // and never that the service is ready.
  Launch(1);
  std::vector<std::string> told;
  ASSERT_TRUE(ReadUntil(told, IsUpgradeProgress));
  EXPECT_EQ(Terminate(told), 0);
  ExpectTheOrderSystemdReads(told, false);
  EXPECT_EQ(Sql(Database(), "PRAGMA user_version"), "0\n");
  EXPECT_EQ(Sql(Database(), "SELECT COUNT(*) FROM WORKLIST"), std::to_string(rows_) + "\n");
  EXPECT_NE(Sql(Database(), "SELECT LAST_KEY FROM WORKLIST_UPGRADE"), "");

  // The next start goes on with the upgrade, is ready, and a stop during its clean-up ends it.
  Launch(2);
  told.clear();
  ASSERT_TRUE(ReadUntil(told, [](const std::string& n) { return n == "READY=1"; }));
  ASSERT_TRUE(ReadUntil(told, IsCleanupProgress));
  EXPECT_EQ(Terminate(told), 0);
  ExpectTheOrderSystemdReads(told, true);
  EXPECT_EQ(Sql(Database(), "PRAGMA user_version"), "1\n");
  const int left = std::stoi(Sql(Database(), "SELECT COUNT(*) FROM WORKLIST"));
  EXPECT_GT(left, rows_ - oldRows) << "the stop came once the clean-up was over";
  EXPECT_LT(left, rows_);
  std::ifstream traces(Traces(2));
  const std::string journal((std::istreambuf_iterator<char>(traces)), std::istreambuf_iterator<char>());
  EXPECT_NE(journal.find("the rows before them an earlier start had brought up before it was stopped"),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find(", up to the stop; the rows left are the next clean-up's"), std::string::npos)
      << journal;

  // The third start finishes the clean-up.
  Launch(3);
  told.clear();
  ASSERT_TRUE(ReadUntil(told, [](const std::string& n) { return n == "READY=1"; }));
  ASSERT_TRUE(ReadUntil(told, [](const std::string& n) { return n == "STATUS="; }));
  EXPECT_EQ(Terminate(told), 0);
  ExpectTheOrderSystemdReads(told, true);
  EXPECT_EQ(Contents(Database()), expected);
}

// A site's older file (the rollback journal's mode) held by the sqlite3 tool in BEGIN EXCLUSIVE
// kept the service from listening, with nothing in the journal, and SIGTERM waited for the lock to
// be let go. Now the start waits a while, telling systemd on what, then serves, the file's
// preparation left for the lock, and says so once; and a stop during that wait ends the start at once.
TEST_F(LongWorkStopTest, AFileAnotherProgramHoldsLockedHoldsNeitherTheStartNorTheStop) {
  SqliteToolLock lock(Database());
  ASSERT_TRUE(lock.Held());
  const auto isWaitingForTheLock = [this](const std::string& n) {
    return n.find("\nSTATUS=waiting for the lock another program holds on the worklist database " +
                  Database()) != std::string::npos;
  };

  Launch(1);
  std::vector<std::string> told;
  ASSERT_TRUE(ReadUntil(told, isWaitingForTheLock));
  ASSERT_TRUE(ReadUntil(told, [](const std::string& n) { return n == "READY=1"; }));
  // The worker's try of what the start left waits for the lock too, and the stop ends that wait.
  EXPECT_EQ(Terminate(told), 0);
  ExpectTheOrderSystemdReads(told, true);
  std::ifstream traces(Traces(1));
  const std::string journal((std::istreambuf_iterator<char>(traces)), std::istreambuf_iterator<char>());
  const std::string locked =
      "the worklist database " + Database() +
      " is locked by another program (database is locked): it is brought up as soon as the lock goes, "
      "and until then searches and orders are answered that it is being brought up\n";
  EXPECT_NE(journal.find(locked), std::string::npos) << journal;
  EXPECT_EQ(journal.find(locked), journal.rfind(locked)) << journal;

  Launch(2);
  told.clear();
  ASSERT_TRUE(ReadUntil(told, isWaitingForTheLock));
  EXPECT_EQ(Terminate(told), 0);
  ExpectTheOrderSystemdReads(told, false);

  lock.Release();
  EXPECT_EQ(Sql(Database(), "PRAGMA user_version"), "0\n");
  EXPECT_EQ(Sql(Database(), "PRAGMA journal_mode"), "delete\n");
}
