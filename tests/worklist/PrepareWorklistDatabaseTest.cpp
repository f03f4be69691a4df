// The open at a program's start on files that are no worklist, on older tables and on a file another
// program holds locked: what it says, what it returns, and that it writes nothing to a file it
// cannot use.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "tests/support/CaseNames.h"
#include "tests/support/DamagedWorklists.h"
#include "tests/support/OlderWorklistDatabase.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/SqliteToolLock.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistFileFault.h"
#include "worklist/WorklistPreparation.h"

namespace {

std::string Bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Sql(const std::string& path, const std::string& sql) {
  return RunCommand("sqlite3 '" + path + "' \"" + sql + "\" 2>&1");
}

// An older worklist of 403 rows, in the rollback journal's mode (as the system whose file format is
// kept leaves it).
void MakeOlderWorklistWithRows(const std::string& path) {
  ASSERT_TRUE(MakeOlderWorklistDatabase(path));
  Sql(path,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 403) "
      "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, MODALITY, START_DATE) "
      "SELECT 'P' || i, 'DOE^JANE' || i, 'CT', '20261224' FROM n");
}

// The table the way the first form and the column statements left it, less one column.
void WithoutColumn(const std::string& path, const char* column) {
  MakeOlderWorklistWithRows(path);
  Sql(path, std::string("ALTER TABLE WORKLIST DROP COLUMN ") + column);
}

struct UnusableCase {
  const char* what;
  std::function<void(const std::string& path)> make;
  const char* predicate;  // what the journal says of the file
};
void PrintTo(const UnusableCase& c, std::ostream* out) { *out << c.what; }

const UnusableCase kUnusableFiles[] = {
    {"a 0-byte file", [](const std::string& path) { WriteBytes(path, ""); }, "has no WORKLIST table"},
    {"random bytes",
     [](const std::string& path) {
       std::mt19937 random(4711);
       std::string bytes(8192, '\0');
       for (char& c : bytes) c = static_cast<char>(random());
       WriteBytes(path, bytes);
     },
     "cannot be used: file is not a database"},
    {"another program's database",
     [](const std::string& path) {
       Sql(path, "CREATE TABLE PATIENTS (ID TEXT); INSERT INTO PATIENTS VALUES ('1')");
     },
     "has no WORKLIST table"},
    {"another program's database with its write-ahead log",
     [](const std::string& path) {
       // Its last connection leaves the log as it stands: the file and the log hold the table.
       sqlite3* db = nullptr;
       sqlite3_open(path.c_str(), &db);
       sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE PATIENTS (ID TEXT)", nullptr, nullptr,
                    nullptr);
       sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
       sqlite3_exec(db, "INSERT INTO PATIENTS VALUES ('1')", nullptr, nullptr, nullptr);
       sqlite3_close(db);
     },
     "has no WORKLIST table"},
    {"a -wal another database left",
     [](const std::string& path) {
       ASSERT_TRUE(damaged::MakeSoundWorklist(path + ".sound", 403));
       ASSERT_TRUE(damaged::ForeignWal(path, path + ".sound", std::filesystem::path(path).parent_path()));
     },
     "cannot be used: database disk image is malformed"},
    {"the first page zeroed",
     [](const std::string& path) {
       MakeOlderWorklistWithRows(path);
       std::string bytes = Bytes(path);
       std::fill(bytes.begin(), bytes.begin() + 4096, '\0');
       WriteBytes(path, bytes);
     },
     "cannot be used: file is not a database"},
    {"a file cut to its first page",
     [](const std::string& path) {
       MakeOlderWorklistWithRows(path);
       std::filesystem::resize_file(path, 4096);
     },
     "cannot be used: database disk image is malformed"},
    {"a table without a column the column statements do not add",
     [](const std::string& path) { WithoutColumn(path, "SCHEDULED_STATION_NAME"); },
     "lacks the column SCHEDULED_STATION_NAME"},
};

class UnusableWorklistFile : public testing::TestWithParam<UnusableCase> {
 protected:
  const TemporaryFolder folder_{"reraz-prepare"};
  const std::string path_ = folder_.File("WorklistDB.db");
};

// A file that opened but was no worklist was switched to the write-ahead log, given the columns'
// statements and indexes, and said nothing; its searches then found nothing.
TEST_P(UnusableWorklistFile, IsNamedAndLeftByteForByteAsItWas) {
  GetParam().make(path_);
  const std::string before = Bytes(path_);
  const bool hadLog = std::filesystem::exists(path_ + "-wal");
  const std::string logBefore = Bytes(path_ + "-wal");

  ::testing::internal::CaptureStderr();
  WorklistFileFault fault;
  EXPECT_FALSE(PrepareWorklistDatabase(path_, nullptr, &fault));
  const std::string journal = ::testing::internal::GetCapturedStderr();

  const std::string line = "the worklist database " + path_ + " " + GetParam().predicate;
  EXPECT_EQ(fault.JournalLine(path_), line);
  EXPECT_EQ(journal, std::string(program_invocation_short_name) + ": " + line + "\n");
  EXPECT_TRUE(Bytes(path_) == before) << "the file was written";
  EXPECT_EQ(std::filesystem::exists(path_ + "-wal"), hadLog);
  EXPECT_TRUE(Bytes(path_ + "-wal") == logBefore) << "the write-ahead log was written or copied back";
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableWorklistFile, testing::ValuesIn(kUnusableFiles), NameByWhat());

