// The POSIX locks a process holds on a file, as the kernel lists them in /proc/locks: how a test sees
// that SQLite's locks are still where SQLite put them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

// How many POSIX lock ranges the process `pid` holds on the file at `path` now; 0 also when the file
// is missing. A line reads "1: POSIX  ADVISORY  READ 9333 fe:00:10953373 128 128".
inline int PosixLocksHeld(pid_t pid, const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  const std::string inode = ":" + std::to_string(status.st_ino);
  std::ifstream locks("/proc/locks");
  int held = 0;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, owner, file;
    fields >> number >> kind;
    if (kind == "->") fields >> kind;  // a waiter, listed under the lock it waits for
    fields >> advisory >> access >> owner >> file;
    if (kind != "POSIX" || owner != std::to_string(pid)) continue;
    if (file.size() > inode.size() && file.compare(file.size() - inode.size(), inode.size(), inode) == 0)
      ++held;
  }
  return held;
}
