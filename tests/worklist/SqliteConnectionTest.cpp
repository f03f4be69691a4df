#include "worklist/SqliteConnection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/PeerProcesses.h"
#include "tests/support/ProcessLocks.h"
#include "tests/support/TemporaryDatabase.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/SqliteStatement.h"

using SqliteConnectionTest = TemporaryDatabase;

TEST_F(SqliteConnectionTest, OpensExistingFilesOnlyAndCreatesNothing) {
  const std::string missing = folder + "/missing.db";
  const std::string inMissingFolder = folder + "/no/such/folder/x.db";
  for (const std::string& absent : {missing, inMissingFolder, folder, std::string()}) {
    const SqliteConnection connection(absent);
    EXPECT_FALSE(connection.IsOpen()) << absent;
    EXPECT_EQ(connection.Handle(), nullptr) << absent;
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(std::filesystem::exists(folder + "/no"));

  const SqliteConnection existing(path);
  ASSERT_TRUE(existing.IsOpen());
  SqliteStatement count(existing, "SELECT COUNT(*) FROM WORKLIST");
  ASSERT_EQ(count.Step(), SQLITE_ROW);
  EXPECT_EQ(count.ColumnTextAsInt64(0), 0);
}

TEST_F(SqliteConnectionTest, OpenClosesTheConnectionItHeld) {
  SqliteConnection connection(path);
  ASSERT_TRUE(connection.IsOpen());
  EXPECT_FALSE(connection.Open(folder + "/missing.db"));
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_TRUE(connection.Open(path));
  connection.Close();
  EXPECT_FALSE(connection.IsOpen());
  connection.Close();  // closing a closed connection does nothing

  // A statement on a closed connection is never prepared.
  SqliteStatement statement(connection, "SELECT 1");
  EXPECT_FALSE(statement.IsPrepared());
  EXPECT_EQ(statement.Step(), SQLITE_MISUSE);
}

// A statement kept on its connection is the same one the next time, and holds nothing of its last
// use: no values, and no read (a statement left after one of its rows would still show the file
// as it was then, in write-ahead-log mode).
TEST_F(SqliteConnectionTest, KeptStatementsComeBackResetAndSeeLaterWrites) {
  ASSERT_TRUE(PrepareWorklistDatabase(path));
  SqliteConnection kept(path);
  kept.KeepStatements();
  const SqliteConnection writer(path);
  const auto insert = [&](const char* id) {
    SqliteStatement statement(writer, "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME) VALUES (?, 'X')");
    statement.BindText(1, id);
    ASSERT_EQ(statement.Step(), SQLITE_DONE);
  };
  insert("P1");
  insert("P2");
  const char* const sql = "SELECT PATIENT_ID FROM WORKLIST WHERE PATIENT_ID >= ? ORDER BY PATIENT_ID";
  {
    SqliteStatement statement(kept, sql);
    statement.BindText(1, "P1");
    ASSERT_EQ(statement.Step(), SQLITE_ROW);          // one row of two, then left
    EXPECT_EQ(kept.TakeKeptStatement(sql), nullptr);  // in use, so not kept yet
  }
  insert("P3");
  SqliteStatement again(kept, sql);
  again.BindText(1, "P");
  std::string ids;
  while (again.Step() == SQLITE_ROW) ids += again.ColumnText(0);
  EXPECT_EQ(ids, "P1P2P3");
}

// Regression: a journal name another user had made a link to root's file was followed by SQLite,
// which wrote the transaction wherever it pointed; and a WorklistDB.db left 0644 by an earlier run
// stayed so, SQLite making its -wal and -shm 0644 beside it, from which another user read a
// patient's name.
TEST_F(SqliteConnectionTest, JournalsThatAreLinksRefuseTheOpenAndAnOwnFileIsClosedToOthers) {
  const std::string outside = folder + "/outside";
  std::ofstream(outside) << "root's own";
  ASSERT_EQ(::chmod(outside.c_str(), 0640), 0);
  for (const char* suffix : {"-wal", "-shm", "-journal", ""}) {
    SCOPED_TRACE(suffix);
    const std::string linked = path + suffix;
    const std::string aside = folder + "/aside.db";
    if (*suffix == '\0') {
      ASSERT_EQ(::rename(path.c_str(), aside.c_str()), 0);
    }
    ASSERT_EQ(::symlink(outside.c_str(), linked.c_str()), 0);
    {
      const SqliteConnection connection(path);
      EXPECT_FALSE(connection.IsOpen());
    }
    EXPECT_FALSE(WorklistDatabase().Open(path));
    ASSERT_EQ(::unlink(linked.c_str()), 0);
    if (*suffix == '\0') {
      ASSERT_EQ(::rename(aside.c_str(), path.c_str()), 0);
    }
    std::ifstream read(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(read), {}), "root's own");
    struct stat status {};
    ASSERT_EQ(::stat(outside.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
  }

  // An earlier run's loose modes, under the loosest umask: closed at the open, and the journals that
  // SQLite makes after an order take the file's.
  const mode_t before = ::umask(0);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string journal = path + suffix;
    if (std::filesystem::exists(journal)) {
      ASSERT_EQ(::chmod(journal.c_str(), 0666), 0);
    }
  }
  {
    WorklistDatabase database;
    ASSERT_TRUE(database.Open(path));
    WorklistItem item;
    item.PATIENT_NAME = "Doe^Jane";
    std::int64_t key = 0;
    ASSERT_TRUE(database.InsertItem(item, key));
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat status {};
      if (::stat((path + suffix).c_str(), &status) != 0) continue;
      EXPECT_EQ(status.st_mode & 07777, 0600u) << suffix;
    }
  }
  ::umask(before);
}

