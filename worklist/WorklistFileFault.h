// What is wrong with a worklist database that SQLite could not read as one (not a database,
// malformed, no WORKLIST table or a column of it missing, read-only, not to be opened, an I/O error),
// in the words a site reads in the journal and a modality gets in its Error Comment.
#pragma once

#include <sqlite3.h>

#include <string>

#include "worklist/SqliteConnection.h"

struct WorklistFileFault {
  // SQLite's result code; SQLITE_CANTOPEN for a file that could not be opened, 0 for no fault.
  int code = 0;
  // SQLite's words for what it met, or why no connection could be had: one line.
  std::string reason;
  // The table or column SQLite named as missing ("no such table: WORKLIST"), else empty.
  std::string missingTable;
  std::string missingColumn;
  // The system's errno behind a file SQLite could not open or read, else 0.
  int systemErrno = 0;
  bool beingBroughtUp = false;

  // The fault SQLite answered a statement with; none for SQLITE_OK.
  static WorklistFileFault Of(const SqliteFailure& failure);
  // A file that could not be opened at all, for this reason (and this errno, when the system gave one).
  static WorklistFileFault Unopened(std::string reason, int systemErrno = 0);
  // A file whose preparation waits for another program's lock (WorklistPreparation.h): not searched
  // until it is brought up.
  static WorklistFileFault BeingBroughtUp();

  explicit operator bool() const { return !reason.empty(); }
  // Another program held the file locked past the wait for it: what the file is, is not known yet.
  bool Locked() const { return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED; }
  // The process (or the system) had no descriptor left to open the file with: the file itself may
  // be sound, and is not to be called unreadable.
  bool OutOfDescriptors() const;
  // The reason on its own, as a line beneath the file's path in the manager's message: "file is not
  // a database", "it has no WORKLIST table", "it lacks the column C".
  std::string Reason() const;
  // "the worklist database <path> cannot be used: <reason>", "... has no WORKLIST table" or
  // "... lacks the column C", control characters escaped.
  std::string JournalLine(const std::string& path) const;
  // What a modality is told: "worklist database cannot be read: " and the reason in as few words as
  // the 64 characters of an Error Comment (LO) leave room for; "the service is out of descriptors"
  // when that is why.
  std::string ErrorComment() const;
};

// Puts the fault's line into the journal behind the program's name when it begins a spell of faults
// of the file (the first fault of the process, the first after a search was served, or another fault
// than the spell's last), so that a modality that asks every few seconds leaves one line, not one a
// request. True when it was written.
bool JournalWorklistFault(const std::string& path, const WorklistFileFault& fault);
// A search of the worklist database was served: the next fault begins a new spell.
void NoteWorklistServed();
