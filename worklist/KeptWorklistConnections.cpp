#include "worklist/KeptWorklistConnections.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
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

// Never destroyed: a connection thread may still search while the process ends.
Keeping& TheKeeping() {
  static Keeping* keeping = new Keeping;
  return *keeping;
}

FairTurns& TheTurns() {
  static FairTurns* turns = new FairTurns(kMaxSearching);
  return *turns;
}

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
                    WorklistFileFault* whyNot, const std::function<bool()>& keepWaiting,
                    FairTurns::Address address) {
  const FairTurns::Turn turn = TheTurns().Take(address, keepWaiting);
  return turn.Taken() && With(path, use, whyNot);
}

bool OthersWaitForTurns() { return TheTurns().Waiting() > 0; }

void SetSearchTurns(std::size_t turns) { TheTurns().SetTurns(turns); }

std::size_t Searching() { return TheTurns().Holding(); }

std::size_t WaitingForTurns() { return TheTurns().Waiting(); }

void CloseAll() {
  std::vector<Kept> closing;
  Keeping& keeping = TheKeeping();
  std::lock_guard<std::mutex> lock(keeping.mutex);
  closing.swap(keeping.kept);
}

}  // namespace KeptWorklistConnections
