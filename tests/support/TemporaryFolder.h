// A fresh folder that lives as long as its owner: made under mkdtemp, removed with all it holds in the
// destructor, so that no test leaves files behind or finds another test's.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

class TemporaryFolder {
 public:
  // A folder named `prefix` and six random characters under `parent`; throws when it cannot be made.
  explicit TemporaryFolder(const std::string& prefix = "reraz-test",
                           const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  // Only the process that made the folder removes it: a forked child that ends normally leaves it.
  ~TemporaryFolder() {
    if (::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  // The folder, without a closing slash.
  const std::string& Path() const { return path_; }
  // A name inside the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // In memory where there is a tmpfs, for tests that commit thousands of times and would otherwise wait
  // for the disk.
  static std::filesystem::path InMemory() {
    return ::access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
  }

 private:
  std::string path_;
  pid_t owner_ = ::getpid();
};
