#include "platform/Files.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/ServerState.h"
#include "platform/ServiceDispatcher.h"

bool FileExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

std::string GetWorkingFolder() {
  std::vector<char> buffer(256);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  std::string folder(buffer.data());
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string GetFileNamePart(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return std::string(path);
  return std::string(path.substr(slash + 1));
}

FileReadResult ReadFileBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return FileReadResult::CannotOpen;
  struct stat status {};
  // A folder opens for reading too, but holds nothing to read.
  if (::fstat(::fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
    std::fclose(file);
    return FileReadResult::CannotOpen;
  }
  std::string read(static_cast<std::size_t>(status.st_size), '\0');
  const std::size_t got = read.empty() ? 0 : std::fread(read.data(), 1, read.size(), file);
  std::fclose(file);
  if (read.empty()) return FileReadResult::Empty;
  if (got < read.size()) return FileReadResult::ShortRead;
  bytes = std::move(read);
  return FileReadResult::Read;
}

namespace {

enum class WrittenMode { AsCreated, OwnerWrites, Private };

// Creates or empties the file and writes the bytes, and gives it the mode asked for. All on the
// open descriptor: the path is looked up once.
bool WriteWholeFile(const std::string& path, std::string_view bytes, WrittenMode mode) {
  const bool isPrivate = mode == WrittenMode::Private;
  const int file =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, isPrivate ? kPrivateFileMode : 0666);
  if (file < 0) return false;
  bool written = true;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t count = ::write(file, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) done += static_cast<std::size_t>(count);
  }
  struct stat status {};
  if (mode != WrittenMode::AsCreated && ::fstat(file, &status) == 0) {
    const mode_t now = status.st_mode & 07777;
    const mode_t wanted = isPrivate ? (now & 0700) | S_IRUSR | S_IWUSR : now | S_IWUSR;
    if (wanted != now) ::fchmod(file, wanted);
  }
  return ::close(file) == 0 && written;
}

}  // namespace

bool WriteFileBytes(const std::string& path, std::string_view bytes) {
  return WriteWholeFile(path, bytes, WrittenMode::AsCreated);
}

bool WriteBufferToFile(const std::string& path, const void* data, std::size_t size) {
  return WriteWholeFile(path, std::string_view(static_cast<const char*>(data), size),
                        WrittenMode::OwnerWrites);
}

bool WritePrivateFile(const std::string& path, std::string_view bytes) {
  return WriteWholeFile(path, bytes, WrittenMode::Private);
}

void FileDescriptor::Reset(int descriptor) {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = descriptor;
}

namespace {

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::string OwnerText(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? std::string(entry->pw_name) : "uid " + std::to_string(uid);
}

// The folder levels of a path, "." and empty ones dropped.
std::vector<std::string> LevelsOf(const std::string& path) {
  std::vector<std::string> levels;
  for (std::size_t from = 0; from <= path.size();) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    if (slash > from && path.compare(from, slash - from, ".") != 0)
      levels.push_back(path.substr(from, slash - from));
    from = slash + 1;
  }
  return levels;
}

}  // namespace

