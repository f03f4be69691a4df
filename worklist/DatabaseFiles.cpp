#include "worklist/DatabaseFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "platform/Files.h"
#include "platform/ServerState.h"
#include "platform/ServiceDispatcher.h"
#include "platform/Text.h"
#include "resources/EmbeddedSql.h"
#include "worklist/SqliteStatement.h"
#include "worklist/WorklistPreparation.h"
#include "worklist/WorklistTable.h"
#include "worklist/WorklistUpgrade.h"

namespace {

// The script's statements, each whole (a ";" inside a literal or comment does not end one).
std::vector<std::string> SplitStatements(std::string_view sql) {
  std::vector<std::string> statements;
  std::size_t start = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != ';') continue;
    std::string candidate(sql.substr(start, i + 1 - start));
    if (sqlite3_complete(candidate.c_str())) {
      statements.push_back(std::move(candidate));
      start = i + 1;
    }
  }
  return statements;
}

// Runs every statement in order, each on its own, up to the first that fails; then `why` says why.
bool RunScript(const SqliteConnection& db, std::string_view sql, std::string& why) {
  for (const std::string& text : SplitStatements(sql)) {
    SqliteStatement statement(db, text);
    if (!statement.IsPrepared() || statement.Step() != SQLITE_DONE) {
      why = DatabaseFailure(db);
      return false;
    }
  }
  return true;
}

// The index a CREATE INDEX IF NOT EXISTS statement makes; empty for another statement.
std::string IndexNameOf(const std::string& statement) {
  static constexpr std::string_view kMakes = "CREATE INDEX IF NOT EXISTS ";
  const std::size_t at = statement.find(kMakes);
  if (at == std::string::npos) return {};
  const std::size_t start = at + kMakes.size();
  return statement.substr(start, statement.find(' ', start) - start);
}

