// A check of what a user who is not root meets (a folder it may not enter): run as it stands for
// such a user, and for root in a child process that first becomes nobody (65534), since root
// enters every folder.
#pragma once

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
