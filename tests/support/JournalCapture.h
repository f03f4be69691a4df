// Standard error, where the journal's lines go, into a file of its own while this lives, so that a
// test can wait for a line to appear rather than for a time.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/ServerHarness.h"
#include "tests/support/TemporaryFolder.h"

class JournalCapture {
 public:
  JournalCapture() : path_(folder_.Path() + "/journal.txt") {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~JournalCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  JournalCapture(const JournalCapture&) = delete;
  JournalCapture& operator=(const JournalCapture&) = delete;

  std::string Text() const { return harness::ReadFile(path_); }
  // Whether a line holding `words` appears within 20 s.
  bool Says(const std::string& words) const {
    return harness::WaitUntil([&] { return Text().find(words) != std::string::npos; });
  }

 private:
  const TemporaryFolder folder_{"reraz-journal"};
  const std::string path_;
  int saved_ = -1;
};
