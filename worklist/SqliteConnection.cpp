#include "worklist/SqliteConnection.h"

#include <sqlite3.h>

#include <mutex>

#include "platform/CaseFolding.h"
#include "platform/Files.h"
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

}  // namespace

bool SqliteConnection::Open(const std::string& path) {
  StopMemoryCounting();
  Close();
  // A missing file is never created: no create flag, and no attempt at all without a file.
  if (!FileExists(path)) return false;
  for (;;) {
    const int result = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    if (result == SQLITE_OK) {
      // Every commit reaches the disk before it returns: an order is acknowledged only once its row
      // would survive a crash or a power cut (also in write-ahead-log mode, whose default is laxer
      // in some builds).
      sqlite3_exec(db_, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
      // The searches' case folding lives on the connection only: no index, trigger or view of the
      // file uses it, so the sqlite3 tool and earlier programs read and write the file as before.
      sqlite3_create_function_v2(db_, "FOLD_CASE", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                 nullptr, FoldCaseFunction, nullptr, nullptr, nullptr);
      return true;
    }
    sqlite3_close(db_);  // a failed open may still have allocated a handle
    db_ = nullptr;
    if (result != SQLITE_BUSY) return false;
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