class PrepareWorklistDatabaseTest : public testing::Test {
 protected:
  const TemporaryFolder folder_{"reraz-prepare"};
  const std::string path_ = folder_.File("WorklistDB.db");
};

// Only the manager's start ran the column statements: under the service alone a first-form table
// (or one short of STUDY_DESCRIPTION) stayed as it was, and every order and search failed on it.
TEST_F(PrepareWorklistDatabaseTest, AnOlderTableGainsTheColumnsItLacksInTheirOrder) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* columnsAfter;  // 28 and on
  };
  const Case cases[] = {
      {"the template's first form",
       [](const std::string& path) { ASSERT_TRUE(CreateWorklistDatabaseFile(path)); },
       "MESSAGE|REFERRING_PHYSICIAN_NAME|PATIENT_TELEPHONE_NUMBER|STUDY_DESCRIPTION|"
       "NAME_OF_PHYSICIAN_READING_STUDY|"},
      {"a table without STUDY_DESCRIPTION",
       [](const std::string& path) { WithoutColumn(path, "STUDY_DESCRIPTION"); },
       "MESSAGE|REFERRING_PHYSICIAN_NAME|PATIENT_TELEPHONE_NUMBER|NAME_OF_PHYSICIAN_READING_STUDY|"
       "STUDY_DESCRIPTION|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path_);
    c.make(path_);
    WorklistFileFault fault;
    EXPECT_TRUE(PrepareWorklistDatabase(path_, nullptr, &fault));
    EXPECT_FALSE(fault) << fault.JournalLine(path_);
    std::string columns = Sql(path_, "SELECT name FROM pragma_table_info('WORKLIST') WHERE cid >= 28");
    std::replace(columns.begin(), columns.end(), '\n', '|');
    EXPECT_EQ(columns, c.columnsAfter);
    EXPECT_EQ(Sql(path_, "SELECT name FROM pragma_table_info('WORKLIST') WHERE cid = 18"),
              "SCHEDULED_PERFORMING_PHYSICIAN_NAME\n");
    EXPECT_EQ(Sql(path_, "PRAGMA journal_mode"), "wal\n");
    // A table of today's columns is not written again.
    const std::string schema = Sql(path_, "SELECT sql FROM sqlite_master WHERE name = 'WORKLIST'");
    EXPECT_TRUE(PrepareWorklistDatabase(path_));
    EXPECT_EQ(Sql(path_, "SELECT sql FROM sqlite_master WHERE name = 'WORKLIST'"), schema);
  }
}

// An older file whose damage lies beyond the first row, where only the upgrade's read of its rows
// meets it: it was said to be "used as it is" as a file that cannot be written now is, and the
// manager served it. It is named as a damaged file, as a search that meets the page names it.
TEST_F(PrepareWorklistDatabaseTest, AnOlderFileDamagedBeyondItsFirstRowIsNamedAsDamaged) {
  MakeOlderWorklistWithRows(path_);
  const std::string leaf =
      Sql(path_, "SELECT max(pageno) FROM dbstat WHERE name = 'WORKLIST' AND pagetype = 'leaf'");
  ASSERT_GT(std::atoll(leaf.c_str()), 2) << leaf;
  damaged::ZeroPage(path_, std::atoll(leaf.c_str()));

  ::testing::internal::CaptureStderr();
  WorklistFileFault fault;
  EXPECT_FALSE(PrepareWorklistDatabase(path_, nullptr, &fault));
  const std::string journal = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fault.Reason(), "database disk image is malformed");
  EXPECT_EQ(journal, std::string(program_invocation_short_name) + ": the worklist database " + path_ +
                         " cannot be used: database disk image is malformed\n");
  EXPECT_EQ(Sql(path_, "PRAGMA user_version"), "0\n") << "no row was brought up";
}

// Long work that a test stops when it likes, and that records the waits it was told of.
class StoppableWork : public LongWork {
 public:
  bool StopRequested() override { return stop; }
  void Progress(const WorkProgress&, bool) override {}
  void Ended() override {}
  void WaitsForLock(const std::string& what) override {
    if (what.empty()) return;
    waited = what;
    told = true;
  }
  std::atomic<bool> stop{false};
  std::atomic<bool> told{false};
  std::string waited;  // read once the work has returned
};