bool HasIndex(const SqliteConnection& db, const std::string& name) {
  SqliteStatement statement(db, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?");
  statement.BindText(1, name);
  return statement.Step() == SQLITE_ROW;
}

// A long statement is a step that the stop may end: SQLite's progress handler asks between so many
// of its instructions (a few milliseconds of work), and the statement then fails, undone whole.
constexpr int kInstructionsBetweenLooks = 100000;

struct WithinStep {
  LongWork* work;
  const WorkProgress* progress;
};

int LookWithinStep(void* context) {
  const WithinStep* within = static_cast<const WithinStep*>(context);
  if (within->work->StopRequested()) return 1;
  within->work->Progress(*within->progress, true);
  return 0;
}

bool FailedForALock(int result) { return (result & 0xff) == SQLITE_BUSY || (result & 0xff) == SQLITE_LOCKED; }

// The indexes of the script that the file lacks, one a step; on a large file each takes seconds. A
// failure (a full disk, a file that cannot be written) ends them with one journal line; one for
// another program's lock ends them silently, and the result is then true: they are left for it.
bool MakeLackingIndexes(const SqliteConnection& db, const std::string& path, LongWork* work) {
  std::vector<std::pair<std::string, std::string>> lacking;  // name, statement
  for (std::string& statement : SplitStatements(g_WorklistIndexesSql)) {
    std::string name = IndexNameOf(statement);
    if (!name.empty() && !HasIndex(db, name)) lacking.emplace_back(std::move(name), std::move(statement));
  }
  if (lacking.empty()) return false;
  WorkProgress progress{
      "making the indexes that the worklist database " + EscapeControlCharacters(path) + " lacks", 0,
      static_cast<std::int64_t>(lacking.size()), "indexes"};
  TellProgress(work, progress);
  WithinStep within{work, &progress};
  if (work != nullptr)
    sqlite3_progress_handler(db.Handle(), kInstructionsBetweenLooks, LookWithinStep, &within);
  bool leftForALock = false;
  for (const auto& [name, statement] : lacking) {
    if (StopRequested(work)) break;
    SqliteStatement making(db, statement);
    const int result = making.IsPrepared() ? making.Step() : making.PrepareResult();
    if (result != SQLITE_DONE) {
      if (StopRequested(work)) break;  // interrupted at the stop: made by the next open
      if ((leftForALock = FailedForALock(result))) break;
      DebugTrace(Format(
          "%s: the worklist database %s lacks %lld of its indexes, which could not be made (%s), "
          "the first %s: a search by its key reads every row until an open that can make it",
          program_invocation_short_name, EscapeControlCharacters(path).c_str(),
          static_cast<long long>(progress.total - progress.done), DatabaseFailure(db).c_str(), name.c_str()));
      break;
    }
    ++progress.done;
    KeepWriteAheadLogShort(db);
    TellProgress(work, progress);
  }
  sqlite3_progress_handler(db.Handle(), 0, nullptr, nullptr);
  TellEnded(work);
  return leftForALock;
}

// The fault of a statement that failed with `result`, in SQLite's words.
WorklistFileFault FaultOf(const SqliteConnection& db, int result) {
  return WorklistFileFault::Of({result, DatabaseFailure(db)});
}

// The columns of the WORKLIST table, in upper case (SQLite compares them so); empty when there is
// no such table. The result of the last step: SQLITE_DONE when the schema could be read.
int ReadWorklistColumns(const SqliteConnection& db, std::set<std::string>& columns) {
  columns.clear();
  SqliteStatement reading(db, "SELECT name FROM pragma_table_info('WORKLIST')");
  if (!reading.IsPrepared()) return reading.PrepareResult();
  int result = SQLITE_DONE;
  while ((result = reading.Step()) == SQLITE_ROW) columns.insert(AsciiUpper(reading.ColumnText(0)));
  return result;
}

// Today's columns that `columns` lacks, in table order.
std::vector<std::string> LackingColumns(const std::set<std::string>& columns) {
  std::vector<std::string> lacking;
  if (!columns.count("WORKLIST_PRKEY")) lacking.emplace_back("WORKLIST_PRKEY");
  for (const WorklistColumn& column : kWorklistTextColumns)
    if (!columns.count(column.name)) lacking.emplace_back(column.name);
  return lacking;
}

// The word after `keyword` in `statement`, empty when there is no keyword.
std::string WordAfter(const std::string& statement, std::string_view keyword) {
  const std::size_t at = statement.find(keyword);
  if (at == std::string::npos) return {};
  const std::size_t start = at + keyword.size();
  return statement.substr(start, statement.find(' ', start) - start);
}

// Runs the column statements an older table needs, in their order: an ADD COLUMN of a column it
// lacks, the RENAME of a column it still has under its old name; the others are not run, so a table
// of today's columns is not written. SQLITE_DONE, or the result of the first that failed.
int AddLackingColumns(const SqliteConnection& db, const std::set<std::string>& columns) {
  for (const std::string& statement : SplitStatements(g_WorklistUpgradeSql)) {
    const std::string added = WordAfter(statement, " ADD COLUMN ");
    const std::string renamed = WordAfter(statement, " RENAME COLUMN ");
    const bool needed = !added.empty()
                            ? !columns.count(added)
                            : columns.count(renamed) && !columns.count(WordAfter(statement, " TO "));
    if (!needed) continue;
    SqliteStatement adding(db, statement);
    const int result = adding.IsPrepared() ? adding.Step() : adding.PrepareResult();
    if (result != SQLITE_DONE) return result;
  }
  return SQLITE_DONE;
}

// Whether the file at the connection can serve as a worklist, read before anything is written: a
// database with a WORKLIST table of today's columns (an older table gains those the column
// statements add), whose first row can be read.
WorklistFileFault CheckWorklistTable(const SqliteConnection& db) {
  std::set<std::string> columns;
  if (const int read = ReadWorklistColumns(db, columns); read != SQLITE_DONE) return FaultOf(db, read);
  if (columns.empty()) return WorklistFileFault::Of({SQLITE_ERROR, "no such table: WORKLIST"});
  if (!LackingColumns(columns).empty()) {
    const int added = AddLackingColumns(db, columns);
    if (FailedForALock(added)) return FaultOf(db, added);
    if (const int read = ReadWorklistColumns(db, columns); read != SQLITE_DONE) return FaultOf(db, read);
    // The first it lacks, as a search names it.
    if (const std::vector<std::string> lacking = LackingColumns(columns); !lacking.empty())
      return WorklistFileFault::Of({SQLITE_ERROR, "no such column: " + lacking.front()});
  }
  // The schema says little of the rows: a zeroed page of the table shows at its first read.
  SqliteStatement first(db, "SELECT * FROM WORKLIST LIMIT 1");
  const int result = first.IsPrepared() ? first.Step() : first.PrepareResult();
  if (result != SQLITE_ROW && result != SQLITE_DONE) return FaultOf(db, result);
  return {};
}

// The fault, said in the journal as a failed search says it, which begins its spell of faults.
WorklistFileFault Said(const std::string& path, const WorklistFileFault& fault) {
  JournalWorklistFault(path, fault);
  return fault;
}

using WorklistPreparation::Left;

// What a preparation found, and what it left for another program's lock.
struct Preparation {
  WorklistFileFault fault;
  Left left = Left::Nothing;
};

// A preparation that left `left` for the lock SQLite answered with these words.
Preparation LeftForALock(const std::string& failure, Left left) {
  return {WorklistFileFault::Of({SQLITE_BUSY, failure}), left};
}

// PrepareWorklistDatabase's work, waiting `lockWait` at most for another program's lock.
Preparation PrepareWorklistFile(const std::string& path, LongWork* work, std::chrono::milliseconds lockWait) {
  LockWaitAtOpen waitForLock(path, work, lockWait);
  SqliteConnection db(path);
  if (!db.IsOpen()) return {Said(path, WorklistFileFault::Unopened(db.OpenFailure()))};
  // Never hangs on another program's lock: it waits a while, and not past a stop.
  db.WaitForLocksWhile(
      [&waitForLock](std::chrono::milliseconds waited) { return waitForLock.KeepWaiting(waited); });
  // Nothing is written to a file until it shows a WORKLIST table, and one that is no worklist is
  // closed without its write-ahead log copied into it (a log another database left would be).
  sqlite3_db_config(db.Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (const WorklistFileFault fault = CheckWorklistTable(db); fault) {
    if (fault.Locked()) return {fault, Left::WholeOfIt};
    return {StopRequested(work) ? fault : Said(path, fault)};
  }
  sqlite3_db_config(db.Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  std::string lockFailure;
  {
    // A file system without shared memory keeps the rollback journal; the file still works.
    SqliteStatement walMode(db, "PRAGMA journal_mode = WAL");
    if (FailedForALock(walMode.IsPrepared() ? walMode.Step() : walMode.PrepareResult()))
      lockFailure = DatabaseFailure(db);
  }
  // Before any search or order reads the rows: a database that cannot be upgraded now is used as
  // it is, and the next start tries again; one held up by a lock serves nothing until it is done.
  // Before the indexes, which then are built once on the rows as they stay, not written again row
  // by row.
  WorklistUpgrade upgrade(db);
  const WorklistUpgrade::Result result = upgrade.Run(work);
  if (StopRequested(work)) return {};
  if (result == WorklistUpgrade::Result::NotDone && upgrade.FailedForALock())
    return LeftForALock(upgrade.Failure(), Left::WholeOfIt);
  // A damaged page beyond the first row that the check read: no worklist to serve, said as a
  // search says it, never as a file that cannot be written now.
  if (result == WorklistUpgrade::Result::NotDone && upgrade.DamagedFileCode() != 0)
    return {Said(path, WorklistFileFault::Of({upgrade.DamagedFileCode(), upgrade.Failure()}))};
  if (const std::string line = upgrade.JournalLine(path, result); !line.empty()) DebugTrace(line);
  // A file that cannot be written now is used as it is, said once; its next open makes both.
  if (result != WorklistUpgrade::Result::NotDone && MakeLackingIndexes(db, path, work) && lockFailure.empty())
    lockFailure = DatabaseFailure(db);
  if (!lockFailure.empty() && !StopRequested(work)) return LeftForALock(lockFailure, Left::LastSteps);
  return {};
}

// What a start left for a lock, said once.
void SayLeftForALock(const std::string& path, const Preparation& preparation) {
  const std::string opening = std::string(program_invocation_short_name) + ": the worklist database " +
                              EscapeControlCharacters(path) + " is locked by another program (" +
                              EscapeControlCharacters(preparation.fault.reason) + "): ";
  DebugTrace(opening + (preparation.left == Left::WholeOfIt
                            ? "it is brought up as soon as the lock goes, and until then searches and orders "
                              "are answered that it is being brought up"
                            : "it serves as it is, and gets its write-ahead-log mode and indexes as soon as "
                              "the lock goes"));
}

}  // namespace

std::atomic<int> g_LockWaitAtOpenMs{kLockWaitAtOpenMs};

LockWaitAtOpen::~LockWaitAtOpen() {
  if (told_) work_->WaitsForLock({});
}

bool LockWaitAtOpen::KeepWaiting(std::chrono::milliseconds waited) {
  if (gaveUp_ || StopRequested(work_)) return false;
  if (!told_ && work_ != nullptr && waited >= kMoment) {
    told_ = true;
    work_->WaitsForLock("waiting for the lock another program holds on the worklist database " +
                        EscapeControlCharacters(path_));
  }
  gaveUp_ = waited >= limit_;
  return !gaveUp_;
}

std::string DatabaseFailure(const SqliteConnection& db) {
  if (db.Handle() == nullptr) return "the database is not open";
  const char* message = sqlite3_errmsg(db.Handle());
  const std::string text = message != nullptr ? message : "unknown error";
  if (FailedForAFullDisk(db, sqlite3_extended_errcode(db.Handle()))) return "the disk is full: " + text;
  return text;
}

bool FailedForAFullDisk(const SqliteConnection& db, int result) {
  return db.Handle() != nullptr &&
         ((result & 0xff) == SQLITE_FULL ||
          ((result & 0xff) == SQLITE_IOERR && sqlite3_system_errno(db.Handle()) == ENOSPC));
}

void KeepWriteAheadLogShort(const SqliteConnection& db) {
  if (db.Handle() == nullptr) return;
  int logPages = 0;
  int copied = 0;
  // Copies back what no reader needs (as a commit would) and tells how long the log is.
  if (sqlite3_wal_checkpoint_v2(db.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied) !=
          SQLITE_OK ||
      logPages < kLogPagesBeforeTruncate)
    return;
  sqlite3_busy_timeout(db.Handle(), kLogTruncateWaitMs);
  sqlite3_wal_checkpoint_v2(db.Handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db.Handle(), 0);  // the busy rule again
}

bool CreateDatabaseFromTemplate(const std::string& path, std::string_view sql, std::string* why) {
  if (FileExists(path)) return true;

  // Made new beside the target, in the folder found once: never a file or a link already there.
  std::string name;
  const FileDescriptor folder = SqliteConnection::OpenFolderOf(path, name);
  const auto failed = [why](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return false;
  };
  if (!folder.IsOpen()) return failed(std::strerror(errno));
  std::random_device random;
  std::string temporary = Format("%s.%08x", name.c_str(), static_cast<unsigned>(random()));
  std::string refusal;
  if (!CreateNewFileAt(folder.Get(), DatabaseFolder(path), temporary, refusal).IsOpen())
    return failed(!refusal.empty() ? refusal : errno == ENOSPC ? "the disk is full" : std::strerror(errno));
  const std::string folderPath = FolderPathOf(folder.Get());
  bool built = false;
  std::string reason = "the new file could not be opened";
  {
    SqliteConnection db(folderPath + "/" + temporary);
    built = !folderPath.empty() && db.IsOpen() && RunScript(db, sql, reason);
  }
  if (built && RenameNoReplaceAt(folder.Get(), temporary, folder.Get(), name)) return true;
  const bool madeMeanwhile = built && errno == EEXIST;  // another program created it first
  if (built && !madeMeanwhile) reason = std::strerror(errno);
  unlinkat(folder.Get(), temporary.c_str(), 0);
  return madeMeanwhile || failed(reason);
}

bool CreateWorklistDatabaseFile(const std::string& path, std::string* why) {
  return CreateDatabaseFromTemplate(path, g_WorklistTemplateSql, why);
}

bool CreateServiceLogDatabaseFile(const std::string& path, std::string* why) {
  return CreateDatabaseFromTemplate(path, g_ServiceLogTemplateSql, why);
}

bool PrepareWorklistDatabase(const std::string& path, LongWork* work, WorklistFileFault* fault) {
  const Preparation preparation =
      PrepareWorklistFile(path, work, std::chrono::milliseconds(g_LockWaitAtOpenMs.load()));
  if (!StopRequested(work)) {
    WorklistPreparation::Note(path, preparation.left);
    if (preparation.left != Left::Nothing) SayLeftForALock(path, preparation);
  }
  if (fault != nullptr) *fault = preparation.fault;
  return !preparation.fault || preparation.fault.Locked();
}

bool FinishWorklistPreparation(const std::string& path, LongWork* work) {
  const Left before = WorklistPreparation::Of(path);
  if (before == Left::Nothing) return true;
  const Preparation preparation = PrepareWorklistFile(
      path, work, std::chrono::duration_cast<std::chrono::milliseconds>(kLockWaitAtRetry));
  // A try the stop ended, or that met the lock again, leaves what it found left; never more than
  // before: rows once found in today's forms stay so.
  if (StopRequested(work) || LockWaitsEnded()) return false;
  if (preparation.left != Left::Nothing) {
    if (preparation.left < before) WorklistPreparation::Note(path, preparation.left);
    return false;
  }
  WorklistPreparation::Note(path, Left::Nothing);
  if (!preparation.fault)
    DebugTrace(std::string(program_invocation_short_name) + ": the worklist database " +
               EscapeControlCharacters(path) +
               " is brought up, now that the lock another program held on it is gone");
  return true;
}
