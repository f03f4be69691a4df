// One connection to an existing SQLite database file, closed when it goes out of scope. It never
// creates a file: a missing database stays missing. Opening and closing follow the busy rule of
// SqliteStatement.h (SQLITE_BUSY is answered by another try after 1 ms, without limit).
#pragma once

#include <string>

struct sqlite3;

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
  // or SQLite cannot open it.
  bool Open(const std::string& path);
  // Closes the connection (its statements must be finalized first); nothing when it is closed.
  void Close();

  bool IsOpen() const { return db_ != nullptr; }
  // The SQLite handle; null while closed.
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};