FileDescriptor OpenFolderMakingLevels(const std::string& path, std::string& why) {
  FileDescriptor folder(::open(!path.empty() && path[0] == '/' ? "/" : ".", kFolderOpenFlags));
  std::string reached = !path.empty() && path[0] == '/' ? "/" : "";
  for (const std::string& level : LevelsOf(path)) {
    reached += level;
    int next = ::openat(folder.Get(), level.c_str(), kFolderOpenFlags);
    if (next < 0 && errno == ENOENT) {
      // Made here, so ours: a link found in its place after the mkdir is someone else's doing.
      if (::mkdirat(folder.Get(), level.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        why = reached + ": " + std::strerror(errno);
        return {};
      }
      next = ::openat(folder.Get(), level.c_str(), kFolderOpenFlags | O_NOFOLLOW);
    }
    if (next < 0) {
      why = reached + ": " + std::strerror(errno);
      return {};
    }
    folder.Reset(next);
    reached += "/";
  }
  if (!folder.IsOpen()) why = (path.empty() ? std::string(".") : path) + ": " + std::strerror(errno);
  return folder;
}

FileDescriptor OpenPrivateFolderAt(int parent, const std::string& name, const std::string& shownPath,
                                   std::string& refusal) {
  // mkdir's mode passes through the umask, which can only take rights away from 0700.
  const bool made = ::mkdirat(parent, name.c_str(), kPrivateFolderMode) == 0;
  FileDescriptor folder(::openat(parent, name.c_str(), kFolderOpenFlags | O_NOFOLLOW));
  struct stat status {};
  if (!folder.IsOpen()) {
    struct stat entry {};
    const int error = errno;
    if (::fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))
      refusal = shownPath + " is a link, which is not followed";
    else if (error == ENOTDIR)
      refusal = shownPath + " is no folder";
    else
      refusal = shownPath + ": " + std::strerror(error);
    return {};
  }
  if (::fstat(folder.Get(), &status) != 0) {
    refusal = shownPath + ": " + std::strerror(errno);
    return {};
  }
  if (status.st_uid != ::geteuid()) {
    refusal = shownPath + " belongs to " + OwnerText(status.st_uid) + ", not to " + OwnerText(::geteuid());
    return {};
  }
  // A folder of an earlier run, made under the umask: what it holds is closed to others from now on.
  if (!made && (status.st_mode & 077) != 0) ::fchmod(folder.Get(), status.st_mode & 07700);
  return folder;
}

EntryKind EntryKindAt(int folder, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Missing;
  if (S_ISLNK(status.st_mode)) return EntryKind::Link;
  if (!S_ISREG(status.st_mode)) return EntryKind::OtherKind;
  return status.st_uid == ::geteuid() ? EntryKind::OwnFile : EntryKind::OtherFile;
}

FileDescriptor CreateNewFileAt(int folder, const std::string& shownFolder, std::string& name,
                               std::string& refusal, unsigned mode) {
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  for (int attempt = 1; attempt < 100; ++attempt) {
    const std::string tried = attempt == 1 ? name : stem + " (" + std::to_string(attempt) + ")" + extension;
    const int file = ::openat(folder, tried.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              static_cast<mode_t>(mode));
    if (file >= 0) {
      name = tried;
      return FileDescriptor(file);
    }
    if (errno != EEXIST) return {};
    if (refusal.empty()) {
      const EntryKind kind = EntryKindAt(folder, tried);
      if (kind == EntryKind::Link)
        refusal = shownFolder + tried + " is a link, which is not followed";
      else if (kind == EntryKind::OtherFile || kind == EntryKind::OtherKind)
        refusal =
            shownFolder + tried + " is not a file of " + OwnerText(::geteuid()) + ", and is left as it is";
    }
  }
  return {};
}

bool WriteAllBytes(int file, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t count = ::write(file, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

bool RenameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails on an existing name just the same.
  if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0) return false;
  ::unlinkat(fromFolder, from.c_str(), 0);
  return true;
}

void CloseOwnFileAt(int folder, const std::string& name) {
  // An O_PATH descriptor opens nothing: no FIFO planted at the name holds it, and its close drops no
  // POSIX lock (a close of any other descriptor of the file would drop every lock this process
  // holds on it, SQLite's among them). O_NOFOLLOW pins the entry itself, so the checks below and
  // the change are made on one inode, and a link put there meanwhile is seen as a link.
  const FileDescriptor file(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!file.IsOpen() || ::fstat(file.Get(), &status) != 0) return;
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) == 0) return;
  // fchmod refuses an O_PATH descriptor; its /proc entry names the same inode, whatever the name
  // holds by now.
  const std::string pinned = "/proc/self/fd/" + std::to_string(file.Get());
  ::chmod(pinned.c_str(), status.st_mode & 07700);
}

