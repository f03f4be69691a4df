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
bool IdentityOf(const std::string& path, FileIdentity& identity, std::string* whyNot) {
  struct stat info {};
  const int failure = ::stat(path.c_str(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  if (failure != 0 || !S_ISREG(info.st_mode)) {
    if (whyNot != nullptr) *whyNot = failure != 0 ? std::strerror(failure) : "not a regular file";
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
};

// Never destroyed: a connection thread may still search while the process ends.
Keeping& TheKeeping() {
  static Keeping* keeping = new Keeping;
  return *keeping;
}

// A kept connection to that file; the kept ones to any other file (or path) are handed back in
// `stale` so that they are closed outside the lock.
std::unique_ptr<WorklistDatabase> TakeKept(const std::string& path, const FileIdentity* identity,
                                           std::vector<Kept>& stale) {
  Keeping& keeping = TheKeeping();
  std::lock_guard<std::mutex> lock(keeping.mutex);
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

}  // namespace

bool With(const std::string& path, const std::function<void(WorklistDatabase&)>& use, std::string* whyNot) {
  FileIdentity identity;
  const bool exists = IdentityOf(path, identity, whyNot);
  std::vector<Kept> stale;
  std::unique_ptr<WorklistDatabase> database = TakeKept(path, exists ? &identity : nullptr, stale);
  stale.clear();
  if (!exists) return false;
  if (!database) {
    database = std::make_unique<WorklistDatabase>();
    if (!database->Open(path)) {
      if (whyNot != nullptr) *whyNot = sqlite3_errstr(SQLITE_CANTOPEN);
      return false;
    }
    database->KeepStatements();
  }
  use(*database);
  // What SQLite met may be held in the connection's cache and schema; the file may be put right
  // by the next request.
  if (database->MetAFailure()) return true;
  Keeping& keeping = TheKeeping();
  std::lock_guard<std::mutex> lock(keeping.mutex);
  if (keeping.kept.size() < kMaxKept) keeping.kept.push_back({path, identity, std::move(database)});
  return true;
}

void CloseAll() {
  std::vector<Kept> closing;
  Keeping& keeping = TheKeeping();
  std::lock_guard<std::mutex> lock(keeping.mutex);
  closing.swap(keeping.kept);
}

}  // namespace KeptWorklistConnections
