// New database files from the SQL templates of resources/, and the upgrade of the WORKLIST table.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "worklist/LongWork.h"
#include "worklist/WorklistFileFault.h"

class SqliteConnection;

// Creates the database file at `path` by running `sql`, unless a file exists there already (then
// true, the file untouched). The file is built beside the target and moved into place only when
// complete, so a failure never leaves a half-made database. False when it cannot be made, and then
// `why` (when given) says why, a full disk as one.
bool CreateDatabaseFromTemplate(const std::string& path, std::string_view sql, std::string* why = nullptr);

// A new worklist database in the template's first form; PrepareWorklistDatabase completes it.
bool CreateWorklistDatabaseFile(const std::string& path, std::string* why = nullptr);
// A new network-log database ("Service.log") with its empty SERVICE table.
bool CreateServiceLogDatabaseFile(const std::string& path, std::string* why = nullptr);

// Why the connection's last statement failed, for a journal line: SQLite's message, and a full disk
// named as one.
std::string DatabaseFailure(const SqliteConnection& db);
// Whether a statement of the connection that answered `result` failed for a full disk: SQLITE_FULL,
// or an I/O error of ENOSPC (the write-ahead log's shared memory, which cannot grow either).
bool FailedForAFullDisk(const SqliteConnection& db, int result);

// Keeps the write-ahead log short between two steps of long work, which writes transaction after
// transaction beside the order intake and the searches. SQLite starts the log afresh only when a
// writer begins while every frame of it has been copied into the file and no reader still reads
// one; writers that take turns, each copying the log back at its commit while the other already
// writes, never leave it so, and the log grows without end. So once it holds
// kLogPagesBeforeTruncate pages it is copied back whole and cut to nothing, the writers held for
// that while (readers of older frames are waited for up to kLogTruncateWaitMs, else the next step
// tries again): the log stays within that size and the transactions written since the last step.
inline constexpr int kLogPagesBeforeTruncate = 4096;
inline constexpr int kLogTruncateWaitMs = 500;
void KeepWriteAheadLogShort(const SqliteConnection& db);

// How long the open at a program's start waits for another program's lock on the file before it
// leaves what the lock holds up to a later try (FinishWorklistPreparation), in milliseconds. Test
// programs lower it.
inline constexpr int kLockWaitAtOpenMs = 5000;
extern std::atomic<int> g_LockWaitAtOpenMs;
// A later try waits less: it comes again at the next period of whoever tries.
inline constexpr auto kLockWaitAtRetry = std::chrono::seconds(1);

// The wait of a program's start (or of a later try) for another program's lock: `limit` at most,
// once (a wait that gave up leaves every later one of the same work to give up at once), never past
// the stop of `work`, and told to it when it lasts more than a moment. For a connection's
// SqliteConnection::WaitForLocksWhile; it outlives the connection's use.
class LockWaitAtOpen {
 public:
  LockWaitAtOpen(const std::string& path, LongWork* work,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(g_LockWaitAtOpenMs.load()))
      : path_(path), work_(work), limit_(limit) {}
  ~LockWaitAtOpen();
  LockWaitAtOpen(const LockWaitAtOpen&) = delete;
  LockWaitAtOpen& operator=(const LockWaitAtOpen&) = delete;

  bool KeepWaiting(std::chrono::milliseconds waited);

 private:
  static constexpr auto kMoment = std::chrono::milliseconds(200);
  const std::string path_;
  LongWork* const work_;
  const std::chrono::milliseconds limit_;
  bool told_ = false;
  bool gaveUp_ = false;
};

// Run at every start on whatever file is configured, so that a site's existing database is served
// alike. First it reads, writing nothing, whether the file is a worklist at all: a database with a
// WORKLIST table; one that is not (random bytes, a damaged file, another program's database) is
// left as it is, said in the journal, and its fault returned. An older table gains the columns it
// lacks by the column statements of resources/WorklistUpgrade.sql (those it needs, in their order),
// and one that still lacks a column is such a fault too. Then the file goes in write-ahead-log mode
// (a commit costs one sync of the log, and readers do not stop writers), its rows are brought to
// today's stored forms, once per database (WorklistUpgrade.h), with a journal line that says what it
// did or that the file is used as it is, and it gets the indexes of WORKLIST that it lacks (CREATE
// INDEX IF NOT EXISTS), each built once on the rows as they stay, and named in a journal line when
// it cannot be made. The mode and the upgrade stay with the file, so every program that opens it
// later finds them. The upgrade and the indexes are long work on a large file: in steps, told to
// `work`, ended at its stop (the next open goes on). A lock another program holds is waited for
// g_LockWaitAtOpenMs at most, and never past the stop: what it holds up is left, said once in the
// journal and recorded (WorklistPreparation.h), and FinishWorklistPreparation does it once the lock
// is gone; until the rows are brought up the file answers no search and takes no order (a fault
// that is Locked is returned). A fault is said as a failed search says it (JournalWorklistFault),
// so a search that meets it again does not say it twice. False when the file cannot serve (a fault
// that is not Locked); `fault`, when given, receives what was found.
bool PrepareWorklistDatabase(const std::string& path, LongWork* work = nullptr,
                             WorklistFileFault* fault = nullptr);

// Tries again what PrepareWorklistDatabase left of the file at `path` for a lock, waiting
// kLockWaitAtRetry at most for the lock and never past the stop of `work`; the service's worker and
// the manager's timer call it at every period. What it does is said in the journal as a start says
// it, and once all is done, a line that the file is brought up. True when nothing is left.
bool FinishWorklistPreparation(const std::string& path, LongWork* work = nullptr);
