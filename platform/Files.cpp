#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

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

bool IsFolder(const std::string& path, struct stat& status) {
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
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

bool MakePrivateFolder(const std::string& path) {
  if (path.empty()) return false;
  // mkdir's mode passes through the umask, which can only take rights away from 0700.
  if (::mkdir(path.c_str(), kPrivateFolderMode) == 0) return true;
  struct stat status {};
  if (!IsFolder(path, status)) return false;
  // A folder of an earlier run, made under the umask: its logs are closed to others from now on.
  if (status.st_uid == ::geteuid() && (status.st_mode & 077) != 0)
    ::chmod(path.c_str(), status.st_mode & 07700);
  return true;
}

bool MakePrivateFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat status {};
  if (IsFolder(folder, status)) return true;
  // Each missing level from the top down: a parent made for the data is as private as the data.
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    const std::string level = folder.substr(0, slash);
    if (!IsFolder(level, status) && ::mkdir(level.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
      return false;
  }
  return (::mkdir(folder.c_str(), kPrivateFolderMode) == 0 || errno == EEXIST) && IsFolder(folder, status);
}
