#include "worklist/WorklistUpgrade.h"

#include <cerrno>
#include <limits>
#include <vector>

#include "dicom/DicomDateTime.h"
#include "dicom/UidGenerator.h"
#include "platform/Text.h"
#include "worklist/SqliteStatement.h"
#include "worklist/WorklistTable.h"

namespace {

// Rows are read this many at a time, the reading ended before they are written: an UPDATE while a
// SELECT of the same table is stepped on the same connection may make the SELECT see a row again.
constexpr int kRowsPerRead = 1000;

// Every column the upgrade brings up: all texts but MESSAGE, which holds the message as it came
// (an import compares it whole).
std::vector<WorklistColumn> UpgradedColumns() {
  std::vector<WorklistColumn> columns;
  for (const WorklistColumn& column : kWorklistTextColumns)
    if (column.field != &WorklistItem::MESSAGE) columns.push_back(column);
  return columns;
}

const std::vector<WorklistColumn>& Columns() {
  static const std::vector<WorklistColumn> columns = UpgradedColumns();
  return columns;
}

std::string ColumnList(const char* suffix) {
  std::string list;
  for (const WorklistColumn& column : Columns()) {
    if (!list.empty()) list += ", ";
    list += column.name;
    list += suffix;
  }
  return list;
}

// A transaction that rolls back when it ends without its commit.
class WriteTransaction {
 public:
  explicit WriteTransaction(const SqliteConnection& db) : db_(db) {
    open_ = SqliteStatement(db_, "BEGIN IMMEDIATE").Step() == SQLITE_DONE;
  }
  ~WriteTransaction() {
    if (open_) SqliteStatement(db_, "ROLLBACK").Step();
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  bool IsOpen() const { return open_; }
  bool Commit() {
    if (SqliteStatement(db_, "COMMIT").Step() != SQLITE_DONE) return false;
    open_ = false;
    return true;
  }

 private:
  const SqliteConnection& db_;
  bool open_ = false;
};

// A date or time column's text through its reader; one it cannot read stays and is counted.
void BringToDicomForm(std::string& text, std::string (*reader)(std::string_view), std::int64_t& left) {
  if (text.empty()) return;
  std::string read = reader(text);
  if (read.empty())
    ++left;
  else
    text = std::move(read);
}

}  // namespace

bool WorklistUpgrade::BringToTodaysForms(WorklistItem& row, std::int64_t& datesLeft) {
  const WorklistItem before = row;
  for (const WorklistColumn& column : Columns()) row.*column.field = Trim(row.*column.field);
  BringToDicomForm(row.START_DATE, StoredDateToDicom, datesLeft);
  BringToDicomForm(row.PATIENT_BIRTHDATE, StoredDateToDicom, datesLeft);
  BringToDicomForm(row.START_TIME, StoredTimeToDicom, datesLeft);
  // ZDS-1 stored whole, UID^application^type^subtype, as the intake now cuts it.
  std::string& uid = row.STUDY_INSTANCE_UID;
  if (const std::size_t caret = uid.find('^'); caret != std::string::npos) {
    std::string first = Trim(std::string_view(uid).substr(0, caret));
    if (IsDicomUid(first)) uid = std::move(first);
  }
  for (const WorklistColumn& column : Columns())
    if (row.*column.field != before.*column.field) return true;
  return false;
}

WorklistUpgrade::Result WorklistUpgrade::Run() {
  rowsRead_ = rowsChanged_ = datesLeft_ = 0;
  failure_.clear();
  // Every open looks: one statement, cheap once the version is there.
  const std::int64_t version = Version();
  if (version < 0) return Result::NotDone;
  if (version >= kTodaysFormsVersion) return Result::AlreadyDone;

  WriteTransaction transaction(db_);
  if (!transaction.IsOpen()) return Failed();
  // Another program may have brought the rows up while this one waited for the lock.
  const std::int64_t versionNow = Version();
  if (versionNow < 0) return Result::NotDone;
  if (versionNow >= kTodaysFormsVersion) return Result::AlreadyDone;
  if (!BringRowsUp()) return Failed();
  if (SqliteStatement(db_, Format("PRAGMA user_version = %lld", static_cast<long long>(kTodaysFormsVersion)))
          .Step() != SQLITE_DONE)
    return Failed();
  if (!transaction.Commit()) return Failed();
  return Result::Done;
}

std::int64_t WorklistUpgrade::Version() {
  SqliteStatement statement(db_, "PRAGMA user_version");
  if (statement.Step() != SQLITE_ROW) {
    Failed();
    return -1;
  }
  return statement.ColumnTextAsInt64(0);
}

bool WorklistUpgrade::BringRowsUp() {
  SqliteStatement reading(db_, "SELECT WORKLIST_PRKEY, " + ColumnList("") +
                                   " FROM WORKLIST WHERE WORKLIST_PRKEY > ? ORDER BY WORKLIST_PRKEY LIMIT " +
                                   std::to_string(kRowsPerRead));
  SqliteStatement writing(db_, "UPDATE WORKLIST SET " + ColumnList(" = ?") + " WHERE WORKLIST_PRKEY = ?");
  if (!reading.IsPrepared() || !writing.IsPrepared()) return false;
  const int keyParameter = static_cast<int>(Columns().size()) + 1;
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  std::vector<WorklistItem> changed;
  for (;;) {
    reading.BindInt64(1, after);
    int read = 0;
    int step = SQLITE_DONE;
    while ((step = reading.Step()) == SQLITE_ROW) {
      ++read;
      WorklistItem row;
      row.WORKLIST_PRKEY = after = reading.ColumnTextAsInt64(0);
      // A NULL is stored as the empty text today, which a bound empty key matches.
      bool heldNull = false;
      int index = 1;
      for (const WorklistColumn& column : Columns()) {
        heldNull = heldNull || reading.ColumnIsNull(index);
        row.*column.field = reading.ColumnText(index++);
      }
      if (BringToTodaysForms(row, datesLeft_) || heldNull) changed.push_back(std::move(row));
    }
    reading.Reset();
    if (step != SQLITE_DONE) return false;
    rowsRead_ += read;
    for (const WorklistItem& row : changed) {
      int index = 1;
      for (const WorklistColumn& column : Columns()) writing.BindTextInPlace(index++, row.*column.field);
      writing.BindInt64(keyParameter, row.WORKLIST_PRKEY);
      const bool written = writing.Step() == SQLITE_DONE;
      writing.Reset();
      if (!written) return false;
    }
    rowsChanged_ += static_cast<std::int64_t>(changed.size());
    changed.clear();
    if (read < kRowsPerRead) return true;
  }
}

WorklistUpgrade::Result WorklistUpgrade::Failed() {
  if (failure_.empty()) {
    const char* message = db_.Handle() != nullptr ? sqlite3_errmsg(db_.Handle()) : nullptr;
    failure_ = message != nullptr ? message : "the database is not open";
  }
  return Result::NotDone;
}

std::string WorklistUpgrade::JournalLine(const std::string& path, Result result) const {
  const std::string program = program_invocation_short_name;
  const std::string database = EscapeControlCharacters(path);
  switch (result) {
    case Result::AlreadyDone:
      return {};
    case Result::Done:
      if (rowsRead_ == 0) return {};
      return Format(
          "%s: the worklist database %s was brought to today's stored forms: %lld of %lld rows changed, "
          "%lld dates and times left as they were (not readable as a date or a time), no row removed",
          program.c_str(), database.c_str(), static_cast<long long>(rowsChanged_),
          static_cast<long long>(rowsRead_), static_cast<long long>(datesLeft_));
    case Result::NotDone:
      break;
  }
  return Format(
      "%s: the worklist database %s is used as it is: its rows could not be brought to today's stored "
      "forms (%s); its next open tries again",
      program.c_str(), database.c_str(), EscapeControlCharacters(failure_).c_str());
}
