// SQLite under the busy rule: every call that answers SQLITE_BUSY is repeated after a sleep of
// 1 ms, for as long as it does and the process does not stop (worklist/LockWaits.h); any
// other answer is final. Values reach SQL only as bound parameters.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "worklist/SqliteConnection.h"

// One prepared statement, finalized when it goes out of scope.
class SqliteStatement {
 public:
  // Prepares the (one) statement of `sql`, or takes the one the connection kept (see
  // SqliteConnection::KeepStatements); a closed connection prepares nothing.
  SqliteStatement(const SqliteConnection& connection, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool IsPrepared() const { return statement_ != nullptr; }
  int PrepareResult() const { return prepareResult_; }

  // Parameters are numbered from 1.
  void BindText(int index, std::string_view text);
  // Binds the text without a copy: it must stay unchanged until the statement is stepped, reset or
  // gone (a record's long values, bound and stepped at once).
  void BindTextInPlace(int index, std::string_view text);
  void BindInt64(int index, std::int64_t value);
  // SQLITE_ROW, SQLITE_DONE or an error; SQLITE_BUSY only when the connection's lock wait gave up.
  int Step();
  // What SQLite said of the failed prepare or step with this result, read at once after it.
  SqliteFailure Failure(int result) const;
  // Makes the statement ready to be stepped again with new values; the old ones are cleared.
  void Reset();

  // The column as UTF-8 text; NULL gives the empty text.
  std::string ColumnText(int column) const;
  bool ColumnIsNull(int column) const;
  // The column's text read as a decimal number, as strtoll reads it; NULL or no digits give 0.
  std::int64_t ColumnTextAsInt64(int column) const;

 private:
  const SqliteConnection& connection_;
  // The text under which the statement is kept; only on a connection that keeps statements.
  std::string keptSql_;
  sqlite3_stmt* statement_ = nullptr;
  int prepareResult_ = SQLITE_OK;
};

// Sleeps 1 ms, the pause of the busy rule.
void SleepForBusyRule();

// One wait under the busy rule on a connection: Again sleeps the rule's 1 ms and says true, or says
// false once the connection's lock wait gives up (SqliteConnection::WaitForLocksWhile).
class BusyWait {
 public:
  explicit BusyWait(const SqliteConnection& connection) : connection_(connection) {}
  bool Again();

 private:
  const SqliteConnection& connection_;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point since_{};
};
