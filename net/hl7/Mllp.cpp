#include "net/hl7/Mllp.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

std::string MllpFrame(std::string_view payload) {
  std::string framed;
  framed.reserve(payload.size() + 3);
  framed += kMllpStartByte;
  framed += payload;
  framed += kMllpEndByte;
  framed += kMllpCarriageReturn;
  return framed;
}

bool MllpEndsWithEndBlock(std::string_view received) {
  if (received.empty()) return false;
  if (received.back() == kMllpEndByte) return true;
  return received.size() >= 2 && received.back() == kMllpCarriageReturn &&
         received[received.size() - 2] == kMllpEndByte;
}

bool MllpUnframe(std::string_view received, std::string& payload) {
  const std::size_t size = received.size();
  const bool endsWithBlock =
      size >= 3 && received[size - 2] == kMllpEndByte && received[size - 1] == kMllpCarriageReturn;
  const bool endsWithEndByte = size >= 2 && received[size - 1] == kMllpEndByte;
  if (!endsWithBlock && !endsWithEndByte) return false;
  std::string_view message = received.substr(0, received.find(kMllpEndByte));
  if (!message.empty() && message.front() == kMllpStartByte) message.remove_prefix(1);
  payload.assign(message);
  return true;
}

bool SendAll(int socket, const void* data, std::size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t sent = ::send(socket, bytes, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

namespace {

void SetSocketTimeout(int socket, int option, int milliseconds) {
  timeval timeout{};
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_usec = (milliseconds % 1000) * 1000;
  ::setsockopt(socket, SOL_SOCKET, option, &timeout, sizeof timeout);
}

}  // namespace

void SetSocketTimeouts(int socket, int receiveMs, int sendMs) {
  SetSocketTimeout(socket, SO_RCVTIMEO, receiveMs);
  SetSocketTimeout(socket, SO_SNDTIMEO, sendMs);
}
