// A check of what a user who is not root meets (a folder it may not enter): run as it stands for
// such a user, and for root in a child process that first becomes nobody (65534), since root
// enters every folder; or on the test's own thread, its file access as nobody's for a scope.
#pragma once

#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

inline bool HoldsForAnotherUser(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) _exit(::setgid(65534) == 0 && ::setuid(65534) == 0 && check() ? 0 : 1);
  int status = -1;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// For its scope, the file access of the thread that made it is checked as nobody's (65534) when the
// process is root, as Linux checks that of a user who is not root: a folder's mode refuses it (the
// file capabilities go with the filesystem ids). Only this thread's filesystem ids change, so the
// process's other threads (a server in the test process) go on as root; for a user who is not root
// nothing changes.
class FileAccessOfAnotherUser {
 public:
  FileAccessOfAnotherUser() : root_(::geteuid() == 0) {
    if (!root_) return;
    ::setfsgid(65534);
    ::setfsuid(65534);
  }
  ~FileAccessOfAnotherUser() {
    if (!root_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  FileAccessOfAnotherUser(const FileAccessOfAnotherUser&) = delete;
  FileAccessOfAnotherUser& operator=(const FileAccessOfAnotherUser&) = delete;

 private:
  const bool root_;
};
