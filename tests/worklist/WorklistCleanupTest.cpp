#include "worklist/WorklistCleanup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "tests/support/OlderWorklistDatabase.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryDatabase.h"
#include "tests/support/WorklistItems.h"
#include "worklist/SqliteStatement.h"

namespace {

// YYYYMMDD, or in the strftime form, `days` from now (UTC).
std::string DaysFromNow(int days, const char* form = "%Y%m%d") {
  const std::time_t at = std::time(nullptr) + days * 86400;
  std::tm fields{};
  gmtime_r(&at, &fields);
  char text[32];
  std::strftime(text, sizeof text, form, &fields);
  return text;
}

std::time_t Utc(int year, int month, int day, int hour) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  return timegm(&fields);
}

// Pins the time zone for one test and puts the previous one back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* previous = std::getenv("TZ");
    hadPrevious_ = previous != nullptr;
    if (hadPrevious_) previous_ = previous;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (hadPrevious_)
      setenv("TZ", previous_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadPrevious_ = false;
  std::string previous_;
};

}  // namespace

TEST(WorklistCleanup, CutoffTable) {
  struct Case {
    const char* zone;
    std::int32_t period;
    std::time_t now;
    const char* cutoff;
  };
  const Case cases[] = {
      {"UTC0", 1, Utc(2024, 3, 10, 12), "20240302"},
      {"UTC0", 2, Utc(2024, 3, 10, 12), "20240224"},
      {"UTC0", 3, Utc(2024, 3, 31, 12), "20240302"},  // 31 February becomes 2 March
      {"UTC0", 4, Utc(2024, 1, 15, 12), "20231015"},
      {"EET-2", 1, Utc(2024, 3, 10, 1), "20240301"},  // two hours east of UTC
      {"EST5", 1, Utc(2024, 3, 10, 20), "20240303"},  // five hours west
      {"UTC0", 0, Utc(2024, 3, 10, 12), ""},
      {"UTC0", 5, Utc(2024, 3, 10, 12), ""},
      {"UTC0", -1, Utc(2024, 3, 10, 12), ""},
  };
  for (const Case& c : cases) {
    TimeZone zone(c.zone);
    EXPECT_EQ(WorklistCleanupCutoff(c.period, c.now), c.cutoff) << c.zone << " " << c.period;
  }
}

using WorklistCleanupTest = TemporaryDatabase;

