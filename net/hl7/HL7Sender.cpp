#include "net/hl7/HL7Sender.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "net/Connection.h"
#include "net/Socket.h"
#include "net/hl7/HL7MessageFile.h"

std::atomic<int> g_HL7SendReceiveTimeoutMs{5000};
std::atomic<int> g_HL7SendTimeoutMs{10000};

namespace {

constexpr std::size_t kAnswerLimit = 8192;

bool KeptInReply(unsigned char byte) {
  return byte == '\r' || byte == '\n' || (byte >= 0x21 && byte <= 0x7F);
}

// Sends the message and takes what one receive returns of the answer.
bool Exchange(Connection& link, const char* data, int length, std::string& reply) {
  const bool sent = length > 0 && link.SendAll(data, static_cast<std::size_t>(length));
  std::vector<char> answer(kAnswerLimit);
  const ssize_t received = link.Receive(answer.data(), answer.size());
  if (received > 0) {
    for (ssize_t i = 0; i < received; ++i) {
      if (KeptInReply(static_cast<unsigned char>(answer[i]))) reply += answer[i];
    }
    WriteHL7MessageFile(std::string_view(answer.data(), static_cast<std::size_t>(received)));
  }
  return sent;
}

}  // namespace

bool SendHL7Message(const std::string& host, int port, const char* data, int length, std::string& reply,
                    TlsContext* tls) {
  if (host.empty()) return false;
  in_addr address{};
  if (!ResolveIPv4(host, address)) return false;
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  bool sent = false;
  // The caller (a window thread) waits no longer for the connection than for the send.
  if (ConnectWithin(socket, address, static_cast<std::uint16_t>(port), g_HL7SendTimeoutMs.load())) {
    SetSocketTimeouts(socket, g_HL7SendReceiveTimeoutMs.load(), g_HL7SendTimeoutMs.load());
    SetNoDelay(socket);
    Connection link(socket);
    std::string error;
    if (tls == nullptr || link.ConnectTls(*tls, host, g_HL7SendTimeoutMs.load(), error))
      sent = Exchange(link, data, length, reply);
    link.EndTls();
  }
  ::close(socket);
  return sent;
}
