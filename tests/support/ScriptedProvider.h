// The scripted worklist and verification provider (tests/interop/requester_peer.py) that the client
// tests of the interop and manager folders drive. Each user defines RERAZ_INTEROP_DIR and
// DEBIAN_PYTHON3.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"

// The scripted provider of requester_peer.py on a listening socket the test makes before it starts,
// so that the client's connection waits for it however long python takes to start. It takes one
// association and prints, a line each, what it received and sent: what the client did, read from
// the peer's side.
class ScriptedProvider {
 public:
  ScriptedProvider(const std::string& output, const std::vector<std::string>& script) : output_(output) {
    int listeningPort = 0;
    const int listener = ListenOnLoopback(listeningPort, 1);
    port = static_cast<std::uint16_t>(listeningPort);
    std::vector<std::string> command = {DEBIAN_PYTHON3, RERAZ_INTEROP_DIR "/requester_peer.py",
                                        std::to_string(listener)};
    command.insert(command.end(), script.begin(), script.end());
    pid_ = SpawnProgram(command, output_, PeerErrors::Shown);
    close(listener);  // the peer holds it now
  }
  ~ScriptedProvider() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Whether the peer has started and takes the connection now: a client of a short time-out (the
  // verification's) waits for this first, the time python takes to start being no silence of the
  // peer's.
  bool Ready() const {
    std::ifstream file(output_);
    std::string first;
    return std::getline(file, first) && first == "ready";
  }
  // Waits for the peer to end (it does once the client has closed the connection); the lines it
  // said after "ready".
  std::vector<std::string> Lines() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::ifstream file(output_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
      if (!(lines.empty() && line == "ready")) lines.push_back(line);
    return lines;
  }

  std::uint16_t port = 0;

 private:
  std::string output_;
  pid_t pid_ = -1;
};
