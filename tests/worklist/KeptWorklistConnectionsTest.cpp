// The connections kept for C-FIND searches: each search sees what was written before it, a
// database replaced at the path is the one searched next, and a missing one is neither searched
// nor made.
#include "worklist/KeptWorklistConnections.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TemporaryDatabase.h"
#include "tests/support/WorklistItems.h"
#include "worklist/DatabaseFiles.h"

namespace {

class KeptWorklistConnectionsTest : public TemporaryDatabase {
 protected:
  void SetUp() override {
    TemporaryDatabase::SetUp();
    ASSERT_TRUE(PrepareWorklistDatabase(path));
  }
  void TearDown() override { KeptWorklistConnections::CloseAll(); }

  // The patient ids of every row, read through a kept connection; "missing" when none could be had.
  std::string SearchedIds(const std::string& database) {
    std::vector<WorklistItem> rows;
    const bool searched = KeptWorklistConnections::With(database, [&](WorklistDatabase& connection) {
      connection.SelectItems(BuildWorklistSelect("", "", "", "", "", "", "", ""), rows);
    });
    if (!searched) return "missing";
    std::string ids;
    for (const WorklistItem& row : rows) ids += row.PATIENT_ID + " ";
    return ids;
  }
};

TEST_F(KeptWorklistConnectionsTest, EverySearchSeesTheRowsWrittenBeforeIt) {
  Seed({Item("P1", "DOE")});
  EXPECT_EQ(SearchedIds(path), "P1 ");
  // Written by another connection while this one is kept (in write-ahead-log mode, where a read
  // left open would still show the file as it was).
  Seed({Item("P2", "ROE")});
  EXPECT_EQ(SearchedIds(path), "P1 P2 ");
  EXPECT_EQ(SearchedIds(path), "P1 P2 ");
}

TEST_F(KeptWorklistConnectionsTest, ReplacedDatabaseIsSearchedAndMissingOneIsNotMade) {
  Seed({Item("P1", "DOE")});
  EXPECT_EQ(SearchedIds(path), "P1 ");

  const std::string other = folder + "/other.db";
  ASSERT_TRUE(CreateWorklistDatabaseFile(other));
  ASSERT_TRUE(PrepareWorklistDatabase(other));
  {
    WorklistDatabase database;
    ASSERT_TRUE(database.Open(other));
    WorklistItem item = Item("P9", "NEW");
    std::int64_t key = 0;
    ASSERT_TRUE(database.InsertItem(item, key));
  }
  std::filesystem::rename(other, path);
  EXPECT_EQ(SearchedIds(path), "P9 ");

  std::filesystem::remove(path);
  EXPECT_EQ(SearchedIds(path), "missing");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The descriptors this process holds of the file itself (not of its -wal and -shm).
int DescriptorsOf(const std::string& file) {
  const std::filesystem::path path = std::filesystem::canonical(file);
  std::error_code ignored;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored))
    count += std::filesystem::read_symlink(it->path(), ignored) == path;
  return count;
}

// `depth` searches at once, each within the one before.
void SearchesAtOnce(const std::string& database, std::size_t depth) {
  if (depth == 0) return;
  KeptWorklistConnections::With(database, [&](WorklistDatabase& connection) {
    std::vector<WorklistItem> rows;
    connection.SelectItems(BuildWorklistSelect("", "", "", "", "", "", "", ""), rows);
    SearchesAtOnce(database, depth - 1);
  });
}

// Regression: SQLite keeps the descriptor of a connection closed while another of the process holds
// the file, so a wave of searches left the process holding one for each search, for as long as a
// connection stayed kept. Up to the kept number they stay open for the next searches; beyond it
// every one is closed when the wave ends, and the descriptors come back.
TEST_F(KeptWorklistConnectionsTest, AWaveBeyondTheKeptNumberGivesItsDescriptorsBack) {
  Seed({Item("P1", "DOE")});
  const struct {
    std::size_t atOnce;
    std::size_t keptAfter;
  } cases[] = {{1, 1},
               {KeptWorklistConnections::kMaxKept, KeptWorklistConnections::kMaxKept},
               {KeptWorklistConnections::kMaxKept + 1, 0},
               {3 * KeptWorklistConnections::kMaxKept, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atOnce);
    KeptWorklistConnections::CloseAll();
    ASSERT_EQ(DescriptorsOf(path), 0);
    SearchesAtOnce(path, c.atOnce);
    EXPECT_EQ(KeptWorklistConnections::MostOpen(), c.keptAfter);
    EXPECT_EQ(KeptWorklistConnections::Open(), c.keptAfter);
    EXPECT_EQ(DescriptorsOf(path), static_cast<int>(c.keptAfter));
    EXPECT_EQ(SearchedIds(path), "P1 ");
  }
}

}  // namespace
