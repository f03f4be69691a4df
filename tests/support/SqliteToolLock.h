// The sqlite3 tool in a process of its own holding a database in BEGIN EXCLUSIVE, as a person or
// another program may hold a site's file: on a rollback-journal file no other connection reads or
// writes it until the transaction ends. The lock is held once the constructor returns (the tool
// has answered a statement inside the transaction); Release ends it, as does the destructor. With
// "BEGIN IMMEDIATE" the tool holds the writer's lock alone: others still read.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class SqliteToolLock {
 public:
  explicit SqliteToolLock(const std::string& database, const std::string& beginning = "BEGIN EXCLUSIVE") {
    int toTool[2], fromTool[2];
    if (::pipe(toTool) != 0 || ::pipe(fromTool) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toTool[0], 0);
      ::dup2(fromTool[1], 1);
      ::close(toTool[1]);
      ::close(fromTool[0]);
      ::execlp("sqlite3", "sqlite3", database.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(toTool[0]);
    ::close(fromTool[1]);
    input_ = toTool[1];
    const std::string begin = beginning + ";\nSELECT 'held';\n";
    if (::write(input_, begin.data(), begin.size()) != static_cast<ssize_t>(begin.size())) return;
    std::string answer;
    char c = 0;
    while (answer.find("held\n") == std::string::npos && ::read(fromTool[0], &c, 1) == 1) answer += c;
    ::close(fromTool[0]);
    held_ = answer.find("held\n") != std::string::npos;
  }
  ~SqliteToolLock() { Release(); }
  SqliteToolLock(const SqliteToolLock&) = delete;
  SqliteToolLock& operator=(const SqliteToolLock&) = delete;

  bool Held() const { return held_; }

  // Rolls the transaction back and waits for the tool's end.
  void Release() {
    if (input_ >= 0) {
      const std::string end = "ROLLBACK;\n.quit\n";
      [[maybe_unused]] const ssize_t written = ::write(input_, end.data(), end.size());
      ::close(input_);
      input_ = -1;
    }
    if (pid_ > 0) {
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    held_ = false;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool held_ = false;
};
