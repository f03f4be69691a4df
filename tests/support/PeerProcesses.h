// What the peer tests share: running a peer's command line, and starting a peer program with its output
// where the test wants it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

// Runs a shell command line; its standard output, and its exit status through `exitCode` (-1 when it did
// not exit).
inline std::string RunCommand(const std::string& command, int* exitCode = nullptr) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (exitCode != nullptr) *exitCode = -1;
    return output;
  }
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

// Runs a shell command line; its standard output, with "exit N" appended when it fails.
inline std::string RunPeerCommand(const std::string& command) {
  int exitCode = 0;
  std::string output = RunCommand(command, &exitCode);
  if (exitCode != 0) output += "exit " + std::to_string(exitCode);
  return output;
}

// Where a started program's standard error goes.
enum class PeerErrors {
  Discarded,
  Shown,     // the test's own, so that it stands in the test's log
  InOutput,  // with the standard output
};

// Starts a program found on PATH with its standard output in the file `output` (made anew; "" keeps the
// test's own); -1 when it cannot be started.
inline pid_t SpawnProgram(const std::vector<std::string>& arguments, const std::string& output = "/dev/null",
                          PeerErrors errors = PeerErrors::Discarded) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty())
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errors == PeerErrors::Discarded)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (errors == PeerErrors::InOutput) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Starts a program found on PATH with its output discarded; -1 when it cannot be started.
inline pid_t SpawnQuietly(const std::vector<std::string>& arguments) { return SpawnProgram(arguments); }

// Runs a program to its end (see SpawnProgram); its exit status, or -1 when it did not start or exit.
inline int RunProgram(const std::vector<std::string>& arguments, const std::string& output = "/dev/null",
                      PeerErrors errors = PeerErrors::Discarded) {
  const pid_t pid = SpawnProgram(arguments, output, errors);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
