/*
 * These functions carry a connection from a host name to sent bytes, each working on a descriptor
 * or address its caller passes in. An address from ResolveIPv4 can go straight into ConnectWithin,
 * which makes the socket non-blocking for the attempt so that poll, not the kernel, decides how
 * long to wait. SendAll then relies on the socket's blocking mode and on the send time-out, which
 * SetSocketTimeouts can set.
 */
#include "net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

bool ResolveIPv4(const std::string& host, in_addr& address) {
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
  // Reached only when the text is no dotted address, so a literal address needs no resolver call.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

bool ConnectWithin(int socket, const in_addr& address, std::uint16_t port, int timeoutMs,
                   const std::atomic<bool>* stop) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr = address;
  peer.sin_port = htons(port);
  const int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  const auto stopped = [stop] { return stop != nullptr && stop->load(); };
  if (stopped()) return false;
  int result = ::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  // EINPROGRESS means the handshake has begun; any other failure leaves connect's own errno for
  // the caller.
  if (result != 0 && errno == EINPROGRESS) {
    // In short waits, so that a stop that came before the socket could be shut down still ends it.
    constexpr int kStopCheckMs = 100;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd waiting{socket, POLLOUT, 0};
    int ready = 0;
    while (ready == 0 && !stopped()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      if (left <= 0) break;
      // With 250 ms left the waits are 100, 100 and 50 ms, so the last one does not overrun the
      // deadline.
      ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, kStopCheckMs)));
      // A signal counts as an empty wait; the loop checks the deadline and the stop again.
      if (ready < 0 && errno == EINTR) ready = 0;
    }
    int error = 0;
    socklen_t size = sizeof error;
    // A refused connection also makes the socket writable, so only SO_ERROR tells success from
    // failure.
    result = ready == 1 && !stopped() && ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                     error == 0
                 ? 0
                 : -1;
    // Why it failed, for the caller to tell: the handshake's own error, the time that ran out, or the stop.
    if (result != 0) errno = error != 0 ? error : stopped() ? EINTR : ETIMEDOUT;
  }
  return result == 0 && ::fcntl(socket, F_SETFL, flags) == 0;
}

namespace {

void SetSocketTimeout(int socket, int option, int milliseconds) {
  timeval timeout{};
  // 2500 ms becomes 2 s and 500000 us, as tv_usec must stay below a million.
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_usec = (milliseconds % 1000) * 1000;
  ::setsockopt(socket, SOL_SOCKET, option, &timeout, sizeof timeout);
}

}  // namespace

void SetSocketTimeouts(int socket, int receiveMs, int sendMs) {
  SetSocketTimeout(socket, SO_RCVTIMEO, receiveMs);
  SetSocketTimeout(socket, SO_SNDTIMEO, sendMs);
}

void SetNoDelay(int socket) {
  const int noDelay = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

bool SendAll(int socket, const void* data, std::size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t sent = ::send(socket, bytes, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A send time-out ends here too, and part of the data may already have gone out.
    if (sent <= 0) return false;
    bytes += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}