// Regression: every Open opened and closed a descriptor of the database, its -wal and -shm to close
// them to others, and that close dropped every POSIX lock the process held on them. The next outside
// program to close its connection (the sqlite3 tool here) then believed itself the last, checkpointed
// and deleted the write-ahead log under the connection still open, whose later commits reached no
// file anyone else could read.
TEST_F(SqliteConnectionTest, AnotherOpenKeepsTheLocksSoAnOutsideCloseLeavesTheLogInPlace) {
  ASSERT_TRUE(PrepareWorklistDatabase(path));  // write-ahead-log mode
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);   // an open then changes the mode too
  const SqliteConnection held(path);
  ASSERT_TRUE(held.IsOpen());
  {
    SqliteStatement count(held, "SELECT COUNT(*) FROM WORKLIST");  // opens the log and its index
    ASSERT_EQ(count.Step(), SQLITE_ROW);
  }
  ASSERT_EQ(DatabaseLockHolder(path), ::getpid());
  ASSERT_EQ(IndexLockHolder(path), ::getpid());
  for (int i = 0; i < 3; ++i) {
    const SqliteConnection another(path);
    ASSERT_TRUE(another.IsOpen());
    SqliteStatement count(another, "SELECT COUNT(*) FROM WORKLIST");
    ASSERT_EQ(count.Step(), SQLITE_ROW);
  }
  EXPECT_EQ(DatabaseLockHolder(path), ::getpid());
  EXPECT_EQ(IndexLockHolder(path), ::getpid());
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  const std::string outsideCount = "sqlite3 '" + path + "' 'SELECT COUNT(*) FROM WORKLIST'";
  EXPECT_EQ(RunPeerCommand(outsideCount), "0\n");
  EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
  EXPECT_TRUE(std::filesystem::exists(path + "-shm"));
  SqliteStatement insert(held, "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME) VALUES ('P1', 'X')");
  ASSERT_EQ(insert.Step(), SQLITE_DONE);
  EXPECT_EQ(RunPeerCommand(outsideCount), "1\n");
}
