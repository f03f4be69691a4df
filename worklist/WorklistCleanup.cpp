#include "worklist/WorklistCleanup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/ServerState.h"
#include "platform/Text.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/SqliteStatement.h"

std::atomic<std::int32_t> g_AutoDeleteRecords{0};
std::atomic<int> g_WorklistCleanupRowsPerBatch{kWorklistCleanupRowsPerBatch};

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

std::int64_t DeleteOldWorklistItems(LongWork* work, CleanupLockWait lockWait) {
  const std::string cutoff = WorklistCleanupCutoff(g_AutoDeleteRecords.load(), std::time(nullptr));
  if (cutoff.empty()) return 0;
  const std::string path = g_ServerStrings[kServerDatabasePath];
  LockWaitAtOpen startsWait(path, work);
  SqliteConnection db(path);
  if (lockWait == CleanupLockWait::AtStart)
    db.WaitForLocksWhile(
        [&startsWait](std::chrono::milliseconds waited) { return startsWait.KeepWaiting(waited); });
  else
    db.WaitForLocksWhile([work](std::chrono::milliseconds) { return !StopRequested(work); });
  // Each batch is a transaction of its own, which picks its rows by the index on START_DATE.
  SqliteStatement batch(db, std::string("DELETE FROM WORKLIST WHERE WORKLIST_PRKEY IN (SELECT WORKLIST_PRKEY "
                                        "FROM WORKLIST WHERE ") +
                                kDatedBeforeCutoffCondition + " LIMIT ?)");
  if (!batch.IsPrepared()) return 0;
  const int rowsPerBatch = std::max(1, g_WorklistCleanupRowsPerBatch.load());
  WorkProgress progress{"removing the worklist rows dated before " + cutoff, 0, 0, "rows"};
  if (work != nullptr) {
    SqliteStatement count(db,
                          std::string("SELECT COUNT(*) FROM WORKLIST WHERE ") + kDatedBeforeCutoffCondition);
    count.BindText(1, cutoff);
    if (count.Step() == SQLITE_ROW) progress.total = count.ColumnTextAsInt64(0);
  }
  // Told only when it takes more than one batch.
  const bool told = progress.total > rowsPerBatch;
  if (told) TellProgress(work, progress);
  bool stopped = false;
  for (;;) {
    batch.BindText(1, cutoff);
    batch.BindInt64(2, rowsPerBatch);
    const bool done = batch.Step() == SQLITE_DONE;
    const int rows = sqlite3_changes(db.Handle());
    batch.Reset();
    if (!done) break;
    progress.done += rows;
    if (rows < rowsPerBatch) break;
    KeepWriteAheadLogShort(db);
    if (told) TellProgress(work, progress);
    if ((stopped = StopRequested(work))) break;
    std::this_thread::sleep_for(kPauseBetweenBatches);
  }
  KeepWriteAheadLogShort(db);
  if (told) TellEnded(work);
  if (progress.done > 0) {
    std::fprintf(stderr, "%s: the clean-up removed %lld worklist rows dated before %s%s\n",
                 g_ServerStrings[kServerName].c_str(), static_cast<long long>(progress.done), cutoff.c_str(),
                 stopped ? ", up to the stop; the rows left are the next clean-up's" : "");
  }
  return progress.done;
}
