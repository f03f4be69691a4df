/*
 * Keeps the records with prepared statements whose values are all bound. The identity condition
 * and its binder share one order (name, size, modification time, digest), and the folder is bound
 * apart, as parameter 5. Record opens no transaction and relies on its caller's, while Drop begins
 * its own, so Drop fails when called inside an open one.
 */
#include "worklist/TakenOrderFiles.h"

#include "worklist/SqliteStatement.h"

namespace TakenOrderFiles {

namespace {

bool HasTable(const SqliteConnection& db, const char* table) {
  SqliteStatement statement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  statement.BindText(1, table);
  return statement.Step() == SQLITE_ROW;
}

// The record's identity as the statement's parameters from `first` on, in the order of kIdentity.
constexpr const char* kIdentity = "FILE_NAME = ? AND FILE_SIZE = ? AND FILE_MODIFIED = ? AND FILE_DIGEST = ?";
// Fills four consecutive parameters: with `first` at 1 they are 1 to 4, which leaves 5 for the
// folder.
void BindIdentity(SqliteStatement& statement, int first, const TakenOrderFile& file) {
  statement.BindText(first, file.name);
  statement.BindInt64(first + 1, file.size);
  statement.BindInt64(first + 2, file.modifiedNs);
  statement.BindText(first + 3, file.digest);
}

}  // namespace

bool Holds(WorklistDatabase& database, const TakenOrderFile& file) {
  SqliteStatement statement(database.Connection(),
                            std::string("SELECT 1 FROM TAKEN_ORDER_FILE WHERE ") + kIdentity + " LIMIT 1");
  if (!statement.IsPrepared()) return false;
  BindIdentity(statement, 1, file);
  return statement.Step() == SQLITE_ROW;
}

bool Record(WorklistDatabase& database, const TakenOrderFile& file) {
  const SqliteConnection& db = database.Connection();
  if (!HasTable(db, "WORKLIST")) return false;
  // Must finish before the insert below is prepared, since SQLite resolves table names at
  // preparation.
  if (SqliteStatement(
          db,
          "CREATE TABLE IF NOT EXISTS TAKEN_ORDER_FILE (FILE_NAME TEXT NOT NULL, FOLDER TEXT NOT NULL, "
          "FILE_SIZE INTEGER NOT NULL, FILE_MODIFIED INTEGER NOT NULL, FILE_DIGEST TEXT NOT NULL, "
          "PRIMARY KEY (FILE_NAME, FOLDER))")
          .Step() != SQLITE_DONE)
    return false;
  SqliteStatement insert(db,
                         "INSERT OR REPLACE INTO TAKEN_ORDER_FILE (FILE_NAME, FILE_SIZE, FILE_MODIFIED, "
                         "FILE_DIGEST, FOLDER) VALUES (?, ?, ?, ?, ?)");
  BindIdentity(insert, 1, file);
  insert.BindText(5, file.folder);
  return insert.Step() == SQLITE_DONE;
}

std::optional<std::vector<TakenOrderFile>> Of(WorklistDatabase& database, const std::string& folder) {
  const SqliteConnection& db = database.Connection();
  SqliteStatement select(db,
                         "SELECT FILE_NAME, FILE_SIZE, FILE_MODIFIED, FILE_DIGEST FROM TAKEN_ORDER_FILE "
                         "WHERE FOLDER = ?");
  std::vector<TakenOrderFile> files;
  if (!select.IsPrepared()) {
    // A missing table shows up as a failed preparation, so it is told apart here from a real
    // failure.
    if (db.IsOpen() && !HasTable(db, "TAKEN_ORDER_FILE")) return files;
    return std::nullopt;
  }
  select.BindText(1, folder);
  int stepped;
  while ((stepped = select.Step()) == SQLITE_ROW)
    files.push_back({folder, select.ColumnText(0), select.ColumnTextAsInt64(1), select.ColumnTextAsInt64(2),
                     select.ColumnText(3)});
  // Any other ending means the list may be partial, so it is discarded.
  if (stepped != SQLITE_DONE) return std::nullopt;
  return files;
}

bool Drop(WorklistDatabase& database, const std::vector<TakenOrderFile>& files) {
  bool dropped = true;
  const bool committed = database.InOneTransaction([&] {
    SqliteStatement drop(database.Connection(),
                         std::string("DELETE FROM TAKEN_ORDER_FILE WHERE ") + kIdentity + " AND FOLDER = ?");
    for (const TakenOrderFile& file : files) {
      BindIdentity(drop, 1, file);
      drop.BindText(5, file.folder);
      // Step stands left of the && so that it runs even after an earlier failure. A record already
      // gone still counts as dropped.
      dropped = drop.Step() == SQLITE_DONE && dropped;
      drop.Reset();
    }
  });
  // If the first of two deletions fails and the second succeeds, the second is still committed,
  // yet the result is false.
  return committed && dropped;
}

}  // namespace TakenOrderFiles
