// Connections to the worklist database kept open for the searches of C-FIND requests and the
// orders of the HL7 intake. Opening a connection and reading the schema cost more than a
// one-patient search, so a connection and its prepared statements serve one request after another;
// and while one stays open, the write-ahead log is not checkpointed and removed at every order's
// close. A kept connection serves only while the
// file at the database path is still the file it opened: a database that was replaced is opened
// anew, and a missing one is not searched (and not created).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/FairTurns.h"
#include "worklist/WorklistDatabase.h"
#include "worklist/WorklistFileFault.h"

namespace KeptWorklistConnections {

// At most this many connections are kept (one per search or order served at the same time). Once
// one is open, one stays open until the shut-down, so the process holds its locks on the file and
// its write-ahead log in place at every moment, whatever outside programs open and close.
inline constexpr std::size_t kMaxKept = 16;

// At most this many searches hold a connection at once; the others wait for a turn, shared by the
// addresses of their peers (FairTurns): a turn that comes free goes to the waiting address holding
// fewest, round, so a modality waits behind no crowd of strangers' searches, and a search whose
// answer is under way gets its next turn within one round. A search holds a turn only for a slice
// of its work (kSearchSlice, or until its next send, whichever comes first) while others wait, and
// never while its answer waits for a peer (FindWorklistMatches lets go of it before each send), so a
// turn comes within a moment however many peers leave their answers unread or scan the whole file.
// With the orders' few connections beside them, every connection open at once is one that can be
// kept: SQLite keeps the descriptor of a connection closed while others of the process hold the
// file (closing it would drop their locks) and gives it back only once none is left, which a
// service that holds the file never reaches, so a search beyond the kept number would leave a
// descriptor held for good (reused by the next open, never closed).
inline constexpr std::size_t kMaxSearching = kMaxKept - 4;

// How long a search works on its turn before it gives it back to those waiting.
inline constexpr std::chrono::milliseconds kSearchSlice{20};

// Runs `use` on an open connection to the file at `path`: a kept one, else a new one, kept
// afterwards unless a search on it failed (WorklistDatabase::MetAFailure). False, with nothing run
// and the fault in `whyNot` when it is given, when no file is there or it cannot be opened.
bool With(const std::string& path, const std::function<void(WorklistDatabase&)>& use,
          WorklistFileFault* whyNot = nullptr);

// As With, for one slice of a search of a peer at `address`: once one of the search turns is its
// own. False, with nothing run and `whyNot` untouched, when `keepWaiting` (asked now and then while
// it waits) says the search is no longer wanted (its association was closed).
bool WithSearchTurn(const std::string& path, const std::function<void(WorklistDatabase&)>& use,
                    WorklistFileFault* whyNot, const std::function<bool()>& keepWaiting,
                    FairTurns::Address address = 0);

// Whether searches wait for a turn: the one holding a turn gives it back at its slice's end.
bool OthersWaitForTurns();

// How many searches may hold a turn at once: kMaxSearching, unless a test lowers it.
void SetSearchTurns(std::size_t turns);

// The connections open now (in use and kept), the searches holding one, and those waiting for one.
std::size_t Open();
std::size_t Searching();
std::size_t WaitingForTurns();

// Closes the kept connections (at shut-down, so that the process leaves its files closed).
void CloseAll();

}  // namespace KeptWorklistConnections
