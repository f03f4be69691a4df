// Loopback ports for tests and benchmarks, chosen by the system and held, so that parallel runs never clash.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// A listening socket on a loopback port of the system's choice; the port is returned through `port`.
inline int ListenOnLoopback(int& port, int backlog = 5) {
  const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listening, backlog);
  ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listening;
}

// A port for a server that binds it itself (ours, dcmtk's, a Python peer's), and that nobody listens
// on yet. The port stays this process's until it ends: a socket bound to it with SO_REUSEADDR, which
// never listens, is kept open. A server that sets SO_REUSEADDR as well may still bind and listen
// there, while the system gives the port to no other bind to port 0 and to no outgoing connection,
// so that a test running beside this one cannot take it between the choice and the server's bind.
inline int FreeLoopbackPort() {
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  if (::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(held);
    return 0;
  }
  return ntohs(address.sin_port);  // `held` is never closed
}

// A socket connected to a loopback port, or -1 when nobody listens there. `from`: the loopback
// address it comes from (any of 127.0.0.0/8), as a peer of another address would.
inline int ConnectToLoopback(int port, const char* from = nullptr) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(socket);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

// Whether something listens on the loopback port; the probe connection is closed at once.
inline bool LoopbackPortAnswers(int port) {
  const int socket = ConnectToLoopback(port);
  if (socket < 0) return false;
  ::close(socket);
  return true;
}