TEST_F(WorklistCleanupTest, DeletesDatedRowsBeforeTheCutoffAndKeepsUndatedOnes) {
  TimeZone zone("UTC0");
  auto dated = [](std::string id, std::string date) {
    return Item(std::move(id), "X", "", "", std::move(date));
  };
  // Relative to today, so the cut-off (8 days back) falls between the old and the recent rows.
  char recent[16], old[16];
  const std::time_t now = std::time(nullptr);
  std::tm fields{};
  const std::time_t recentTime = now - 2 * 86400, oldTime = now - 30 * 86400;
  gmtime_r(&recentTime, &fields);
  std::strftime(recent, sizeof recent, "%Y%m%d", &fields);
  gmtime_r(&oldTime, &fields);
  std::strftime(old, sizeof old, "%Y%m%d", &fields);
  // A text that is no DA is no date the clean-up can read: "2001-03-01" sorted before every cut-off
  // and was deleted, as was a typed date weeks ahead.
  Seed({dated("old", old), dated("recent", recent), dated("undated", ""), dated("dashes", "2001-03-01"),
        dated("typed", "12/24/2001"), dated("short", "2001030")});

  ScopedSetting autoDelete(g_AutoDeleteRecords, 0);
  DeleteOldWorklistItems();
  EXPECT_EQ(SelectAll().size(), 6u);

  autoDelete.Set(1);
  DeleteOldWorklistItems();
  std::vector<std::string> left;
  for (const WorklistItem& item : SelectAll()) left.push_back(item.PATIENT_ID);
  EXPECT_EQ(left, (std::vector<std::string>{"recent", "undated", "dashes", "typed", "short"}));

  // A missing database stays missing.
  std::filesystem::remove(path);
  DeleteOldWorklistItems();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Over a database an earlier version wrote, brought up at its open: an order 20 days old goes; the
// orders a week ahead, typed as a person types dates, stay, as do the undated ones, whose START_DATE
// is empty or NULL.
TEST(WorklistCleanupOfOlderRows, RemovesTheOldRowAndKeepsTheFutureAndTheUndated) {
  TimeZone zone("UTC0");
  const TemporaryFolder folder("reraz-cleanup");
  const std::string path = folder.File("WorklistDB.db");
  ASSERT_TRUE(MakeOlderWorklistDatabase(path));
  const auto row = [&](const std::string& id, const std::string& date) {
    WorklistItem item;
    item.PATIENT_ID = id;
    item.PATIENT_NAME = "DOE^JOHN";
    item.START_DATE = date;
    ASSERT_NE(InsertRowAsItStands(path, item), 0);
  };
  row("old", DaysFromNow(-20, "%Y-%m-%d"));
  row("ahead typed", DaysFromNow(7, "%m/%d/%Y"));
  row("ahead ISO", DaysFromNow(7, "%Y-%m-%d"));
  row("ahead padded", " " + DaysFromNow(7) + " ");
  row("undated", "");
  row("null", "");
  RunCommand("sqlite3 '" + path + "' \"UPDATE WORKLIST SET START_DATE = NULL WHERE PATIENT_ID = 'null'\"");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(PrepareWorklistDatabase(path));
  ::testing::internal::GetCapturedStderr();

  ScopedSetting<ServerStrings> strings(g_ServerStrings);
  InitServer("RerazWorklistService", "1.0", "RERAZ", path);
  ScopedSetting autoDelete(g_AutoDeleteRecords, 1);
  DeleteOldWorklistItems();
  EXPECT_EQ(RunCommand("sqlite3 '" + path + "' 'SELECT PATIENT_ID FROM WORKLIST ORDER BY WORKLIST_PRKEY'"),
            "ahead typed\nahead ISO\nahead padded\nundated\nnull\n");
}

// Regression: one DELETE in one transaction removed every old row at once, and an order arriving
// meanwhile waited for all of them (half a minute on a million rows).
TEST_F(WorklistCleanupTest, RemovesMoreOldRowsThanOneBatchAndSaysHowMany) {
  TimeZone zone("UTC0");
  const std::time_t now = std::time(nullptr);
  const auto day = [&](int daysAgo) {
    char text[16];
    std::tm fields{};
    const std::time_t time = now - static_cast<std::time_t>(daysAgo) * 86400;
    gmtime_r(&time, &fields);
    std::strftime(text, sizeof text, "%Y%m%d", &fields);
    return std::string(text);
  };
  constexpr int kOld = 2 * kWorklistCleanupRowsPerBatch + 345;
  int recentSeeded = 0, undatedSeeded = 0;
  {
    SqliteConnection db(path);
    ASSERT_EQ(sqlite3_exec(db.Handle(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    SqliteStatement insert(db,
                           "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, START_DATE) VALUES (?, 'X', ?)");
    const auto add = [&](const std::string& id, const std::string& date) {
      insert.BindText(1, id);
      insert.BindText(2, date);
      ASSERT_EQ(insert.Step(), SQLITE_DONE);
      insert.Reset();
    };
    // Old, recent and undated rows interleaved, so that no batch is one run of keys.
    for (int i = 0; i < kOld; ++i) {
      add("old" + std::to_string(i), day(9 + i % 400));
      if (i % 100 == 0) add("recent" + std::to_string(recentSeeded++), day(i / 100 % 8 - 2));
      if (i % 150 == 0) add("undated" + std::to_string(undatedSeeded++), "");
    }
    ASSERT_EQ(sqlite3_exec(db.Handle(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ScopedSetting autoDelete(g_AutoDeleteRecords, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DeleteOldWorklistItems(), kOld);
  const std::string journal = testing::internal::GetCapturedStderr();
  EXPECT_NE(journal.find("removed " + std::to_string(kOld) + " worklist rows"), std::string::npos) << journal;

  int recent = 0, undated = 0;
  for (const WorklistItem& item : SelectAll()) {
    EXPECT_NE(item.PATIENT_ID.rfind("old", 0), 0u) << item.PATIENT_ID << " " << item.START_DATE;
    recent += item.PATIENT_ID.rfind("recent", 0) == 0 ? 1 : 0;
    undated += item.PATIENT_ID.rfind("undated", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(recent, recentSeeded);
  EXPECT_EQ(undated, undatedSeeded);

  // Nothing left to remove: no batch, no line.
  testing::internal::CaptureStderr();
  EXPECT_EQ(DeleteOldWorklistItems(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
