#include "worklist/WorklistFileFault.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "dicom/ValueMaximum.h"
#include "platform/ServerState.h"
#include "platform/ServiceDispatcher.h"
#include "platform/Text.h"

namespace {

constexpr const char* kOutOfDescriptors = "the service is out of descriptors";

// What follows SQLite's "no such table: " or "no such column: ", without the schema's name.
std::string NamedAfter(const std::string& message, const std::string& opening) {
  if (message.compare(0, opening.size(), opening) != 0) return {};
  std::string name = message.substr(opening.size());
  if (name.compare(0, 5, "main.") == 0) name.erase(0, 5);
  return name;
}

}  // namespace

WorklistFileFault WorklistFileFault::Of(const SqliteFailure& failure) {
  if (!failure) return {};
  WorklistFileFault fault;
  fault.reason = failure.message.empty() ? sqlite3_errstr(failure.code) : failure.message;
  fault.missingTable = NamedAfter(fault.reason, "no such table: ");
  fault.missingColumn = NamedAfter(fault.reason, "no such column: ");
  fault.code = failure.code;
  fault.systemErrno = failure.systemErrno;
  return fault;
}

WorklistFileFault WorklistFileFault::Unopened(std::string reason, int systemErrno) {
  WorklistFileFault fault;
  fault.code = SQLITE_CANTOPEN;
  fault.reason = std::move(reason);
  fault.systemErrno = systemErrno;
  return fault;
}

bool WorklistFileFault::OutOfDescriptors() const { return systemErrno == EMFILE || systemErrno == ENFILE; }

WorklistFileFault WorklistFileFault::BeingBroughtUp() {
  WorklistFileFault fault;
  fault.code = SQLITE_BUSY;
  fault.reason = "it is being brought up, once another program's lock on it is gone";
  fault.beingBroughtUp = true;
  return fault;
}

std::string WorklistFileFault::JournalLine(const std::string& path) const {
  const std::string database = "the worklist database " + EscapeControlCharacters(path);
  if (OutOfDescriptors())
    return database + " cannot be searched: " + kOutOfDescriptors + " (" + std::strerror(systemErrno) + ")";
  if (missingTable == "WORKLIST") return database + " has no WORKLIST table";
  if (!missingColumn.empty()) return database + " lacks the column " + EscapeControlCharacters(missingColumn);
  return database + " cannot be used: " + EscapeControlCharacters(reason);
}

std::string WorklistFileFault::Reason() const {
  if (missingTable == "WORKLIST") return "it has no WORKLIST table";
  if (!missingColumn.empty()) return "it lacks the column " + missingColumn;
  return reason;
}

std::string WorklistFileFault::ErrorComment() const {
  // An Error Comment is LO: 64 characters at most.
  constexpr std::size_t kMost = 64;
  if (OutOfDescriptors()) return kOutOfDescriptors;
  if (beingBroughtUp) return "worklist database is being brought up, try again shortly";
  const std::string opening = "worklist database cannot be read: ";
  std::string said = !missingTable.empty()    ? "no " + missingTable + " table"
                     : !missingColumn.empty() ? "no column " + missingColumn
                                              : reason;
  // SQLite's words for these are too long beside the opening.
  if ((code & 0xFF) == SQLITE_CORRUPT) said = "disk image is malformed";
  if ((code & 0xFF) == SQLITE_READONLY) said = "database is read-only";
  if (!missingColumn.empty() && opening.size() + said.size() > kMost) said = "a column is missing";
  // One line: a control character SQLite's words hold becomes a blank.
  std::string comment = opening + said;
  for (char& c : comment)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  if (comment.size() <= kMost) return comment;
  // Cut where a word ends, so that what is said is whole words.
  std::string cut = CutToVRMaximum(comment, "LO").value_or(comment.substr(0, kMost));
  const std::size_t space = cut.rfind(' ');
  if (space != std::string::npos && space > opening.size()) cut.erase(space);
  return cut;
}

namespace {

struct Spell {
  std::mutex mutex;
  std::string lastLine;              // empty while searches are served
  std::atomic<bool> inSpell{false};  // read without the lock at every search served
};

Spell& TheSpell() {
  static Spell* spell = new Spell;  // never destroyed: a connection thread may search while the process ends
  return *spell;
}

}  // namespace

bool JournalWorklistFault(const std::string& path, const WorklistFileFault& fault) {
  if (!fault) return false;
  const std::string line = fault.JournalLine(path);
  Spell& spell = TheSpell();
  {
    const std::lock_guard lock(spell.mutex);
    if (spell.lastLine == line) return false;
    spell.lastLine = line;
    spell.inSpell = true;
  }
  // At a program's start, before the server's name is set, the program's own.
  const std::string name = g_ServerStrings[kServerName];
  DebugTrace((name.empty() ? std::string(program_invocation_short_name) : name) + ": " + line);
  return true;
}

void NoteWorklistServed() {
  Spell& spell = TheSpell();
  if (!spell.inSpell.load()) return;
  const std::lock_guard lock(spell.mutex);
  spell.lastLine.clear();
  spell.inSpell = false;
}
