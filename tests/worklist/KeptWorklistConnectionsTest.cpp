// The connections kept for C-FIND searches: each search sees what was written before it, a
// database replaced at the path is the one searched next, and a missing one is neither searched
// nor made.
#include "worklist/KeptWorklistConnections.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/support/DataSetTestHelpers.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryDatabase.h"
#include "tests/support/WaitForState.h"
#include "tests/support/WorklistItems.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistMatching.h"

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
  // The same, read on a connection of its own.
  std::string SelectAllIds() {
    std::string ids;
    for (const WorklistItem& row : SelectAll()) ids += row.PATIENT_ID + " ";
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

// `depth` operations at once, each within the one before: orders' connections (With), or searches'
// (WithSearchTurn), which take their turns.
void AtOnce(const std::string& database, std::size_t depth) {
  if (depth == 0) return;
  KeptWorklistConnections::With(database, [&](WorklistDatabase& connection) {
    std::vector<WorklistItem> rows;
    connection.SelectItems(BuildWorklistSelect("", "", "", "", "", "", "", ""), rows);
    AtOnce(database, depth - 1);
  });
}

// Regression: a wave of more than the kept number closed every kept connection once it ended, so
// that the process held no lock on the file and the next outside program to close its connection
// removed the write-ahead log; and while a site's searches went on, the wave's descriptors were
// never given back (SQLite keeps a closed connection's descriptor while others hold the file).
// Searches now take turns, never more at once than can be kept: one connection stays open after any
// wave, and the file's descriptors never pass the kept number.
TEST_F(KeptWorklistConnectionsTest, AWaveOfSearchesKeepsTheFileOpenAndTakesNoMoreDescriptorsThanAreKept) {
  Seed({Item("P1", "DOE")});
  constexpr std::size_t kWave = 5 * KeptWorklistConnections::kMaxKept;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t inside = 0, mostInside = 0, ended = 0;
  int mostDescriptors = 0;
  std::vector<std::thread> searches;
  for (std::size_t i = 0; i < kWave; ++i)
    searches.emplace_back([&] {
      KeptWorklistConnections::WithSearchTurn(
          path,
          [&](WorklistDatabase& connection) {
            std::unique_lock<std::mutex> lock(mutex);
            mostInside = std::max(mostInside, ++inside);
            mostDescriptors = std::max(mostDescriptors, DescriptorsOf(path));
            // Every turn is taken before any is given back, or every search has come.
            changed.notify_all();
            changed.wait(lock, [&] {
              return inside == KeptWorklistConnections::kMaxSearching || inside + ended == kWave;
            });
            lock.unlock();
            std::vector<WorklistItem> rows;
            connection.SelectItems(BuildWorklistSelect("", "", "", "", "", "", "", ""), rows);
            EXPECT_EQ(rows.size(), 1u);
            lock.lock();
            --inside;
            ++ended;
            changed.notify_all();
          },
          nullptr, [] { return true; });
    });
  // Orders beside the searches, as the HL7 intake's are.
  AtOnce(path, KeptWorklistConnections::kMaxKept - KeptWorklistConnections::kMaxSearching);
  for (std::thread& search : searches) search.join();
  EXPECT_EQ(ended, kWave);
  EXPECT_EQ(mostInside, KeptWorklistConnections::kMaxSearching);
  EXPECT_LE(mostDescriptors, static_cast<int>(KeptWorklistConnections::kMaxKept));
  EXPECT_EQ(KeptWorklistConnections::Searching(), 0u);
  EXPECT_GE(KeptWorklistConnections::Open(), 1u);
  EXPECT_GE(DescriptorsOf(path), 1);
  EXPECT_LE(DescriptorsOf(path), static_cast<int>(KeptWorklistConnections::kMaxKept));
  // Held, the file keeps its write-ahead log whoever else opens and closes it.
  {
    WorklistDatabase outside;
    ASSERT_TRUE(outside.Open(path));
    EXPECT_EQ(SelectAllIds(), "P1 ");
  }
  EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
  EXPECT_EQ(SearchedIds(path), "P1 ");
}

// Searches that hold every turn, each until it is told to give its turn back.
class TurnHolders {
 public:
  explicit TurnHolders(const std::string& path) {
    for (std::size_t i = 0; i < KeptWorklistConnections::kMaxSearching; ++i)
      threads_.emplace_back([this, path] {
        KeptWorklistConnections::WithSearchTurn(
            path,
            [this](WorklistDatabase&) {
              std::unique_lock<std::mutex> lock(mutex_);
              ++holding_;
              changed_.notify_all();
              changed_.wait(lock, [this] { return releases_ > 0; });
              --releases_;
            },
            nullptr, [] { return true; });
      });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return holding_ == KeptWorklistConnections::kMaxSearching; });
  }
  ~TurnHolders() {
    GiveBack(KeptWorklistConnections::kMaxSearching);
    for (std::thread& thread : threads_) thread.join();
  }
  TurnHolders(const TurnHolders&) = delete;
  TurnHolders& operator=(const TurnHolders&) = delete;

  void GiveBack(std::size_t turns) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      releases_ += turns;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t holding_ = 0;
  std::size_t releases_ = 0;
  std::vector<std::thread> threads_;
};

