// A local account of a test's own, playing another user: made with useradd (no home, no log-in) and
// removed with userdel when the test ends. Only root can make one; a test asks Made() and skips
// otherwise. The name carries the process id, so tests that run at once never share an account.
#pragma once

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class TestAccount {
 public:
  // `prefix`: a few letters naming the tests that use it (names are at most 32 characters).
  explicit TestAccount(const std::string& prefix) : name_(prefix + std::to_string(::getpid())) {
    if (::geteuid() != 0) return;
    const std::string command =
        "useradd --no-create-home --shell /usr/sbin/nologin --user-group " + name_ + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    const passwd* entry = ::getpwnam(name_.c_str());
    if (entry == nullptr) return;
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    made_ = true;
  }
  ~TestAccount() {
    if (made_) std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
  }
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;

  bool Made() const { return made_; }
  // Why a test that needs the account cannot run.
  static const char* WhyNotMade() { return "needs root, to make an account of its own (useradd)"; }
  const std::string& Name() const { return name_; }
  uid_t Uid() const { return uid_; }
  gid_t Gid() const { return gid_; }

 private:
  std::string name_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};
