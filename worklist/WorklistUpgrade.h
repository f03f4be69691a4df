// A worklist database written before, by an earlier version or by the system whose file format is
// kept, holds its rows in the forms that wrote them: texts padded with blanks, dates as a person
// typed them, HL7 time stamps whole, ZDS-1 with its components. Today's orders and a modality's keys
// are compared with the stored texts as today's intake stores them, so such a row is missed: an
// order sent again adds a second row, a cancel finds nothing, a key finds nothing. The upgrade
// brings the rows once to today's stored forms and records it in the database itself, in SQLite's
// user_version (the manager's "DB Version" is the manager's own setting, which the service never
// reads). No row is removed, and rows that two old forms made equal stay two rows.
//
// On a large file that takes a while, so it goes in steps (kWorklistUpgradeRowsPerStep rows, in key
// order), each a transaction of its own that also records the last key it brought up, in a table of
// its own, WORKLIST_UPGRADE: a stop between two steps, or a kill within one, leaves every row either
// brought up or as it was, and the next open goes on after that key. Only the last step drops the
// table and sets the version, once every row is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

#include "worklist/LongWork.h"
#include "worklist/SqliteConnection.h"
#include "worklist/WorklistItem.h"

// A step of a few thousand rows takes a small part of a second, so that a stop is soon heard and the
// write-ahead log holds little; tests lower it.
inline constexpr int kWorklistUpgradeRowsPerStep = 2000;
extern std::atomic<int> g_WorklistUpgradeRowsPerStep;

class WorklistUpgrade {
 public:
  // The user_version of a database whose rows are in today's stored forms; 0, SQLite's own start,
  // is every database before.
  static constexpr std::int64_t kTodaysFormsVersion = 1;

  enum class Result {
    AlreadyDone,  // the database says its rows are in today's forms; nothing was read
    Done,         // the rows were brought up and the version recorded
    Stopped,      // the work was stopped between two steps: the rows before the step it reached
                  // are brought up, the others not yet, and the next open goes on
    NotDone,      // it could not be (read-only, a failed statement): nothing more was changed, and
                  // the database is used as it is until an open that can
  };

  explicit WorklistUpgrade(const SqliteConnection& db) : db_(db) {}

  // Brings the rows of the open connection's WORKLIST up, unless the database says they are, step
  // by step, each step told to `work` and a stop heard between two. Two programs that open the
  // file at once share the steps: each finds the last key done, and the version, inside its own
  // transaction.
  Result Run(LongWork* work = nullptr);

  // What the last Run did: the rows it read, those it changed, and the dates and times it could not
  // read and left as they were; why it could not run, for NotDone. Rows an earlier, stopped run
  // brought up are not counted again.
  std::int64_t RowsRead() const { return rowsRead_; }
  std::int64_t RowsChanged() const { return rowsChanged_; }
  std::int64_t DatesLeft() const { return datesLeft_; }
  const std::string& Failure() const { return failure_; }
  // Whether it could not run because another program held the file locked past the connection's
  // lock wait (SqliteConnection::WaitForLocksWhile).
  bool FailedForALock() const { return failedForALock_; }
  // Why it could not run when the file is damaged (SQLite found it malformed, or no database):
  // SQLite's result code then, else 0.
  int DamagedFileCode() const { return damagedFileCode_; }

  // The journal's line about the last Run on the database at `path`: what was brought up, or that
  // the database is used as it is. Empty when there is nothing to say (already done, or no rows).
  std::string JournalLine(const std::string& path, Result result) const;

  // The row's texts in today's stored forms (all but MESSAGE, the message as it came): trimmed as
  // the intake trims them; START_DATE and PATIENT_BIRTHDATE a DA and START_TIME a TM, through the
  // readers of dicom/DicomDateTime.h, each text they cannot read left as it is and counted in
  // `datesLeft`; STUDY_INSTANCE_UID its first "^" component where that is a UID. True when any
  // text changed.
  static bool BringToTodaysForms(WorklistItem& row, std::int64_t& datesLeft);

 private:
  enum class StepResult { More, Last, AlreadyDone, Failed };

  // The user_version, or -1 (and the failure noted) when it cannot be read.
  std::int64_t Version();
  // One step in one transaction.
  StepResult Step(WorkProgress& progress);
  // The key before every key of the table, where the first step begins.
  static constexpr std::int64_t kBeforeTheFirstKey = std::numeric_limits<std::int64_t>::min();
  // The last key brought up by the steps before (kBeforeTheFirstKey before the first); false when it
  // cannot be read. RecordLastKeyDone keeps it for the next step, in the step's transaction.
  bool LastKeyDone(std::int64_t& key);
  bool RecordLastKeyDone(std::int64_t key);
  // How many rows the table holds, and those up to `key`, for the progress told to a LongWork.
  std::int64_t CountRows(std::int64_t upToKey);
  Result Failed();
  StepResult StepFailed();

  const SqliteConnection& db_;
  std::int64_t rowsRead_ = 0;
  std::int64_t rowsChanged_ = 0;
  std::int64_t datesLeft_ = 0;
  bool resumed_ = false;
  bool failedForALock_ = false;
  int damagedFileCode_ = 0;
  std::string failure_;
};
