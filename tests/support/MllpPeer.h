// An HL7 sender that keeps its connection, as interface engines do: it sends bytes as it is told
// and reads the framed answers one at a time.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "net/Socket.h"
#include "tests/support/LoopbackPorts.h"

class MllpPeer {
 public:
  // Connects to the loopback port; every later wait for the server lasts at most `waitMs`.
  explicit MllpPeer(int port, int waitMs = 10000) : socket_(ConnectToLoopback(port)) {
    if (socket_ < 0) return;
    timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    SetNoDelay(socket_);
  }
  ~MllpPeer() {
    if (socket_ >= 0) ::close(socket_);
  }
  MllpPeer(const MllpPeer&) = delete;
  MllpPeer& operator=(const MllpPeer&) = delete;

  bool Connected() const { return socket_ >= 0; }
  // The socket, for a wait on it (poll); read and written through this class only.
  int Descriptor() const { return socket_; }
  bool Send(const std::string& bytes) { return SendAll(socket_, bytes.data(), bytes.size()); }
  // No more bytes from this side; the server sees the close.
  void CloseSending() { ::shutdown(socket_, SHUT_WR); }

  // The next answer, its start byte to its end block; "" when the connection closed, failed or
  // stayed quiet first.
  std::string Answer() {
    for (;;) {
      const std::size_t end = buffer_.find("\x1c\x0d");
      if (end != std::string::npos) {
        std::string answer = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 2);
        return answer;
      }
      if (!Read()) return std::string();
    }
  }

  // Every byte the server sends until it closes the connection (or the wait runs out).
  std::string UntilClosed() {
    while (Read()) {
    }
    std::string rest;
    rest.swap(buffer_);
    return rest;
  }
  // Whether the server closes the connection without sending anything more.
  bool ClosedByServer() { return UntilClosed().empty() && closed_; }

 private:
  // False when the connection closed, failed or stayed quiet for the wait.
  bool Read() {
    char chunk[4096];
    ssize_t received;
    do {
      received = ::recv(socket_, chunk, sizeof chunk, 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) {
      closed_ = received == 0;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(received));
    return true;
  }

  const int socket_;
  std::string buffer_;
  bool closed_ = false;
};
