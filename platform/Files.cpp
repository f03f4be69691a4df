#include "platform/Files.h"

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

bool WriteBufferToFile(const std::string& path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  if (file == nullptr) return false;
  const std::size_t written = size == 0 ? 0 : std::fwrite(data, 1, size, file);
  // Buffered bytes may only fail to reach the disk when the file is closed.
  const bool closed = std::fclose(file) == 0;
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) ::chmod(path.c_str(), (status.st_mode & 07777) | S_IWUSR);
  return written == size && closed;
}
