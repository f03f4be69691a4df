#include "net/hl7/HL7Sender.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "net/hl7/HL7MessageFile.h"
#include "net/hl7/Mllp.h"

std::atomic<int> g_HL7SendReceiveTimeoutMs{5000};
std::atomic<int> g_HL7SendTimeoutMs{10000};

namespace {

constexpr std::size_t kAnswerLimit = 8192;

// The peer's IPv4 address: the host read as a dotted address, else the first address of its name.
bool ResolveHost(const std::string& host, in_addr& address) {
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

bool KeptInReply(unsigned char byte) {
  return byte == '\r' || byte == '\n' || (byte >= 0x21 && byte <= 0x7F);
}

// Sends the message and takes what one receive returns of the answer.
bool Exchange(int socket, const char* data, int length, std::string& reply) {
  const bool sent = length > 0 && SendAll(socket, data, static_cast<std::size_t>(length));
  std::vector<char> answer(kAnswerLimit);
  ssize_t received = 0;
  do {
    received = ::recv(socket, answer.data(), answer.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received > 0) {
    for (ssize_t i = 0; i < received; ++i) {
      if (KeptInReply(static_cast<unsigned char>(answer[i]))) reply += answer[i];
    }
    WriteHL7MessageFile(std::string_view(answer.data(), static_cast<std::size_t>(received)));
  }
  return sent;
}

}  // namespace

bool SendHL7Message(const std::string& host, int port, const char* data, int length, std::string& reply) {
  if (host.empty()) return false;
  in_addr address{};
  if (!ResolveHost(host, address)) return false;
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr = address;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  bool sent = false;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    SetSocketTimeouts(socket, g_HL7SendReceiveTimeoutMs.load(), g_HL7SendTimeoutMs.load());
    const int noDelay = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    sent = Exchange(socket, data, length, reply);
  }
  ::close(socket);
  return sent;
}
