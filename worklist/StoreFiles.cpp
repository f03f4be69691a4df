#include "worklist/StoreFiles.h"

#include <fcntl.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/ServerState.h"
#include "worklist/ServiceLog.h"

namespace {

// A path as the folder it is in and its name there.
struct FolderAndName {
  std::string folder;
  std::string name;
};

FolderAndName Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::vector<FolderAndName> StoreFiles() {
  std::vector<FolderAndName> files;
  for (const std::string& path : {g_ServerStrings[kServerDatabasePath], ServiceLogPath()}) {
    if (path.empty()) continue;
    const FolderAndName database = Split(path);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      files.push_back({database.folder, database.name + suffix});
  }
  return files;
}

bool SameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// `file`, when given, is what `path` holds now.
bool IsStoreFileAt(const std::string& path, const struct stat* file) {
  const FolderAndName asked = Split(path);
  struct stat askedFolder {};
  const bool hasFolder = ::stat(asked.folder.c_str(), &askedFolder) == 0;
  for (const FolderAndName& store : StoreFiles()) {
    struct stat status {};
    if (file != nullptr && ::stat((store.folder + "/" + store.name).c_str(), &status) == 0 &&
        SameFile(*file, status))
      return true;
    // A journal that is missing now may be made by SQLite at any moment.
    if (hasFolder && asked.name == store.name && ::stat(store.folder.c_str(), &status) == 0 &&
        SameFile(askedFolder, status))
      return true;
  }
  return false;
}

// The file an O_PATH descriptor holds, by a name that reaches that very file whatever its own name
// holds by now.
std::string ReachedThrough(const FileDescriptor& pinned) {
  return "/proc/self/fd/" + std::to_string(pinned.Get());
}

}  // namespace

FileDescriptor OpenUnlessStoreFile(const std::string& path, int flags, unsigned mode) {
  // Twice at most: a file made at the name between the look and the creation is looked at again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const FileDescriptor pinned(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat status {};
    if (pinned.IsOpen() && ::fstat(pinned.Get(), &status) == 0) {
      if (IsStoreFileAt(path, &status)) {
        errno = EPERM;
        return {};
      }
      return FileDescriptor(
          ::open(ReachedThrough(pinned).c_str(), (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC));
    }
    if (errno != ENOENT || (flags & O_CREAT) == 0) return {};
    if (IsStoreFileAt(path, nullptr)) {
      errno = EPERM;
      return {};
    }
    FileDescriptor made(::open(path.c_str(), flags | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (made.IsOpen() || errno != EEXIST) return made;
  }
  return {};
}

FileReadResult ReadUnlessStoreFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  const FileDescriptor pinned(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat status {};
  // No FIFO or device is opened either: nothing there is a file to read, and its open may wait.
  if (!pinned.IsOpen() || ::fstat(pinned.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      IsStoreFileAt(path, &status))
    return FileReadResult::CannotOpen;
  return ReadFileBytes(ReachedThrough(pinned), bytes);
}

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

}  // namespace

SiteFileRead ReadSiteFile(const std::string& path, std::size_t limit, std::string& bytes,
                          std::string& reason) {
  bytes.clear();
  const FileDescriptor file = OpenUnlessStoreFile(path, O_RDONLY | O_NONBLOCK);
  if (!file.IsOpen()) {
    // A path that runs through a file holds nothing either, as SiteFileIsMissing tells it.
    if (errno == ENOENT || errno == ENOTDIR) return SiteFileRead::Missing;
    reason = errno == EPERM ? std::string("it is one of the worklist store's files")
                            : std::string("it cannot be opened: ") + std::strerror(errno);
    return SiteFileRead::Refused;
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) {
    reason = std::string("it cannot be read: ") + std::strerror(errno);
    return SiteFileRead::Refused;
  }
  if (!S_ISREG(status.st_mode)) {
    reason = std::string("it is ") + KindOf(status.st_mode) + ", not a regular file";
    return SiteFileRead::Refused;
  }
  // A buffer of the file's own size and one byte more, which sees its end without growing: the
  // limit bounds what is read, never what a small file costs. A file that grows meanwhile is read
  // on, in a buffer that doubles up to the limit.
  const std::size_t size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
  std::string read(size < limit ? size + 1 : limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    if (got == read.size()) read.resize(std::min(limit, std::max<std::size_t>(2 * read.size(), 4096)));
    const ssize_t count = ::read(file.Get(), read.data() + got, read.size() - got);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      reason = std::string("it cannot be read: ") + std::strerror(errno);
      return SiteFileRead::Refused;
    }
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  read.resize(got);
  bytes = std::move(read);
  return SiteFileRead::Read;
}

bool SiteFileIsMissing(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool IsStoreFile(const std::string& path) {
  const FileDescriptor pinned(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat status {};
  const bool exists = pinned.IsOpen() && ::fstat(pinned.Get(), &status) == 0;
  return IsStoreFileAt(path, exists ? &status : nullptr);
}

bool IsStoreFile(const std::string& path, const struct stat& file) { return IsStoreFileAt(path, &file); }
