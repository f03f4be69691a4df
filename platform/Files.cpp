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

// Creates or empties the file and writes the bytes; with `ownerWrites` the owner may write it
// afterwards whatever mode it had. All on the open descriptor: the path is looked up once.
bool WriteWholeFile(const std::string& path, std::string_view bytes, bool ownerWrites) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) return false;
  bool written = true;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t count = ::write(file, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) done += static_cast<std::size_t>(count);
  }
  struct stat status {};
  if (ownerWrites && ::fstat(file, &status) == 0 && (status.st_mode & S_IWUSR) == 0)
    ::fchmod(file, (status.st_mode & 07777) | S_IWUSR);
  return ::close(file) == 0 && written;
}

}  // namespace

bool WriteFileBytes(const std::string& path, std::string_view bytes) {
  return WriteWholeFile(path, bytes, false);
}

bool WriteBufferToFile(const std::string& path, const void* data, std::size_t size) {
  return WriteWholeFile(path, std::string_view(static_cast<const char*>(data), size), true);
}
