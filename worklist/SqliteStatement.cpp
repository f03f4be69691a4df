/*
 * Carries one SQL statement from prepare through binding and stepping to reading columns. Prepare
 * and step each run in a loop with their own BusyWait, so every wait is timed from zero. On a
 * connection that keeps statements, the constructor takes a prepared one by its text and the
 * destructor hands it back, so callers must be done with it before the connection closes.
 */
#include "worklist/SqliteStatement.h"

#include <chrono>
#include <cstdlib>
#include <thread>

void SleepForBusyRule() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

bool BusyWait::Again() {
  const auto now = std::chrono::steady_clock::now();
  // The clock starts at the first busy answer, so the connection's lock wait is first asked with 0
  // ms.
  if (!waiting_) {
    waiting_ = true;
    since_ = now;
  }
  if (!connection_.KeepWaitingForLock(std::chrono::duration_cast<std::chrono::milliseconds>(now - since_)))
    return false;
  SleepForBusyRule();
  return true;
}

SqliteStatement::SqliteStatement(const SqliteConnection& connection, std::string_view sql)
    : connection_(connection) {
  sqlite3* db = connection.Handle();
  if (db == nullptr) {
    prepareResult_ = SQLITE_MISUSE;
    return;
  }
  if (connection.KeepsStatements()) {
    keptSql_ = sql;
    statement_ = connection.TakeKeptStatement(sql);
    // prepareResult_ is still SQLITE_OK here, as after a fresh prepare.
    if (statement_ != nullptr) return;
  }
  for (BusyWait wait(connection);;) {
    prepareResult_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
    if (prepareResult_ != SQLITE_BUSY || !wait.Again()) break;
  }
  if (prepareResult_ != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
}

// sqlite3_finalize always frees the statement, whatever it answers, so it is never repeated.
SqliteStatement::~SqliteStatement() {
  if (statement_ == nullptr) return;
  if (!keptSql_.empty()) {
    // Without this, the next taker would inherit old values and an unfinished read. The keeping
    // refuses a text it already holds, and that statement is finalized below.
    Reset();
    if (connection_.KeepStatement(keptSql_, statement_)) return;
  }
  sqlite3_finalize(statement_);
}

void SqliteStatement::BindTextInPlace(int index, std::string_view text) {
  sqlite3_bind_text(statement_, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                    SQLITE_STATIC);
}

void SqliteStatement::BindText(int index, std::string_view text) {
  // An empty text is bound as the empty text, never as NULL.
  sqlite3_bind_text(statement_, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

void SqliteStatement::BindInt64(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
}

int SqliteStatement::Step() {
  if (statement_ == nullptr) return SQLITE_MISUSE;
  for (BusyWait wait(connection_);;) {
    const int result = sqlite3_step(statement_);
    if (result != SQLITE_BUSY || !wait.Again()) return result;
  }
}

SqliteFailure SqliteStatement::Failure(int result) const {
  sqlite3* db = connection_.Handle();
  if (db == nullptr) return {result, sqlite3_errstr(result)};
  // What the system answered matters only where SQLite met a file it could not open or read.
  const int primary = result & 0xFF;
  // Extended codes carry the primary one in their low byte: 266 (SQLITE_IOERR_READ) & 0xFF is 10,
  // SQLITE_IOERR.
  const bool ofAFile = primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR;
  return {result, sqlite3_errmsg(db), ofAFile ? sqlite3_system_errno(db) : 0};
}

void SqliteStatement::Reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

std::string SqliteStatement::ColumnText(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (text == nullptr) return {};
  // The length is asked after the text, since fetching the text may convert the value; counting
  // bytes keeps embedded zeros.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

bool SqliteStatement::ColumnIsNull(int column) const {
  // Ask before reading the column as text: SQLite leaves the type undefined after a conversion.
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::ColumnTextAsInt64(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // "12ab" gives 12; numbers out of range are clamped to the nearest limit.
  return text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
}
