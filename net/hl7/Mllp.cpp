#include "net/hl7/Mllp.h"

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