// A file another program held in BEGIN EXCLUSIVE kept the start waiting for as long as it held it,
// deaf to a stop. Now the open waits a while and leaves the file's preparation for the lock, which
// a later try or the next open makes; a stop ends the wait at once.
TEST_F(PrepareWorklistDatabaseTest, AFileAnotherProgramHoldsLockedIsLeftForTheLockAndAStopEndsTheWait) {
  MakeOlderWorklistWithRows(path_);
  {
    SqliteToolLock lock(path_);
    ASSERT_TRUE(lock.Held());
    StoppableWork work;
    ::testing::internal::CaptureStderr();
    WorklistFileFault fault;
    EXPECT_TRUE(PrepareWorklistDatabase(path_, &work, &fault));
    const std::string journal = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fault.Locked()) << fault.reason;
    EXPECT_EQ(journal, std::string(program_invocation_short_name) + ": the worklist database " + path_ +
                           " is locked by another program (database is locked): it is brought up as soon "
                           "as the lock goes, and until then searches and orders are answered that it is "
                           "being brought up\n");
    EXPECT_TRUE(WorklistPreparation::BeingBroughtUp(path_));
    EXPECT_EQ(work.waited, "waiting for the lock another program holds on the worklist database " + path_);

    // A stop while it waits: it ends there, and says nothing of the lock.
    work.told = false;
    std::thread stopper([&] {
      while (!work.told) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      work.stop = true;
    });
    ::testing::internal::CaptureStderr();
    PrepareWorklistDatabase(path_, &work);
    stopper.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_EQ(Sql(path_, "PRAGMA journal_mode"), "delete\n");
  EXPECT_EQ(Sql(path_, "PRAGMA user_version"), "0\n");
  EXPECT_TRUE(PrepareWorklistDatabase(path_));
  EXPECT_EQ(Sql(path_, "PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(Sql(path_, "PRAGMA user_version"), "1\n");
  EXPECT_EQ(WorklistPreparation::Of(path_), WorklistPreparation::Left::Nothing);
}

// The start served a file it had left for a lock as it was until the next start: a padded row was
// missed by every search and doubled by an update. What a lock held up is left, the file named as
// being brought up while its rows may be in older forms, and a later try does it once the lock has
// gone, said as a start says it, then that the file is brought up. A try while the lock is still
// held leaves it as it was and says nothing.
TEST_F(PrepareWorklistDatabaseTest, WhatALockHeldUpAtTheStartIsDoneByALaterTryOnceTheLockGoes) {
  struct Case {
    const char* what;
    const char* lockedBy;
    WorklistPreparation::Left left;
    const char* doneSaid;  // what the try that does it says first
  };
  const Case cases[] = {
      {"an earlier version's file held by a reader's and writer's lock", "BEGIN EXCLUSIVE",
       WorklistPreparation::Left::WholeOfIt, " was brought to today's stored forms: 403 of 403 rows changed"},
      {"a file brought up before, in the rollback journal's mode, held by a writer's lock", "BEGIN IMMEDIATE",
       WorklistPreparation::Left::LastSteps, ""},
  };
  const int lockWait = g_LockWaitAtOpenMs.exchange(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
    MakeOlderWorklistWithRows(path_);
    Sql(path_, "UPDATE WORKLIST SET PATIENT_ID = PATIENT_ID || '  '");
    if (c.left == WorklistPreparation::Left::LastSteps) {
      ASSERT_TRUE(PrepareWorklistDatabase(path_));
      Sql(path_, "PRAGMA journal_mode = DELETE");
    }
    SqliteToolLock lock(path_, c.lockedBy);
    ASSERT_TRUE(lock.Held());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(PrepareWorklistDatabase(path_));
    EXPECT_EQ(WorklistPreparation::Of(path_), c.left);
    EXPECT_EQ(WorklistPreparation::BeingBroughtUp(path_), c.left == WorklistPreparation::Left::WholeOfIt);
    EXPECT_FALSE(FinishWorklistPreparation(path_));
    EXPECT_EQ(WorklistPreparation::Of(path_), c.left);
    const std::string locked = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(locked.begin(), locked.end(), '\n'), 1) << locked;
    EXPECT_NE(locked.find(" is locked by another program (database is locked): "), std::string::npos)
        << locked;

    lock.Release();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(FinishWorklistPreparation(path_));
    const std::string done = ::testing::internal::GetCapturedStderr();
    const std::string broughtUp = std::string(program_invocation_short_name) + ": the worklist database " +
                                  path_ +
                                  " is brought up, now that the lock another program held on it is gone\n";
    if (*c.doneSaid != '\0') {
      EXPECT_NE(done.find(c.doneSaid), std::string::npos) << done;
    }
    EXPECT_EQ(done.substr(done.size() - std::min(done.size(), broughtUp.size())), broughtUp) << done;
    EXPECT_EQ(WorklistPreparation::Of(path_), WorklistPreparation::Left::Nothing);
    EXPECT_EQ(Sql(path_, "PRAGMA journal_mode"), "wal\n");
    EXPECT_EQ(Sql(path_, "SELECT COUNT(*) FROM WORKLIST WHERE PATIENT_ID = 'P1'"), "1\n");
    EXPECT_TRUE(FinishWorklistPreparation(path_)) << "nothing is left";
  }
  g_LockWaitAtOpenMs = lockWait;
}

}  // namespace