std::string FolderPathOf(int folder) {
  std::vector<char> buffer(PATH_MAX + 1);
  const std::string link = "/proc/self/fd/" + std::to_string(folder);
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  if (length <= 0 || buffer[0] != '/') return {};
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  // A folder removed meanwhile: the kernel marks its path so.
  if (path.size() >= 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) return {};
  return path;
}

void JournalOnce(const std::string& line) {
  // Bounded: a writer that varies what is refused cannot grow it without end.
  constexpr std::size_t kMostNamed = 256;
  static std::mutex mutex;
  static std::set<std::string> named;
  {
    const std::lock_guard lock(mutex);
    if (named.size() >= kMostNamed || !named.insert(line).second) return;
  }
  DebugTrace(g_ServerStrings[kServerName] + ": " + line);
}

bool MakePrivateFolder(const std::string& path, std::string* refusal) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return false;
  const std::size_t slash = folder.rfind('/');
  const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  std::string why;
  const FileDescriptor parent(::open(slash == std::string::npos ? "."
                                     : slash == 0               ? "/"
                                                                : folder.substr(0, slash).c_str(),
                                     kFolderOpenFlags));
  if (!parent.IsOpen()) why = folder + ": " + std::strerror(errno);
  const bool made = parent.IsOpen() && OpenPrivateFolderAt(parent.Get(), name, folder, why).IsOpen();
  if (!made && refusal != nullptr) *refusal = why;
  return made;
}

bool MakePrivateFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string why;
  return OpenFolderMakingLevels(path, why).IsOpen();
}

std::atomic<void (*)(const std::string& name)> g_BeforeReplacingRename{nullptr};

