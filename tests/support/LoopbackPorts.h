// Loopback ports for tests and benchmarks, chosen by the system so that parallel runs never clash.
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

// A port that was free a moment ago (for a server that binds it itself), and that nobody listens on.
inline int FreeLoopbackPort() {
  int port = 0;
  ::close(ListenOnLoopback(port));
  return port;
}

// A socket connected to a loopback port, or -1 when nobody listens there.
inline int ConnectToLoopback(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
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
