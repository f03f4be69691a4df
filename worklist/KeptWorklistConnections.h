// Connections to the worklist database kept open for the searches of C-FIND requests and the
// orders of the HL7 intake. Opening a connection and reading the schema cost more than a
// one-patient search, so a connection and its prepared statements serve one request after another;
// and while one stays open, the write-ahead log is not checkpointed and removed at every order's
// close. A kept connection serves only while the
// file at the database path is still the file it opened: a database that was replaced is opened
// anew, and a missing one is not searched (and not created).
#pragma once

#include <functional>
#include <string>

#include "worklist/WorklistDatabase.h"
#include "worklist/WorklistFileFault.h"

namespace KeptWorklistConnections {

// At most this many connections are kept (one per association or order served at the same time).
// When more were open at once, every connection is closed once the last of them is given back:
// SQLite keeps the descriptor of a connection closed while others of the process hold the file
// (closing it would drop their locks) and gives them all back only when none is left, so a wave
// of searches would otherwise leave the process holding as many descriptors as it had searches.
inline constexpr std::size_t kMaxKept = 16;

// Runs `use` on an open connection to the file at `path`: a kept one, else a new one, kept
// afterwards unless a search on it failed (WorklistDatabase::MetAFailure). False, with nothing run
// and the fault in `whyNot` when it is given, when no file is there or it cannot be opened.
bool With(const std::string& path, const std::function<void(WorklistDatabase&)>& use,
          WorklistFileFault* whyNot = nullptr);

// The connections open now (in use and kept), and the most that were open at once since every
// connection was last closed.
std::size_t Open();
std::size_t MostOpen();

// Closes the kept connections (at shut-down, so that the process leaves its files closed).
void CloseAll();

}  // namespace KeptWorklistConnections
