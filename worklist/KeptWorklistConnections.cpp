#include "worklist/KeptWorklistConnections.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace KeptWorklistConnections {

namespace {

// Which file a path names now.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// False, with the reason in `whyNot`, when no regular file is there.
bool IdentityOf(const std::string& path, FileIdentity& identity, WorklistFileFault* whyNot) {
  struct stat info {};
  const int failure = ::stat(path.c_str(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  if (failure != 0 || !S_ISREG(info.st_mode)) {
    if (whyNot != nullptr)
      *whyNot =
          WorklistFileFault::Unopened(failure != 0 ? std::strerror(failure) : "not a regular file", failure);
    return false;
  }
  identity = {info.st_dev, info.st_ino};
  return true;
}

struct Kept {
  std::string path;
  // An open connection holds its file, so no new file at the path can have the same identity.
  FileIdentity identity;
  std::unique_ptr<WorklistDatabase> database;
};

struct Keeping {
  std::mutex mutex;
  std::vector<Kept> kept;
  std::size_t inUse = 0;
};

// The searches' turns: those holding one, and the tickets of those waiting, first come first; a
// search's first turn before the next turn of one that has sent part of its answer, so that a fresh
// modality waits behind no stranger's long answer.
struct SearchTurns {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t searching = 0;
  std::uint64_t nextTicket = 0;
  std::deque<std::uint64_t> beginning, goingOn;
};

// Never destroyed: a connection thread may still search while the process ends.
Keeping& TheKeeping() {
  static Keeping* keeping = new Keeping;
  return *keeping;
}

SearchTurns& TheTurns() {
  static SearchTurns* turns = new SearchTurns;
  return *turns;
}

// One search's turn, given back when it goes out of scope; not taken when the search was no longer
// wanted before its turn came.
class SearchTurn {
 public:
  SearchTurn(bool goingOn, const std::function<bool()>& keepWaiting) {
    SearchTurns& turns = TheTurns();
    std::unique_lock<std::mutex> lock(turns.mutex);
    const std::uint64_t ticket = turns.nextTicket++;
    std::deque<std::uint64_t>& line = goingOn ? turns.goingOn : turns.beginning;
    line.push_back(ticket);
    const auto mine = [&] {
      return turns.searching < kMaxSearching && line.front() == ticket &&
             (!goingOn || turns.beginning.empty());
    };
    // Nobody tells a waiter that its association was closed: it looks again every few milliseconds.
    while (!mine() && keepWaiting()) turns.changed.wait_for(lock, std::chrono::milliseconds(20), mine);
    taken_ = mine();
    line.erase(std::find(line.begin(), line.end(), ticket));
    if (taken_) ++turns.searching;
    // The next in line may be let in now, or move to the front.
    turns.changed.notify_all();
  }
  ~SearchTurn() {
    if (!taken_) return;
    SearchTurns& turns = TheTurns();
    {
      std::lock_guard<std::mutex> lock(turns.mutex);
      --turns.searching;
    }
    turns.changed.notify_all();
  }
  SearchTurn(const SearchTurn&) = delete;
  SearchTurn& operator=(const SearchTurn&) = delete;

  bool Taken() const { return taken_; }

 private:
  bool taken_ = false;
};

// A kept connection to that file, counted in use with the one to be opened when there is none;
// the kept ones to any other file (or path) are handed back in `stale` so that they are closed
// outside the lock.
std::unique_ptr<WorklistDatabase> TakeKept(const std::string& path, const FileIdentity* identity,
                                           std::vector<Kept>& stale) {
  Keeping& keeping = TheKeeping();
  std::lock_guard<std::mutex> lock(keeping.mutex);
  if (identity != nullptr) ++keeping.inUse;
  std::unique_ptr<WorklistDatabase> taken;
  std::vector<Kept> still;
  for (Kept& kept : keeping.kept) {
    if (identity == nullptr || kept.path != path || !(kept.identity == *identity)) {
      stale.push_back(std::move(kept));
    } else if (!taken) {
      taken = std::move(kept.database);
    } else {
      still.push_back(std::move(kept));
    }
  }
  keeping.kept = std::move(still);
  return taken;
}

// The end of a use: the connection is kept unless it met a failure (what SQLite met may be held in
// its cache and schema, and the file may be put right by the next request) or there are enough.
void GiveBack(std::unique_ptr<WorklistDatabase> database, const std::string& path,
              const FileIdentity& identity) {
  Keeping& keeping = TheKeeping();
  {
    std::lock_guard<std::mutex> lock(keeping.mutex);
    --keeping.inUse;
    if (database && !database->MetAFailure() && keeping.kept.size() < kMaxKept)
      keeping.kept.push_back({path, identity, std::move(database)});
  }
  // Closed here, outside the lock.
  database.reset();
}

}  // namespace

bool With(const std::string& path, const std::function<void(WorklistDatabase&)>& use,
          WorklistFileFault* whyNot) {
  FileIdentity identity;
  const bool exists = IdentityOf(path, identity, whyNot);
  std::vector<Kept> stale;
  std::unique_ptr<WorklistDatabase> database = TakeKept(path, exists ? &identity : nullptr, stale);
  stale.clear();
  if (!exists) return false;
  if (!database) {
    database = std::make_unique<WorklistDatabase>();
    if (!database->Open(path)) {
      if (whyNot != nullptr)
        *whyNot =
            WorklistFileFault::Unopened(sqlite3_errstr(SQLITE_CANTOPEN), database->Connection().OpenErrno());
      GiveBack(nullptr, path, identity);
      return false;
    }
    database->KeepStatements();
  }
  use(*database);
  GiveBack(std::move(database), path, identity);
  return true;
}

std::size_t Open() {
  Keeping& keeping = TheKeeping();
  std::lock_guard<std::mutex> lock(keeping.mutex);
  return keeping.inUse + keeping.kept.size();
}

bool WithSearchTurn(const std::string& path, const std::function<void(WorklistDatabase&)>& use,
                    WorklistFileFault* whyNot, const std::function<bool()>& keepWaiting, bool goingOn) {
  const SearchTurn turn(goingOn, keepWaiting);
  return turn.Taken() && With(path, use, whyNot);
}

std::size_t Searching() {
  SearchTurns& turns = TheTurns();
  std::lock_guard<std::mutex> lock(turns.mutex);
  return turns.searching;
}

std::size_t WaitingForTurns() {
  SearchTurns& turns = TheTurns();
  std::lock_guard<std::mutex> lock(turns.mutex);
  return turns.beginning.size() + turns.goingOn.size();
}

void CloseAll() {
  std::vector<Kept> closing;
  Keeping& keeping = TheKeeping();
  std::lock_guard<std::mutex> lock(keeping.mutex);
  closing.swap(keeping.kept);
}

}  // namespace KeptWorklistConnections
