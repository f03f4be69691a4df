#include "worklist/DatabaseFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "platform/Files.h"
#include "platform/ServerState.h"
#include "platform/ServiceDispatcher.h"
#include "platform/Text.h"
#include "resources/EmbeddedSql.h"
#include "worklist/SqliteStatement.h"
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

// Runs every statement in order, each on its own; stops at the first failure when `stopOnFailure`.
// `why`, when given, says why the first failure failed.
bool RunScript(const SqliteConnection& db, std::string_view sql, bool stopOnFailure,
               std::string* why = nullptr) {
  bool allSucceeded = true;
  for (const std::string& text : SplitStatements(sql)) {
    SqliteStatement statement(db, text);
    const bool succeeded = statement.IsPrepared() && statement.Step() == SQLITE_DONE;
    if (!succeeded && allSucceeded && why != nullptr) *why = DatabaseFailure(db);
    allSucceeded = allSucceeded && succeeded;
    if (!succeeded && stopOnFailure) break;
  }
  return allSucceeded;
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

// The indexes of the script that the file lacks, one a step; on a large file each takes seconds. A
// failure (a full disk, a file that cannot be written) ends them with one journal line.
void MakeLackingIndexes(const SqliteConnection& db, const std::string& path, LongWork* work) {
  std::vector<std::pair<std::string, std::string>> lacking;  // name, statement
  for (std::string& statement : SplitStatements(g_WorklistIndexesSql)) {
    std::string name = IndexNameOf(statement);
    if (!name.empty() && !HasIndex(db, name)) lacking.emplace_back(std::move(name), std::move(statement));
  }
  if (lacking.empty()) return;
  WorkProgress progress{
      "making the indexes that the worklist database " + EscapeControlCharacters(path) + " lacks", 0,
      static_cast<std::int64_t>(lacking.size()), "indexes"};
  TellProgress(work, progress);
  WithinStep within{work, &progress};
  if (work != nullptr)
    sqlite3_progress_handler(db.Handle(), kInstructionsBetweenLooks, LookWithinStep, &within);
  for (const auto& [name, statement] : lacking) {
    if (StopRequested(work)) break;
    SqliteStatement making(db, statement);
    if (!making.IsPrepared() || making.Step() != SQLITE_DONE) {
      if (StopRequested(work)) break;  // interrupted at the stop: made by the next open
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
}

}  // namespace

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
    built = !folderPath.empty() && db.IsOpen() && RunScript(db, sql, true, &reason);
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

bool UpgradeWorklistDatabase(const std::string& path, LongWork* work) {
  SqliteConnection db(path);
  if (!db.IsOpen()) return false;
  RunScript(db, g_WorklistUpgradeSql, false);
  db.Close();
  return PrepareWorklistDatabase(path, work);
}

bool PrepareWorklistDatabase(const std::string& path, LongWork* work) {
  SqliteConnection db(path);
  if (!db.IsOpen()) return false;
  {
    // A file system without shared memory keeps the rollback journal; the file still works.
    SqliteStatement walMode(db, "PRAGMA journal_mode = WAL");
    walMode.Step();
  }
  // Before any search or order reads the rows: a database that cannot be upgraded now is used as
  // it is, and the next start tries again. Before the indexes, which then are built once on the rows
  // as they stay, not written again row by row.
  WorklistUpgrade upgrade(db);
  const WorklistUpgrade::Result result = upgrade.Run(work);
  if (const std::string line = upgrade.JournalLine(path, result); !line.empty()) DebugTrace(line);
  // A file that cannot be written now is used as it is, said once; its next open makes both.
  if (result != WorklistUpgrade::Result::NotDone && !StopRequested(work)) MakeLackingIndexes(db, path, work);
  return true;
}
