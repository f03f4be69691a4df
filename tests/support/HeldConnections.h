// Connections a test holds open against the real listeners, each doing what the connection table
// tells apart: in its set-up, idle between requests or messages, or busy in the middle of one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "net/ConnectionAdmission.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/ServerHarness.h"

namespace held {

inline in_addr Address(const char* dotted) {
  in_addr address{};
  ::inet_pton(AF_INET, dotted, &address);
  return address;
}

// Whether the server closed the connection, after whatever it sent before (an A-ABORT, an
// answer), waiting for it at most `milliseconds`.
inline bool ClosedByServer(int socket, int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd closing{socket, POLLIN | POLLRDHUP, 0};
    if (::poll(&closing, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0) return false;
    char bytes[4096];
    const ssize_t received = ::recv(socket, bytes, sizeof bytes, MSG_DONTWAIT);
    if (received <= 0) return received == 0 || errno != EAGAIN;
  }
}

// Sockets closed when it goes.
class Sockets {
 public:
  Sockets() = default;
  Sockets(const Sockets&) = delete;
  Sockets& operator=(const Sockets&) = delete;
  ~Sockets() {
    for (const int socket : open) ::close(socket);
  }
  int Connect(int port, const char* from) {
    const int socket = ConnectToLoopback(port, from);
    if (socket >= 0) open.push_back(socket);
    return socket;
  }
  std::vector<int> open;
};

enum class Doing {
  SetUp,  // connected, nothing sent
  Idle,   // associated, between requests
  Busy,   // associated, in the middle of a request (half of a C-ECHO-RQ sent)
};

// Holds a DICOM connection from `from` doing `doing`; returns once the server has seen it so, so
// that the order of the calls is the order in which they began doing it.
inline void Hold(Sockets& held, int port, const char* from, Doing doing) {
  const int setUp = ConnectionAdmission::InSetUp();
  const int idle = ConnectionAdmission::IdleNow();
  const int open = ConnectionAdmission::Open();
  const int socket = held.Connect(port, from);
  ASSERT_GE(socket, 0);
  ASSERT_TRUE(harness::WaitUntil([&] {
    return ConnectionAdmission::Open() == open + 1 && ConnectionAdmission::InSetUp() == setUp + 1;
  })) << ConnectionAdmission::Open()
      << " open, " << open << " before; " << ConnectionAdmission::InSetUp() << " in set-up, " << setUp
      << " before";
  if (doing == Doing::SetUp) return;
  ASSERT_TRUE(harness::Associate(socket, harness::kVerification));
  ASSERT_TRUE(harness::WaitUntil([&] { return ConnectionAdmission::IdleNow() == idle + 1; })) << "idle";
  if (doing == Doing::Busy) {
    harness::Bytes echo = harness::PData(
        {harness::Pdv(1, 0x03, harness::CommandSet(0x0030, 1, harness::kVerification, false))});
    echo.resize(echo.size() / 2);
    harness::SendBytes(socket, echo);
    ASSERT_TRUE(harness::WaitUntil([&] { return ConnectionAdmission::IdleNow() == idle; })) << "busy";
  }
}

// Holds a kept HL7 connection from `from` past its set-up (it has sent a whole, empty frame), quiet
// between messages once the server has seen it so.
inline void HoldKeptHL7(Sockets& held, int port, const char* from) {
  const int idle = ConnectionAdmission::IdleNow();
  const int socket = held.Connect(port, from);
  ASSERT_GE(socket, 0);
  ASSERT_EQ(::send(socket, "\x0b\x1c\x0d", 3, MSG_NOSIGNAL), 3);
  ASSERT_TRUE(harness::WaitUntil([&] { return ConnectionAdmission::IdleNow() == idle + 1; })) << "quiet";
}

}  // namespace held