// A search waiting for its turn whose association is closed meanwhile gives up its place, runs
// nothing, and the next in line is let in.
TEST_F(KeptWorklistConnectionsTest, ASearchNoLongerWantedLeavesTheLineWithoutRunning) {
  Seed({Item("P1", "DOE")});
  {
    TurnHolders holders(path);
    std::atomic<bool> wanted{true};
    std::atomic<bool> ran{false};
    bool waited = true;
    std::thread closed([&] {
      waited = KeptWorklistConnections::WithSearchTurn(
          path, [&](WorklistDatabase&) { ran = true; }, nullptr, [&] { return wanted.load(); });
    });
    EXPECT_TRUE(WaitForState([] { return KeptWorklistConnections::WaitingForTurns() == 1; }));
    wanted = false;
    closed.join();
    EXPECT_FALSE(waited);
    EXPECT_FALSE(ran);
    EXPECT_EQ(KeptWorklistConnections::WaitingForTurns(), 0u);
  }
  EXPECT_TRUE(KeptWorklistConnections::WithSearchTurn(
      path, [](WorklistDatabase&) {}, nullptr, [] { return true; }));
  EXPECT_EQ(SearchedIds(path), "P1 ");
}

// Turns go round the addresses of the searches waiting: however many one address has queued, a
// search of another address is given the next turn but one, never after all of them.
TEST_F(KeptWorklistConnectionsTest, TurnsGoRoundTheAddressesWaiting) {
  Seed({Item("P1", "DOE")});
  std::mutex mutex;
  std::vector<std::string> order;
  const auto search = [&](const char* who, FairTurns::Address address) {
    return std::thread([&, who, address] {
      KeptWorklistConnections::WithSearchTurn(
          path,
          [&](WorklistDatabase&) {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(who);
          },
          nullptr, [] { return true; }, address);
    });
  };
  std::vector<std::thread> searches;
  {
    TurnHolders holders(path);
    for (std::size_t i = 0; i < 3; ++i) {
      searches.push_back(search("crowd", 1));
      EXPECT_TRUE(WaitForState([&] { return KeptWorklistConnections::WaitingForTurns() == i + 1; }));
    }
    searches.push_back(search("modality", 2));
    EXPECT_TRUE(WaitForState([] { return KeptWorklistConnections::WaitingForTurns() == 4; }));
    // One turn comes free, and goes round with every search that ends.
    holders.GiveBack(1);
    for (std::thread& waiting : searches) waiting.join();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"crowd", "modality", "crowd", "crowd"}));
}

