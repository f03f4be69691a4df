/*
 * Runs the service log's create, read, write and delete functions against a real SQLite file under
 * the fixture's folder. Rows go in through Exec, which opens its own connection for each call, or
 * through WriteServiceLogRecords, and come back through ReadServiceLog, which Keys reduces to
 * primary keys. Nothing makes the log until a test calls CreateLog, and one test leaves it out to
 * see what happens without a file.
 */
#include "worklist/ServiceLog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>

#include "tests/support/TemporaryDatabase.h"

namespace {

class ServiceLogTest : public TemporaryDatabase {
 protected:
  // The folder comes first because SQLite creates a file but no folder above it. A failed ASSERT
  // ends only this helper, and the test body runs on.
  void CreateLog() {
    std::filesystem::create_directory(folder + "/.Log Files");
    ASSERT_TRUE(CreateServiceLogDatabaseFile(ServiceLogPath()));
  }
  // Opened without SQLITE_OPEN_CREATE, so a missing log fails here instead of being made as an
  // empty database.
  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(ServiceLogPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }
  std::vector<std::int32_t> Keys(const std::string& role, const std::string& from, const std::string& to) {
    // Three leftover records would show up as extra keys if the read appended to the vector or
    // returned without clearing it.
    std::vector<ServiceLogRecord> records(3);  // emptied first
    ReadServiceLog(role, from, to, records);
    std::vector<std::int32_t> keys;
    for (const ServiceLogRecord& record : records) keys.push_back(record.SERVICE_PRKEY);
    return keys;
  }
};

}  // namespace

TEST_F(ServiceLogTest, MissingFileReadsEmptyAndIsNotCreated) {
  EXPECT_EQ(ServiceLogPath(), folder + "/.Log Files/Service.log");
  EXPECT_TRUE(Keys("", "", "").empty());
  DeleteServiceLogRecord(1);
  EXPECT_FALSE(std::filesystem::exists(folder + "/.Log Files"));
}

