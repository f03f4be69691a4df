// A worklist database written before, by an earlier version or by the system whose file format is
// kept, holds its rows in the forms that wrote them: texts padded with blanks, dates as a person
// typed them, HL7 time stamps whole, ZDS-1 with its components. Today's orders and a modality's keys
// are compared with the stored texts as today's intake stores them, so such a row is missed: an
// order sent again adds a second row, a cancel finds nothing, a key finds nothing. The upgrade
// brings the rows once to today's stored forms and records it in the database itself, in SQLite's
// user_version (the manager's "DB Version" is the manager's own setting, which the service never
// reads). No row is removed, and rows that two old forms made equal stay two rows.
#pragma once

#include <cstdint>
#include <string>

#include "worklist/SqliteConnection.h"
#include "worklist/WorklistItem.h"

class WorklistUpgrade {
 public:
  // The user_version of a database whose rows are in today's stored forms; 0, SQLite's own start,
  // is every database before.
  static constexpr std::int64_t kTodaysFormsVersion = 1;

  enum class Result {
    AlreadyDone,  // the database says its rows are in today's forms; nothing was read
    Done,         // the rows were brought up and the version recorded, in one transaction
    NotDone,      // it could not be (read-only, a failed statement): nothing was changed, and the
                  // database is used as it is until an open that can
  };

  explicit WorklistUpgrade(const SqliteConnection& db) : db_(db) {}

  // Brings the rows of the open connection's WORKLIST up, unless the database says they are.
  // Two programs that open the file at once do it once: the second finds the version inside its
  // own transaction.
  Result Run();

  // What the last Run did: the rows it read, those it changed, and the dates and times it could not
  // read and left as they were; why it could not run, for NotDone.
  std::int64_t RowsRead() const { return rowsRead_; }
  std::int64_t RowsChanged() const { return rowsChanged_; }
  std::int64_t DatesLeft() const { return datesLeft_; }
  const std::string& Failure() const { return failure_; }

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
  // The user_version, or -1 (and the failure noted) when it cannot be read.
  std::int64_t Version();
  bool BringRowsUp();
  Result Failed();

  const SqliteConnection& db_;
  std::int64_t rowsRead_ = 0;
  std::int64_t rowsChanged_ = 0;
  std::int64_t datesLeft_ = 0;
  std::string failure_;
};