// A C-FIND whose taker lets go of the connection after every response (as a provider does before
// each send) is answered the same rows, in the same order, as one read at once, by a table scan and
// by an index search alike; while it is let go it holds no turn. It answers the rows that matched
// when it began: a row removed meanwhile is left out, and one written meanwhile is not answered (an
// order cancelled and placed again is answered once).
TEST_F(KeptWorklistConnectionsTest, ASearchThatLetsGoBetweenRowsGoesOnWhereItStopped) {
  std::vector<WorklistItem> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(Item("P" + std::to_string(100 + i), i % 2 ? "DOE" : "ROE"));
  Seed(rows);
  const auto request = [](const std::string& name) {
    MCNetFieldArray identifier;
    for (const MCNetField& field : {Text(0x0010, 0x0010, name), Text(0x0010, 0x0020, "")})
      identifier.SetField(&field);
    return identifier;
  };
  const auto ids = [](const std::vector<MCNetFieldArray>& responses) {
    std::string ids;
    for (const MCNetFieldArray& response : responses)
      ids += ValueString(*response.FindField(0x0010, 0x0020)) + " ";
    return ids;
  };
  std::atomic<int> socket{5};
  for (const char* name : {"", "DOE"}) {
    SCOPED_TRACE(name);
    std::vector<MCNetFieldArray> whole;
    EXPECT_FALSE(FindWorklistMatches(true, "ANY", request(name), whole, &socket));
    std::vector<MCNetFieldArray> inSteps;
    int letGo = 0;
    const WorklistFileFault fault = FindWorklistMatches(
        true, "ANY", request(name),
        [&](MCNetFieldArray& response) {
          inSteps.push_back(std::move(response));
          return NextMatch::AfterLettingGo;
        },
        [&](std::uint64_t) {
          ++letGo;
          EXPECT_EQ(KeptWorklistConnections::Searching(), 0u);
          return true;
        },
        &socket);
    EXPECT_FALSE(fault) << fault.reason;
    EXPECT_EQ(ids(inSteps), ids(whole));
    // The last goes out with the final response: the search is over.
    EXPECT_EQ(letGo, static_cast<int>(whole.size()) - 1);
  }

  // Rows written and removed while the search is let go, behind it and ahead of it.
  std::vector<MCNetFieldArray> answered;
  const WorklistFileFault fault = FindWorklistMatches(
      true, "ANY", request("DOE"),
      [&](MCNetFieldArray& response) {
        answered.push_back(std::move(response));
        return answered.size() == 2 ? NextMatch::AfterLettingGo : NextMatch::Row;
      },
      [&](std::uint64_t) {
        Seed({Item("P900", "DOE")});
        WorklistDatabase database;
        EXPECT_TRUE(database.Open(path));
        std::vector<WorklistItem> found;
        database.SelectItems(BuildWorklistSelect("", "P", "", "", "", "", "", ""), found);
        for (const WorklistItem& row : found) {
          if (row.PATIENT_ID == "P101" || row.PATIENT_ID == "P139") {
            EXPECT_TRUE(database.DeleteItemByKey(row.WORKLIST_PRKEY));
          }
        }
        return true;
      },
      &socket);
  EXPECT_FALSE(fault) << fault.reason;
  std::string expected;
  for (int i = 1; i < 40; i += 2)
    if (i != 39) expected += "P" + std::to_string(100 + i) + " ";
  EXPECT_EQ(ids(answered), expected);
}

// The statements a connection runs, turn by turn, as SQLite's trace tells them.
class TracedTurns {
 public:
  explicit TracedTurns(const WorklistDatabase& database) : handle_(database.Connection().Handle()) {
    sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT, &TracedTurns::Traced, this);
  }
  ~TracedTurns() { sqlite3_trace_v2(handle_, 0, nullptr, nullptr); }
  TracedTurns(const TracedTurns&) = delete;
  TracedTurns& operator=(const TracedTurns&) = delete;

  void NextTurn() { turns.emplace_back(); }
  std::vector<std::vector<std::string>> turns{1};

 private:
  static int Traced(unsigned, void* context, void* statement, void*) {
    auto* traced = static_cast<TracedTurns*>(context);
    traced->turns.back().push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
    return 0;
  }
  sqlite3* handle_;
};

