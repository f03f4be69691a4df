/*
 * Walks the WORKLIST rows in key order, rewrites those whose texts are not yet in today's forms,
 * and marks the database once the end is reached. Run checks the version, then repeats Step until
 * one is the last, fails, finds the work finished by another program, or a stop is requested. Each
 * Step takes the write lock, reads from the database how far the work has got, collects the
 * changed rows, writes them and records the new position before it commits. The counters that
 * JournalLine reports grow only after a commit, so JournalLine belongs after Run.
 */
#include "worklist/WorklistUpgrade.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "dicom/DicomDateTime.h"
#include "dicom/UidGenerator.h"
#include "platform/Text.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/SqliteStatement.h"
#include "worklist/WorklistTable.h"

// Loaded again by each step, so a new value takes effect from the next step on.
std::atomic<int> g_WorklistUpgradeRowsPerStep{kWorklistUpgradeRowsPerStep};

namespace {

// Every column the upgrade brings up: all texts but MESSAGE, which holds the message as it came
// (an import compares it whole).
std::vector<WorklistColumn> UpgradedColumns() {
  std::vector<WorklistColumn> columns;
  for (const WorklistColumn& column : kWorklistTextColumns)
    if (column.field != &WorklistItem::MESSAGE) columns.push_back(column);
  return columns;
}

// Built once and then shared. The SELECT, the UPDATE and both loops over a row's fields rely on
// this one order, since columns and parameters are matched by position.
const std::vector<WorklistColumn>& Columns() {
  static const std::vector<WorklistColumn> columns = UpgradedColumns();
  return columns;
}

// With "" this gives "A, B" for the SELECT, with " = ?" it gives "A = ?, B = ?" for the UPDATE.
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
    // IMMEDIATE takes the write lock at once, so the version and last key read afterwards cannot
    // be changed by another program before the commit.
    open_ = SqliteStatement(db_, "BEGIN IMMEDIATE").Step() == SQLITE_DONE;
  }
  ~WriteTransaction() {
    if (open_) SqliteStatement(db_, "ROLLBACK").Step();
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  bool IsOpen() const { return open_; }
  bool Commit() {
    // A failed COMMIT leaves open_ set, so the destructor still rolls back.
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
  // An empty text is no unreadable date and must not be counted as one.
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
  // Trimming comes first: the readers then get the text without its padding, and a date of blanks
  // alone becomes empty and is not counted as left.
  for (const WorklistColumn& column : Columns()) row.*column.field = Trim(row.*column.field);
  BringToDicomForm(row.START_DATE, StoredDateToDicom, datesLeft);
  BringToDicomForm(row.PATIENT_BIRTHDATE, StoredDateToDicom, datesLeft);
  BringToDicomForm(row.START_TIME, StoredTimeToDicom, datesLeft);
  // ZDS-1 stored whole, UID^application^type^subtype, as the intake now cuts it.
  std::string& uid = row.STUDY_INSTANCE_UID;
  if (const std::size_t caret = uid.find('^'); caret != std::string::npos) {
    // "1.2.3^APP^TYPE" becomes "1.2.3"; where the first component is no UID, the whole text stays.
    // The component is a string of its own because it replaces the text it was cut from.
    std::string first = Trim(std::string_view(uid).substr(0, caret));
    if (IsDicomUid(first)) uid = std::move(first);
  }
  for (const WorklistColumn& column : Columns())
    if (row.*column.field != before.*column.field) return true;
  return false;
}

WorklistUpgrade::Result WorklistUpgrade::Run(LongWork* work) {
  rowsRead_ = rowsChanged_ = datesLeft_ = 0;
  resumed_ = false;
  failedForALock_ = false;
  damagedFileCode_ = 0;
  failure_.clear();
  // Every open looks: one statement, cheap once the version is there.
  const std::int64_t version = Version();
  if (version < 0) return Result::NotDone;
  if (version >= kTodaysFormsVersion) return Result::AlreadyDone;

  std::int64_t after = 0;
  // Read here only for the resumed flag and the progress count; each step reads the key again
  // under its lock.
  if (!LastKeyDone(after)) return Failed();
  resumed_ = after != kBeforeTheFirstKey;
  WorkProgress progress;
  if (work != nullptr) {
    const char* name = sqlite3_db_filename(db_.Handle(), "main");
    progress.what = "bringing the rows of the worklist database " +
                    EscapeControlCharacters(name != nullptr ? name : "") + " to today's stored forms";
    // The largest key as the bound counts the whole table. The counting is done only when there is
    // a LongWork to tell.
    progress.total = CountRows(std::numeric_limits<std::int64_t>::max());
    progress.done = resumed_ ? CountRows(after) : 0;
  }
  // Told only when it takes more than one step.
  const bool told = work != nullptr && progress.total - progress.done > g_WorklistUpgradeRowsPerStep.load();
  if (told) TellProgress(work, progress);
  Result result = Result::Done;
  for (;;) {
    const StepResult step = Step(progress);
    if (step == StepResult::More && told) TellProgress(work, progress);
    // A stop is looked at only after a step has committed, so it never discards work. It is heard
    // even when no progress is told.
    if (step == StepResult::More && !StopRequested(work)) continue;
    // AlreadyDone from a step means another program set the version in the meantime; the run still
    // counts as Done if it committed rows of its own before that.
    result = step == StepResult::Failed        ? Result::NotDone
             : step == StepResult::More        ? Result::Stopped
             : step == StepResult::AlreadyDone ? (rowsRead_ > 0 ? Result::Done : Result::AlreadyDone)
                                               : Result::Done;
    break;
  }
  if (told) TellEnded(work);
  return result;
}

std::int64_t WorklistUpgrade::Version() {
  SqliteStatement statement(db_, "PRAGMA user_version");
  if (statement.Step() != SQLITE_ROW) {
    Failed();
    return -1;
  }
  return statement.ColumnTextAsInt64(0);
}

bool WorklistUpgrade::LastKeyDone(std::int64_t& key) {
  key = kBeforeTheFirstKey;
  // Asked first because a SELECT from a table that does not exist fails like a real error. No
  // table, or one without a row, means starting before the first key.
  SqliteStatement table(db_,
                        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'WORKLIST_UPGRADE'");
  const int found = table.Step();
  if (found == SQLITE_DONE) return true;
  if (found != SQLITE_ROW) return false;
  SqliteStatement last(db_, "SELECT LAST_KEY FROM WORKLIST_UPGRADE");
  const int read = last.Step();
  if (read == SQLITE_ROW) key = last.ColumnTextAsInt64(0);
  return read == SQLITE_ROW || read == SQLITE_DONE;
}

std::int64_t WorklistUpgrade::CountRows(std::int64_t upToKey) {
  SqliteStatement count(db_, "SELECT COUNT(*) FROM WORKLIST WHERE WORKLIST_PRKEY <= ?");
  count.BindInt64(1, upToKey);
  // A failed count gives 0 and is not noted as a failure, since only the progress shown depends on
  // it.
  return count.Step() == SQLITE_ROW ? count.ColumnTextAsInt64(0) : 0;
}

WorklistUpgrade::StepResult WorklistUpgrade::Step(WorkProgress& progress) {
  // Declared before the statements, so they are finalized before a rollback. On a failure the
  // return value is computed first, so StepFailed reads SQLite's error before ROLLBACK can replace
  // it.
  WriteTransaction transaction(db_);
  if (!transaction.IsOpen()) return StepFailed();
  // Another program may have brought the rows up, or taken a step, while this one waited for the lock.
  const std::int64_t version = Version();
  // Version has already noted the failure.
  if (version < 0) return StepResult::Failed;
  if (version >= kTodaysFormsVersion) return StepResult::AlreadyDone;
  std::int64_t after = 0;
  if (!LastKeyDone(after)) return StepFailed();

  // At least 1, or the work would never end: with 0 the step reads 0 rows, 0 < 0 is false, and no
  // step would count as the last.
  const int rowsPerStep = std::max(1, g_WorklistUpgradeRowsPerStep.load());
  SqliteStatement reading(db_, "SELECT WORKLIST_PRKEY, " + ColumnList("") +
                                   " FROM WORKLIST WHERE WORKLIST_PRKEY > ? ORDER BY WORKLIST_PRKEY LIMIT ?");
  if (!reading.IsPrepared()) return StepFailed();
  reading.BindInt64(1, after);
  reading.BindInt64(2, rowsPerStep);
  // Read whole before a row is written: an UPDATE while a SELECT of the same table is stepped on the
  // same connection may make the SELECT see a row again.
  std::vector<WorklistItem> changed;
  std::int64_t read = 0;
  std::int64_t datesLeft = 0;
  int stepped = SQLITE_DONE;
  while ((stepped = reading.Step()) == SQLITE_ROW) {
    ++read;
    WorklistItem row;
    // Keys come in ascending order, so after the loop `after` is the highest key read: with keys
    // 5, 9 and 12 it ends at 12, gaps or not.
    row.WORKLIST_PRKEY = after = reading.ColumnTextAsInt64(0);
    // A NULL is stored as the empty text today, which a bound empty key matches.
    bool heldNull = false;
    // Result column 0 is the key, so the texts start at 1.
    int index = 1;
    for (const WorklistColumn& column : Columns()) {
      heldNull = heldNull || reading.ColumnIsNull(index);
      row.*column.field = reading.ColumnText(index++);
    }
    // BringToTodaysForms must stand on the left of ||: behind a true heldNull it would be skipped,
    // and the row would be written back with its old forms.
    if (BringToTodaysForms(row, datesLeft) || heldNull) changed.push_back(std::move(row));
  }
  reading.Reset();
  if (stepped != SQLITE_DONE) return StepFailed();

  SqliteStatement writing(db_, "UPDATE WORKLIST SET " + ColumnList(" = ?") + " WHERE WORKLIST_PRKEY = ?");
  if (!writing.IsPrepared()) return StepFailed();
  // The key's placeholder follows those of the texts, and SQLite counts parameters from 1: with 31
  // columns it is number 32.
  const int keyParameter = static_cast<int>(Columns().size()) + 1;
  for (const WorklistItem& row : changed) {
    int index = 1;
    for (const WorklistColumn& column : Columns()) writing.BindTextInPlace(index++, row.*column.field);
    writing.BindInt64(keyParameter, row.WORKLIST_PRKEY);
    const bool written = writing.Step() == SQLITE_DONE;
    // SQLite refuses new bindings on a stepped statement until it is reset, so this comes before
    // the next row, and the result is taken beforehand.
    writing.Reset();
    if (!written) return StepFailed();
  }
  // A short read shows the end of the table. With 4000 rows and steps of 2000, the third step
  // reads 0 rows and is the last.
  const bool last = read < rowsPerStep;
  const bool recorded =
      last ? SqliteStatement(db_, "DROP TABLE IF EXISTS WORKLIST_UPGRADE").Step() == SQLITE_DONE &&
                 SqliteStatement(
                     db_, Format("PRAGMA user_version = %lld", static_cast<long long>(kTodaysFormsVersion)))
                         .Step() == SQLITE_DONE
           : RecordLastKeyDone(after);
  if (!recorded || !transaction.Commit()) return StepFailed();
  // Added only now, so a step that was rolled back leaves no trace in the counts.
  rowsRead_ += read;
  rowsChanged_ += static_cast<std::int64_t>(changed.size());
  datesLeft_ += datesLeft;
  progress.done += read;
  KeepWriteAheadLogShort(db_);
  return last ? StepResult::Last : StepResult::More;
}

bool WorklistUpgrade::RecordLastKeyDone(std::int64_t key) {
  if (SqliteStatement(db_,
                      "CREATE TABLE IF NOT EXISTS WORKLIST_UPGRADE (ID INTEGER PRIMARY KEY CHECK (ID = 1), "
                      "LAST_KEY INTEGER NOT NULL)")
          .Step() != SQLITE_DONE)
    return false;
  // ID is always 1, so each step replaces the single row instead of adding another.
  SqliteStatement record(db_, "INSERT OR REPLACE INTO WORKLIST_UPGRADE (ID, LAST_KEY) VALUES (1, ?)");
  record.BindInt64(1, key);
  return record.Step() == SQLITE_DONE;
}

WorklistUpgrade::StepResult WorklistUpgrade::StepFailed() {
  Failed();
  return StepResult::Failed;
}

WorklistUpgrade::Result WorklistUpgrade::Failed() {
  // The first failure of a run is kept; a later call does not overwrite its cause.
  if (failure_.empty()) {
    failure_ = DatabaseFailure(db_);
    // The low byte of an extended code is the primary one: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
    // SQLITE_BUSY.
    const int result = sqlite3_extended_errcode(db_.Handle()) & 0xff;
    failedForALock_ = result == SQLITE_BUSY || result == SQLITE_LOCKED;
    damagedFileCode_ = result == SQLITE_CORRUPT || result == SQLITE_NOTADB ? result : 0;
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
      // An empty table has its version set as well, but that is not worth a line.
      if (rowsRead_ == 0) return {};
      return Format(
          "%s: the worklist database %s was brought to today's stored forms: %lld of %lld rows changed, "
          "%lld dates and times left as they were (not readable as a date or a time), no row removed%s",
          program.c_str(), database.c_str(), static_cast<long long>(rowsChanged_),
          static_cast<long long>(rowsRead_), static_cast<long long>(datesLeft_),
          resumed_ ? "; the rows before them an earlier start had brought up before it was stopped" : "");
    case Result::Stopped:
      return Format(
          "%s: the worklist database %s is brought to today's stored forms in part, up to the stop: %lld of "
          "%lld rows read so far changed, %lld dates and times left as they were, no row removed; its next "
          "open goes on with the rest",
          program.c_str(), database.c_str(), static_cast<long long>(rowsChanged_),
          static_cast<long long>(rowsRead_), static_cast<long long>(datesLeft_));
    case Result::NotDone:
      break;
  }
  // Reached for NotDone only, as the other results return within the switch.
  return Format(
      "%s: the worklist database %s is used as it is: its rows could not be brought to today's stored "
      "forms (%s); its next open tries again",
      program.c_str(), database.c_str(), EscapeControlCharacters(failure_).c_str());
}