namespace {

// A name of the folder's that nothing had: `name` and a random suffix, made with O_EXCL, never
// through a link. The open file, or -1.
int CreateFreshFileAt(int folder, const std::string& name, mode_t mode, std::string& fresh) {
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    unsigned long long random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp.%016llx", random);
    fresh = name + suffix;
    const int file =
        ::openat(folder, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (file >= 0 || errno != EEXIST) return file;
  }
  return -1;
}

// ReplaceFileAt, with the mode and owner of `like` when one is given, else as open(2) makes a file.
FileReplaceResult ReplaceEntry(int folder, const std::string& name, std::string_view bytes,
                               std::optional<mode_t> mode, const struct stat* like) {
  std::string fresh;
  FileDescriptor file(CreateFreshFileAt(folder, name, mode.value_or(0666), fresh));
  if (!file.IsOpen()) return FileReplaceResult::CannotCreate;
  // Only root may give a file to another user; the group is given where this user is in it.
  if (like != nullptr && (like->st_uid != ::geteuid() || like->st_gid != ::getegid()) &&
      ::fchown(file.Get(), like->st_uid, like->st_gid) != 0)
    (void)::fchown(file.Get(), static_cast<uid_t>(-1), like->st_gid);
  bool done = (!mode || ::fchmod(file.Get(), *mode) == 0) && WriteAllBytes(file.Get(), bytes) &&
              ::fsync(file.Get()) == 0;
  done = ::close(file.Release()) == 0 && done;
  if (done) {
    if (const auto beforeRename = g_BeforeReplacingRename.load()) beforeRename(name);
    done = ::renameat(folder, fresh.c_str(), folder, name.c_str()) == 0;
  }
  if (!done) {
    const int error = errno;
    ::unlinkat(folder, fresh.c_str(), 0);
    errno = error;
    return FileReplaceResult::CannotWrite;
  }
  // The rename is on the disk once the folder is.
  ::fsync(folder);
  return FileReplaceResult::Replaced;
}

// The regular file `name` of the folder, `old` as it was looked at, written over in place: the
// bytes from its start, the rest cut away, synced. Its owner and mode stay. Not atomic: a crash
// between the write and the cut leaves the new bytes and the old ones behind them.
FileReplaceResult WriteInPlace(int folder, const std::string& name, std::string_view bytes,
                               const struct stat& old) {
  FileDescriptor file(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.IsOpen()) return FileReplaceResult::CannotCreate;
  struct stat now {};
  if (::fstat(file.Get(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != old.st_dev ||
      now.st_ino != old.st_ino) {
    errno = EAGAIN;  // another file took its place meanwhile
    return FileReplaceResult::CannotCreate;
  }
  bool done = WriteAllBytes(file.Get(), bytes) &&
              ::ftruncate(file.Get(), static_cast<off_t>(bytes.size())) == 0 && ::fsync(file.Get()) == 0;
  done = ::close(file.Release()) == 0 && done;
  return done ? FileReplaceResult::Replaced : FileReplaceResult::CannotWrite;
}

// The file a link names, in a folder where this account may not make a new file but which the
// account may write: written in place, as it was before saves became atomic, and said so.
FileReplaceResult ReplaceLinkedFile(int folder, const std::string& target, const std::string& name,
                                    std::string_view bytes, const struct stat& old) {
  const FileReplaceResult atomic = ReplaceEntry(folder, name, bytes, old.st_mode & 07777, &old);
  if (atomic != FileReplaceResult::CannotCreate || (errno != EACCES && errno != EPERM)) return atomic;
  const int refused = errno;
  const FileReplaceResult inPlace = WriteInPlace(folder, name, bytes, old);
  if (inPlace == FileReplaceResult::CannotCreate) {
    errno = refused;
    return atomic;
  }
  const int failure = errno;  // of a failed write, for the caller's message
  const std::string& program = g_ServerStrings[kServerName];
  DebugTrace((program.empty() ? "" : program + ": ") + target + " was written in place, not atomically: " +
             "no new file may be made in its folder (" + std::strerror(refused) + ")" +
             (inPlace == FileReplaceResult::Replaced ? "" : ", and the write failed"));
  errno = failure;
  return inPlace;
}

}  // namespace

FileReplaceResult ReplaceFileAt(int folder, const std::string& name, std::string_view bytes, unsigned mode) {
  return ReplaceEntry(folder, name, bytes, static_cast<mode_t>(mode), nullptr);
}

FileReplaceResult ReplaceFile(const std::string& path, std::string_view bytes) {
  // A symbolic link at the path is followed to the file it names, which is replaced in its own
  // folder, so that the link stays; as the kernel does, a chain longer than MAXSYMLINKS is a loop.
  constexpr int kMaxLinks = 40;
  std::string target = path;
  for (int links = 0;; ++links) {
    const std::size_t slash = target.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const FileDescriptor folder(::open(folderPath.c_str(), kFolderOpenFlags));
    if (!folder.IsOpen()) return FileReplaceResult::CannotCreate;
    struct stat old {};
    const bool exists = ::fstatat(folder.Get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(old.st_mode)) {
      if (links == kMaxLinks) {
        errno = ELOOP;
        return FileReplaceResult::CannotCreate;
      }
      std::string named(PATH_MAX, '\0');
      const ssize_t length = ::readlinkat(folder.Get(), name.c_str(), named.data(), named.size());
      if (length <= 0 || static_cast<std::size_t>(length) >= named.size()) {
        if (length > 0) errno = ENAMETOOLONG;
        return FileReplaceResult::CannotCreate;
      }
      named.resize(static_cast<std::size_t>(length));
      target = named[0] == '/' ? named : folderPath + "/" + named;
      continue;
    }
    if (exists && S_ISREG(old.st_mode) && links > 0)
      return ReplaceLinkedFile(folder.Get(), target, name, bytes, old);
    if (exists && S_ISREG(old.st_mode))
      return ReplaceEntry(folder.Get(), name, bytes, old.st_mode & 07777, &old);
    return ReplaceEntry(folder.Get(), name, bytes, std::nullopt, nullptr);
  }
}
