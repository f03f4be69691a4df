// systemd's notify socket, played by a test: a unix datagram socket whose path goes into the child's
// NOTIFY_SOCKET, read one notification at a time. While it is not read, a service that sends more
// notifications than the kernel queues (net.unix.max_dgram_qlen) waits in its send, as it would for
// a systemd that does not read: a test that reads one progress message and then stops the service
// knows that it is at most that many steps further on.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

class FakeNotifySocket {
 public:
  explicit FakeNotifySocket(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    ::unlink(path_.c_str());
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FakeNotifySocket() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  FakeNotifySocket(const FakeNotifySocket&) = delete;
  FakeNotifySocket& operator=(const FakeNotifySocket&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // The next notification, waiting for it up to `seconds` (a guard against a hang, not a measure;
  // 0: only one already queued); false when none came.
  bool Next(std::string& notification, int seconds = 120) const {
    timeval timeout{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, seconds == 0 ? MSG_DONTWAIT : 0);
    if (n < 0) return false;
    notification.assign(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // Every notification already queued.
  std::string Queued() const {
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;)
      all.append(buffer, static_cast<std::size_t>(n)) += "\n";
    return all;
  }

  // How many notifications the kernel queues before a sender waits.
  static int QueueLength() {
    int length = 10;
    std::ifstream("/proc/sys/net/unix/max_dgram_qlen") >> length;
    return length;
  }

 private:
  std::string path_;
  int fd_ = -1;
};
