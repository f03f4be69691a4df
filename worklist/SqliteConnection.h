// One connection to an existing SQLite database file, closed when it goes out of scope. It never
// creates a file: a missing database stays missing. Opening and closing follow the busy rule of
// SqliteStatement.h (SQLITE_BUSY is answered by another try after 1 ms, until the process stops).
//
// SQLite's files are SQLite's: no code of ours opens and closes a descriptor of a database, its
// -wal, -shm or -journal in a process that may hold a connection to it, because that close drops
// every POSIX lock the process holds on the file, and the next program to close its connection
// then deletes the write-ahead log under ours (https://www.sqlite.org/howtocorrupt.html, 2.2).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/Files.h"
#include "worklist/LockWaits.h"

struct sqlite3;
struct sqlite3_stmt;

// What SQLite answered a statement that could not be prepared or run: its result code (0, SQLITE_OK,
// while nothing failed) and its words for it, as sqlite3_errmsg gave them at the failure.
struct SqliteFailure {
  int code = 0;
  std::string message;
  // The system's errno behind a failure to open or read a file (sqlite3_system_errno), else 0.
  int systemErrno = 0;
  explicit operator bool() const { return code != 0; }
};

class SqliteConnection {
 public:
  SqliteConnection() = default;
  // Opens the file at `path` as Open does; IsOpen tells whether it worked.
  explicit SqliteConnection(const std::string& path) { Open(path); }
  ~SqliteConnection() { Close(); }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Closes an open connection first, then opens the existing file at `path` read-write, with every
  // commit synced to the disk (synchronous FULL). False, and nothing created, when no file is there
  // or SQLite cannot open it. The file and its journals are never reached through a link (one in
  // their place refuses the open, named in the journal), and a file of this process's user and its
  // journals are closed to others (mode 0600 of what the owner has) before SQLite opens them.
  bool Open(const std::string& path);
  // Why the last Open failed, in SQLite's or the system's words; empty after one that worked.
  const std::string& OpenFailure() const { return openFailure_; }
  // The system's errno behind that failure (EMFILE when the process has no descriptor left), else 0.
  int OpenErrno() const { return openErrno_; }
  // The folder a database file at `path` is in, and the file's `name`: a site's database folder is
  // followed as it stands, the log folder beside it (".Log Files") is the programs' own and is
  // opened without following a link. Not open when there is none.
  static FileDescriptor OpenFolderOf(const std::string& path, std::string& name);
  // Closes the connection (its statements must be finalized first, kept ones are finalized here);
  // nothing when it is closed.
  void Close();

  // A connection kept for many operations keeps its prepared statements too: a statement made on it
  // is reset and kept when it goes out of scope, and the next one of the same text takes it again.
  // The reset ends the statement's read, so a kept statement never holds an old view of the file.
  void KeepStatements() { keepStatements_ = true; }
  bool KeepsStatements() const { return keepStatements_; }
  // A kept statement of exactly that text, taken out of the keeping; null when none is kept.
  sqlite3_stmt* TakeKeptStatement(std::string_view sql) const;
  // Keeps a reset statement; false when statements are not kept here (the caller finalizes it).
  bool KeepStatement(std::string_view sql, sqlite3_stmt* statement) const;

  // How long a call waits while another program holds the file locked. By default for ever, under
  // the busy rule: orders and searches wait their turn. Work that must not hang on a lock (a
  // program's start, long work a stop must end) waits only while `keepWaiting`, asked before each
  // try with how long this wait has lasted, answers true; the call then answers SQLITE_BUSY.
  // Every wait, this one's or the default, ends once the process stops (worklist/LockWaits.h).
  using LockWait = std::function<bool(std::chrono::milliseconds waited)>;
  void WaitForLocksWhile(LockWait keepWaiting) { lockWait_ = std::move(keepWaiting); }
  bool KeepWaitingForLock(std::chrono::milliseconds waited) const {
    return !LockWaitsEnded() && (!lockWait_ || lockWait_(waited));
  }

  bool IsOpen() const { return db_ != nullptr; }
  // The SQLite handle; null while closed.
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  bool keepStatements_ = false;
  LockWait lockWait_;
  std::string openFailure_;
  int openErrno_ = 0;
  // Not part of what the connection shows: statements that const users may take and give back.
  mutable std::map<std::string, sqlite3_stmt*, std::less<>> kept_;
};
