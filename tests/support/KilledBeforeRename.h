// A save run in a child process that SIGKILL ends at the fault point of platform/Files.h, between
// the sync of the new file and its rename over the old one: where a crash of a saving program falls.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/Files.h"

// True when the child that ran `save` was killed there, before `save` could return.
template <typename Save>
bool KilledBeforeRename(Save save) {
  const pid_t child = ::fork();
  if (child == 0) {
    g_BeforeReplacingRename = [](const std::string&) { ::raise(SIGKILL); };
    save();
    ::_exit(0);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
         WTERMSIG(status) == SIGKILL;
}
