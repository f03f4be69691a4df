#include "worklist/SqliteConnection.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/CaseFolding.h"
#include "platform/Files.h"
#include "worklist/AnsweredPersonName.h"
#include "worklist/SqliteStatement.h"

namespace {

// SQLite counts every allocation under one process-wide mutex unless told not to; nothing here
// reads those counts, and the associations that search at once would queue on it. Only possible
// before SQLite's first use in the process (later it answers SQLITE_MISUSE and counts on).
void StopMemoryCounting() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// FOLD_CASE(text): the text with its letters' case removed (platform/CaseFolding.h), NULL for NULL.
void FoldCaseFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  const unsigned char* text = sqlite3_value_text(arguments[0]);
  if (text == nullptr) return sqlite3_result_null(context);
  const std::string folded = FoldCase(std::string_view(
      reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(arguments[0]))));
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// ANSWERED_NAME(name, fromHL7): the name as a C-FIND answers it (AnsweredPersonName), as one an
// order brought when fromHL7 is not 0; NULL for NULL, and where the answer holds it as it stands,
// which the search has compared already: most names cost no second comparison, nor a copy.
void AnsweredNameFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  const unsigned char* name = sqlite3_value_text(arguments[0]);
  if (name == nullptr) return sqlite3_result_null(context);
  const std::string_view storedView(reinterpret_cast<const char*>(name),
                                    static_cast<std::size_t>(sqlite3_value_bytes(arguments[0])));
  const bool fromHL7 = sqlite3_value_int(arguments[1]) != 0;
  if (!AnswerMayDiffer(storedView, fromHL7)) return sqlite3_result_null(context);
  const std::string stored(storedView);
  const std::string answered = AnsweredPersonName(stored, fromHL7);
  if (answered == stored) return sqlite3_result_null(context);
  sqlite3_result_text(context, answered.data(), static_cast<int>(answered.size()), SQLITE_TRANSIENT);
}

// The path SQLite is to open for `path`: the folder the file is in as the kernel knows it now, with
// no link in it, where the file and its journals are no links; empty when there is none. A file of this
// process's user, and its journals, are closed to others: SQLite gives the journals it makes the mode of the
// file. Another connection of this process may hold the files open and locked: they are looked at by
// name in the folder and changed through a descriptor that opens nothing (CloseOwnFileAt), since a
// close of one that did would drop SQLite's locks.
std::string PathToOpen(const std::string& path, std::string& failure, int& failureErrno) {
  std::string name;
  const FileDescriptor folder = SqliteConnection::OpenFolderOf(path, name);
  if (!folder.IsOpen()) {
    failureErrno = errno;
    failure = std::strerror(failureErrno);
    return {};
  }
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string file = name + suffix;
    const EntryKind kind = EntryKindAt(folder.Get(), file);
    if (kind == EntryKind::Link) {
      // SQLite would follow a journal's link, and write what a transaction holds wherever it points.
      JournalOnce(path + suffix + " is a link, which is not followed: the database is not opened");
      failure = file + " is a link, which is not followed";
      return {};
    }
    if (kind == EntryKind::OwnFile) CloseOwnFileAt(folder.Get(), file);
  }
  const std::string real = FolderPathOf(folder.Get());
  if (real.empty()) {
    failureErrno = errno;
    failure = std::strerror(failureErrno);
  }
  return real.empty() ? std::string() : real + (real == "/" ? "" : "/") + name;
}

}  // namespace

FileDescriptor SqliteConnection::OpenFolderOf(const std::string& path, std::string& name) {
  const std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::size_t logSlash = folderPath.rfind('/');
  const std::string last = logSlash == std::string::npos ? folderPath : folderPath.substr(logSlash + 1);
  const bool inLogFolder = last == ".Log Files";
  if (inLogFolder)
    folderPath = logSlash == std::string::npos ? "." : logSlash == 0 ? "/" : folderPath.substr(0, logSlash);
  FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.IsOpen() && inLogFolder)
    folder.Reset(::openat(folder.Get(), last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return folder;
}

bool SqliteConnection::Open(const std::string& path) {
  StopMemoryCounting();
  Close();
  openFailure_.clear();
  openErrno_ = 0;
  // A missing file is never created: no create flag, and no attempt at all without a file.
  if (!FileExists(path)) {
    openErrno_ = ENOENT;
    openFailure_ = std::strerror(ENOENT);
    return false;
  }
  const std::string opened = PathToOpen(path, openFailure_, openErrno_);
  if (opened.empty()) return false;
  for (;;) {
    // No link anywhere in the path: one put there since it was looked at fails the open.
    const int result =
        sqlite3_open_v2(opened.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (result == SQLITE_OK) {
      // Every commit reaches the disk before it returns: an order is acknowledged only once its row
      // would survive a crash or a power cut (also in write-ahead-log mode, whose default is laxer
      // in some builds).
      sqlite3_exec(db_, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
      // The searches' case folding and answered names live on the connection only: no index, trigger or view
      // of the file uses it, so the sqlite3 tool and earlier programs read and write the file as before.
      constexpr int kPure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
      sqlite3_create_function_v2(db_, "FOLD_CASE", 1, kPure, nullptr, FoldCaseFunction, nullptr, nullptr,
                                 nullptr);
      sqlite3_create_function_v2(db_, "ANSWERED_NAME", 2, kPure, nullptr, AnsweredNameFunction, nullptr,
                                 nullptr, nullptr);
      return true;
    }
    openFailure_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
    openErrno_ = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
    sqlite3_close(db_);  // a failed open may still have allocated a handle
    db_ = nullptr;
    if (result != SQLITE_BUSY || LockWaitsEnded()) return false;
    SleepForBusyRule();
  }
}

void SqliteConnection::Close() {
  for (auto& [sql, statement] : kept_) sqlite3_finalize(statement);
  kept_.clear();
  if (db_ == nullptr) return;
  while (sqlite3_close(db_) == SQLITE_BUSY) SleepForBusyRule();
  db_ = nullptr;
}

sqlite3_stmt* SqliteConnection::TakeKeptStatement(std::string_view sql) const {
  auto kept = kept_.find(sql);
  if (kept == kept_.end()) return nullptr;
  sqlite3_stmt* statement = kept->second;
  kept_.erase(kept);
  return statement;
}

bool SqliteConnection::KeepStatement(std::string_view sql, sqlite3_stmt* statement) const {
  // The few search forms a site's modalities use; more texts than that are not worth keeping.
  constexpr std::size_t kMaxKept = 32;
  if (!keepStatements_ || db_ == nullptr || kept_.size() >= kMaxKept) return false;
  return kept_.emplace(std::string(sql), statement).second;
}
