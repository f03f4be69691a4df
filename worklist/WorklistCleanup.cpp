#include "worklist/WorklistCleanup.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/ServerState.h"
#include "platform/Text.h"
#include "worklist/SqliteStatement.h"

std::atomic<std::int32_t> g_AutoDeleteRecords{0};

std::string WorklistCleanupCutoff(std::int32_t period, std::time_t now) {
  std::tm fields{};
  gmtime_r(&now, &fields);
  switch (period) {
    case 1:
      fields.tm_mday -= 8;
      break;
    case 2:
      fields.tm_mday -= 15;
      break;
    case 3:
      fields.tm_mon -= 1;
      break;
    case 4:
      fields.tm_mon -= 3;
      break;
    default:
      return {};
  }
  // The UTC fields are taken as local time, as the clean-up has always done; mktime also
  // normalises the out-of-range day or month.
  fields.tm_isdst = 0;
  const std::time_t cutoffTime = mktime(&fields);
  std::tm cutoff{};
  gmtime_r(&cutoffTime, &cutoff);
  return Format("%04d%02d%02d", cutoff.tm_year + 1900, cutoff.tm_mon + 1, cutoff.tm_mday);
}

namespace {

// Between two batches the writer is free this long: an order waiting for it (the busy rule tries
// again every millisecond) takes its turn.
constexpr auto kPauseBetweenBatches = std::chrono::milliseconds(10);

}  // namespace

std::int64_t DeleteOldWorklistItems() {
  const std::string cutoff = WorklistCleanupCutoff(g_AutoDeleteRecords.load(), std::time(nullptr));
  if (cutoff.empty()) return 0;
  const SqliteConnection db(g_ServerStrings[kServerDatabasePath]);
  // Each batch is a transaction of its own, which picks its rows by the index on START_DATE.
  SqliteStatement batch(db, std::string("DELETE FROM WORKLIST WHERE WORKLIST_PRKEY IN (SELECT WORKLIST_PRKEY "
                                        "FROM WORKLIST WHERE ") +
                                kDatedBeforeCutoffCondition + " LIMIT " +
                                std::to_string(kWorklistCleanupRowsPerBatch) + ")");
  if (!batch.IsPrepared()) return 0;
  std::int64_t removed = 0;
  for (;;) {
    batch.BindText(1, cutoff);
    const bool done = batch.Step() == SQLITE_DONE;
    const int rows = sqlite3_changes(db.Handle());
    batch.Reset();
    if (!done) break;
    removed += rows;
    if (rows < kWorklistCleanupRowsPerBatch) break;
    std::this_thread::sleep_for(kPauseBetweenBatches);
  }
  if (removed > 0) {
    std::fprintf(stderr, "%s: the clean-up removed %lld worklist rows dated before %s\n",
                 g_ServerStrings[kServerName].c_str(), static_cast<long long>(removed), cutoff.c_str());
  }
  return removed;
}