// What SQLite's plan for the statement says, line by line.
std::string PlanOf(const WorklistDatabase& database, const std::string& sql) {
  std::string plan;
  sqlite3_stmt* statement = nullptr;
  const std::string explain = "EXPLAIN QUERY PLAN " + sql;
  if (sqlite3_prepare_v2(database.Connection().Handle(), explain.c_str(), -1, &statement, nullptr) !=
      SQLITE_OK)
    return "not prepared: " + sql;
  while (sqlite3_step(statement) == SQLITE_ROW)
    plan += reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)) + std::string("\n");
  sqlite3_finalize(statement);
  return plan;
}

MCNetFieldArray Identifier(const std::vector<MCNetField>& keys) {
  MCNetFieldArray identifier;
  for (const MCNetField& key : keys) identifier.SetField(&key);
  return identifier;
}

std::string IdsOf(const std::vector<MCNetFieldArray>& responses) {
  std::string ids;
  for (const MCNetFieldArray& response : responses)
    ids += ValueString(*response.FindField(0x0010, 0x0020)) + " ";
  return ids;
}

// A search whose slice ends after every span of its scan and every row it answers is answered the
// rows of one pass, in its order, each once: a table scan (a name key that begins with "*"), a
// search its index serves and whose matches SQLite would sort (a start date range), and one of
// every row. No turn sorts (no "USE TEMP B-TREE" in the plan of anything a turn prepares), and the
// turns after the keys are found read each row by its key, without the message.
TEST_F(KeptWorklistConnectionsTest, AnAnswerInTurnsIsOnePassAndNoTurnSortsAgain) {
  std::vector<WorklistItem> rows;
  for (int i = 0; i < 600; ++i)
    rows.push_back(Item("P" + std::to_string(1000 + i), i % 3 ? "DOE" : "ROE", "CT", "CT1",
                        "202403" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1)));
  // Keys out of date order, so that the index's order is not the answer's.
  std::reverse(rows.begin() + 300, rows.end());
  Seed(rows);
  const MCNetField dateKey = Text(0x0040, 0x0002, "20240305-20240320");
  const MCNetField step = Sequence(0x0040, 0x0100, true, {SequenceItem(true, {dateKey})});
  const std::vector<std::pair<const char*, MCNetFieldArray>> requests = {
      {"scan", Identifier({Text(0x0010, 0x0010, "*OE"), Text(0x0010, 0x0020, "")})},
      {"sorted index", Identifier({Text(0x0010, 0x0020, ""), step})},
      {"every row", Identifier({Text(0x0010, 0x0020, "")})},
  };
  std::atomic<int> socket{5};
  // Each as one part, and in parts of 64 keys: a search holds no more keys than that at once.
  for (const auto& [what, request] : requests)
    for (const std::size_t most : {kMostSearchKeysHeld, std::size_t{64}}) {
      SCOPED_TRACE(std::string(what) + ", parts of " + std::to_string(most));
      std::vector<MCNetFieldArray> whole;
      EXPECT_FALSE(FindWorklistMatches(true, "ANY", request, whole, &socket));
      ASSERT_GT(whole.size(), 100u);
      const ScopedSetting<std::atomic<std::size_t>> parts(g_MostSearchKeysHeld, most);

      WorklistDatabase database;
      ASSERT_TRUE(database.Open(path));
      TracedTurns traced(database);
      SearchProgress progress;
      progress.span = 256;  // many spans of a scan, each a turn
      std::vector<MCNetFieldArray> inTurns;
      int turns = 0;
      while (!progress.Done() && turns < 10000) {
        ++turns;
        EXPECT_FALSE(database.FindMatches(
            true, "ANY", request,
            [&](MCNetFieldArray& response) {
              inTurns.push_back(std::move(response));
              return true;
            },
            &socket, progress, [] { return true; }));
        traced.NextTurn();
      }
      EXPECT_EQ(IdsOf(inTurns), IdsOf(whole));
      EXPECT_GE(turns, static_cast<int>(whole.size()));
      if (most >= whole.size())
        EXPECT_GE(progress.HeldBytes(), whole.size() * sizeof(std::int64_t));
      else
        EXPECT_LE(progress.HeldBytes(), 2 * most * sizeof(std::int64_t));
      bool byKey = false;
      for (const std::vector<std::string>& turn : traced.turns) {
        for (const std::string& sql : turn) {
          const std::string plan = PlanOf(database, sql);
          EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
          if (sql.find("WORKLIST_PRKEY = ?") == std::string::npos) continue;
          byKey = true;
          EXPECT_NE(plan.find("USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos) << plan;
          std::string columns = sql;
          columns.erase(columns.find("substr(MESSAGE, 1, 1)"), 21);
          EXPECT_EQ(columns.find("MESSAGE"), std::string::npos) << sql;
        }
      }
      EXPECT_TRUE(byKey);
      // A scan reads spans of keys: its plan is a search of the table's key, never the whole table.
      if (std::string(what) == "scan") {
        for (const std::string& sql : traced.turns[1]) {
          if (sql.find("WORKLIST_PRKEY > ?") != std::string::npos) {
            EXPECT_NE(PlanOf(database, sql).find("INTEGER PRIMARY KEY (rowid>? AND rowid<?)"),
                      std::string::npos);
          }
        }
      }
    }
}

// Regression: a search resumed after a send read the rows after the last key answered in the file
// as it was then, so an order cancelled and placed again while the modality paused came back under
// a new key and was answered twice. The answer holds the rows that matched when it began, each once:
// one cancelled and placed again after it was answered is not answered again, one cancelled before
// it was answered is left out, and so is one removed; one written meanwhile is not answered.
TEST_F(KeptWorklistConnectionsTest, AnOrderCancelledAndPlacedAgainWhileTheAnswerWaitsIsAnsweredOnce) {
  std::vector<WorklistItem> rows;
  for (int i = 0; i < 30; ++i) rows.push_back(Item("P" + std::to_string(100 + i), "DOE", "CT", "CT1"));
  Seed(rows);
  const MCNetFieldArray request = Identifier({Text(0x0010, 0x0010, ""), Text(0x0010, 0x0020, "")});
  std::atomic<int> socket{5};
  const auto cancelAndPlaceAgain = [&](const std::string& id) {
    WorklistDatabase database;
    ASSERT_TRUE(database.Open(path));
    std::vector<WorklistItem> found;
    database.SelectItems(BuildWorklistSelect("", id, "", "", "", "", "", ""), found);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(database.DeleteItemByKey(found.front().WORKLIST_PRKEY));
    WorklistItem again = found.front();
    std::int64_t key = 0;
    ASSERT_TRUE(database.InsertItem(again, key));
    EXPECT_GT(key, found.front().WORKLIST_PRKEY);
  };
  std::vector<MCNetFieldArray> answered;
  int pauses = 0;
  const WorklistFileFault fault = FindWorklistMatches(
      true, "ANY", request,
      [&](MCNetFieldArray& response) {
        answered.push_back(std::move(response));
        return NextMatch::AfterLettingGo;
      },
      [&](std::uint64_t searchHolds) {
        EXPECT_GE(searchHolds, 30 * sizeof(std::int64_t));
        if (++pauses == 1) {
          cancelAndPlaceAgain("P100");  // answered already
          cancelAndPlaceAgain("P120");  // not yet
          Seed({Item("P900", "DOE", "CT", "CT1")});
          WorklistDatabase database;
          EXPECT_TRUE(database.Open(path));
          std::vector<WorklistItem> found;
          database.SelectItems(BuildWorklistSelect("", "P110", "", "", "", "", "", ""), found);
          EXPECT_TRUE(database.DeleteItemByKey(found.at(0).WORKLIST_PRKEY));
        }
        return true;
      },
      &socket);
  EXPECT_FALSE(fault) << fault.reason;
  std::string expected;
  for (int i = 0; i < 30; ++i)
    if (i != 10 && i != 20) expected += "P" + std::to_string(100 + i) + " ";
  EXPECT_EQ(IdsOf(answered), expected);
  // Asked again, the file's rows as they are now.
  std::vector<MCNetFieldArray> now;
  EXPECT_FALSE(FindWorklistMatches(true, "ANY", request, now, &socket));
  EXPECT_EQ(now.size(), 30u);
}

}  // namespace
