#include "net/hl7/HL7ConnectionThread.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dicom/CharacterSets.h"
#include "net/ServerRuntime.h"
#include "net/Socket.h"
#include "net/hl7/HL7MessageFile.h"
#include "net/hl7/HL7OrderIntake.h"
#include "net/hl7/Mllp.h"
#include "worklist/HL7Message.h"

std::atomic<int> g_HL7ConnectionTimeoutMs{5000};

namespace {

constexpr std::size_t kReceiveChunk = 16384;

bool MoreBytesReadable(int socket) {
  pollfd readable{socket, POLLIN, 0};
  return ::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN) != 0;
}

// One message: everything up to its end block, the peer's close or the receive time-out. A message
// that outgrows the limit is discarded whole.
std::string ReceiveMessage(int socket) {
  std::string message;
  std::vector<char> chunk(kReceiveChunk);
  for (;;) {
    const ssize_t received = ::recv(socket, chunk.data(), chunk.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) break;
    if (message.size() + static_cast<std::size_t>(received) > kMaxHL7MessageSize) return std::string();
    message.append(chunk.data(), static_cast<std::size_t>(received));
    // A lone 0x1C may still have its 0x0D behind it.
    if (MllpEndsWithEndBlock(message) &&
        (message.back() == kMllpCarriageReturn || !MoreBytesReadable(socket)))
      break;
  }
  return message;
}

bool AcknowledgementWanted(const HL7Message& message) {
  if (g_AlwaysAcknowledge.load()) return true;
  constexpr std::size_t kAcceptAcknowledgementType = 15;  // MSH-16
  return message.msh.size() > kAcceptAcknowledgementType &&
         (message.msh[kAcceptAcknowledgementType] == "AL" || message.msh[kAcceptAcknowledgementType] == "SU");
}

std::string WithApplicationError(std::string acknowledgement) {
  static const std::string accept = "MSA|AA|";
  static const std::string error = "MSA|AE|";
  for (std::size_t at = acknowledgement.find(accept); at != std::string::npos;
       at = acknowledgement.find(accept, at + error.size())) {
    acknowledgement.replace(at, accept.size(), error);
  }
  return acknowledgement;
}

void ServeMessage(int socket) {
  const std::string received = ReceiveMessage(socket);
  if (received.size() > 1) WriteHL7MessageFile(received);

  std::string payload;
  if (!MllpUnframe(received, payload)) return;
  std::string text = ConvertMessageFromCharset(payload, DefaultCharset());
  const std::size_t header = text.find("MSH");
  if (header != std::string::npos) text.erase(0, header);
  if (text.empty()) return;

  const HL7Message message(text);
  WorklistItem item = message.item;
  const bool acknowledge = AcknowledgementWanted(message);
  if (item.IsEmpty()) return;

  const bool applied = ApplyHL7Order(message.GetOrderControl(), item);
  if (!acknowledge || message.ack.empty()) return;
  const std::string reply = MllpFrame(
      ConvertMessageToCharset(applied ? message.ack : WithApplicationError(message.ack), DefaultCharset()));
  SendAll(socket, reply.data(), reply.size());
}

}  // namespace

void HL7ConnectionThread(ConnectionRecord* connection) {
  const int timeout = g_HL7ConnectionTimeoutMs.load();
  SetSocketTimeouts(connection->socket, timeout, timeout);
  ServeMessage(connection->socket);
  ::shutdown(connection->socket, SHUT_RDWR);
  ::close(connection->socket);
  delete connection;
}