TEST_F(ServiceLogTest, RoleAndDateFilters) {
  CreateLog();
  // No key is given, so the rows get 1 to 4 in this order. The doubled quote is SQL escaping: row
  // 4's stored role is S'CP.
  Exec(
      "INSERT INTO SERVICE (SERVICE_ID, SERVICE, SERVICE_ROLE, AE_TITLE, PEER_AE_TITLE, SERVICE_RESULT, "
      "SERVICE_DATE, SERVICE_TIME, SERVICE_DURATION, SERVICE_TEXT_SIZE, SERVICE_MESSAGE) VALUES "
      "('0001H', 'C-ECHO', 'SCP', 'RERAZ', 'CT1', 'Succeeded', '20240301', '101500', 2, 5, 'hello'),"
      "('0002H', 'C-FIND', 'SCU', 'RERAZ', 'WL', 'Failed', '20240302', '090000', 0, 0, ''),"
      "('0003H', '', 'SCP', 'RERAZ', 'MR1', 'Aborted', '20240303', '235959', NULL, NULL, NULL),"
      "('0004H', '', 'S''CP', 'RERAZ', 'X', 'Failed', '20240303', '000000', 'abc', 1, 'x')");

  EXPECT_EQ(Keys("", "", ""), (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Keys("SCP", "", ""), (std::vector<std::int32_t>{1, 3}));
  // Pasted into the SQL text as it is, this quote would end the literal early.
  EXPECT_EQ(Keys("S'CP", "", ""), (std::vector<std::int32_t>{4}));
  // Both ends of the range count: the 2nd gives row 2, the 3rd gives rows 3 and 4.
  EXPECT_EQ(Keys("", "20240302", "20240303"), (std::vector<std::int32_t>{2, 3, 4}));
  EXPECT_EQ(Keys("", "20240301", "20240301"), (std::vector<std::int32_t>{1}));
  // The filters combine: the role leaves 1 and 3, the dates 2, 3 and 4, so only 3 is in both.
  EXPECT_EQ(Keys("SCP", "20240302", "20240303"), (std::vector<std::int32_t>{3}));
  EXPECT_TRUE(Keys("", "20240303", "20240301").empty());

  std::vector<ServiceLogRecord> records;
  ReadServiceLog("", "", "", records);
  ASSERT_EQ(records.size(), 4u);
  const ServiceLogRecord& first = records[0];
  EXPECT_EQ(first.SERVICE_ID, "0001H");
  EXPECT_EQ(first.SERVICE, "C-ECHO");
  EXPECT_EQ(first.SERVICE_ROLE, "SCP");
  EXPECT_EQ(first.AE_TITLE, "RERAZ");
  EXPECT_EQ(first.PEER_AE_TITLE, "CT1");
  EXPECT_EQ(first.SERVICE_RESULT, "Succeeded");
  EXPECT_EQ(first.SERVICE_DATE, "20240301");
  EXPECT_EQ(first.SERVICE_TIME, "101500");
  EXPECT_EQ(first.SERVICE_DURATION, 2);
  EXPECT_EQ(first.SERVICE_TEXT_SIZE, 5);
  EXPECT_EQ(first.SERVICE_MESSAGE, "hello");
  EXPECT_EQ(records[2].SERVICE_DURATION, 0);  // NULL
  EXPECT_EQ(records[2].SERVICE_TEXT_SIZE, 0);
  EXPECT_EQ(records[2].SERVICE_MESSAGE, "");
  EXPECT_EQ(records[3].SERVICE_DURATION, 0);  // not a number
}

TEST_F(ServiceLogTest, DeleteRemovesOneRowAndKeysAreNeverReused) {
  CreateLog();
  Exec("INSERT INTO SERVICE (SERVICE_ROLE) VALUES ('SCP'), ('SCP'), ('SCU')");
  // No row has this key, so the delete must change nothing.
  DeleteServiceLogRecord(42);
  EXPECT_EQ(Keys("", "", ""), (std::vector<std::int32_t>{1, 2, 3}));
  // The highest keys go on purpose. SQLite's plain numbering takes the largest key left plus one,
  // which would give 2 again; the new row must get 4.
  DeleteServiceLogRecord(3);
  DeleteServiceLogRecord(2);
  Exec("INSERT INTO SERVICE (SERVICE_ROLE) VALUES ('SCU')");
  EXPECT_EQ(Keys("", "", ""), (std::vector<std::int32_t>{1, 4}));
}

// The writer keeps its connection from pass to pass, but only while the file at the path is the
// one it opened: a row never goes into a file that was removed or replaced, and a connection that
// failed is opened anew.
TEST_F(ServiceLogTest, TheKeptWriterFollowsTheFileAtThePath) {
  CreateLog();
  // One pass writes two rows, so a peer that reached the file appears twice in the list.
  const auto write = [](const char* peer) {
    WriteServiceLogRecords({{1, "C-ECHO", "SCP", peer, "Succeeded", 0, "log"},
                            {2, "C-FIND", "SCP", peer, "Succeeded", 0, "log"}});
  };
  const auto peers = [this] {
    std::vector<ServiceLogRecord> records;
    ReadServiceLog("", "", "", records);
    std::string peers;
    for (const ServiceLogRecord& record : records) peers += record.PEER_AE_TITLE + " ";
    return peers;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* peer;
    const char* expected;
  };
  // The steps build on one another, so their order matters. C is lost because a write makes no
  // file, D goes with the file that E's replaces, and F is not written later, when the table is
  // back.
  const Step steps[] = {
      {"the first pass", [] {}, "A", "A A "},
      {"the next pass", [] {}, "B", "A A B B "},
      {"the file removed", [] { std::filesystem::remove(ServiceLogPath()); }, "C", ""},
      {"a new file", [this] { CreateLog(); }, "D", "D D "},
      {"the file replaced by another",
       [this] {
         // Renaming over the path puts a different file there while the writer may still hold the
         // old one open, so the path alone cannot reveal the change.
         const std::string other = folder + "/other.log";
         ASSERT_TRUE(CreateServiceLogDatabaseFile(other));
         std::filesystem::rename(other, ServiceLogPath());
       },
       "E", "E E "},
      {"a write that fails", [this] { Exec("ALTER TABLE SERVICE RENAME TO GONE"); }, "F", ""},
      {"the table back", [this] { Exec("ALTER TABLE GONE RENAME TO SERVICE"); }, "G", "E E G G "},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    write(step.peer);
    EXPECT_EQ(peers(), step.expected);
  }
  EXPECT_TRUE(std::filesystem::exists(ServiceLogPath()));
  // The kept connection outlasts each write call, so it is closed here and not carried into a
  // later test.
  CloseServiceLogWriter();
}
