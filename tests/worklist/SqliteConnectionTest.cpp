#include "worklist/SqliteConnection.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TemporaryDatabase.h"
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
