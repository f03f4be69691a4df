#include "net/hl7/Mllp.h"

#include <algorithm>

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

namespace {

constexpr std::string_view kMessageHeader = "MSH";
// What may stand where a frame begins without beginning one: an end byte, a CR or an LF.
constexpr std::string_view kBytesOutsideAFrame("\x1c\x0d\x0a", 3);

// How many of the last bytes held may be the first bytes of a header still arriving.
std::size_t HeaderBeginningAtEnd(std::string_view received) {
  for (std::size_t length = kMessageHeader.size() - 1; length > 0; --length) {
    if (received.ends_with(kMessageHeader.substr(0, length))) return length;
  }
  return 0;
}

}  // namespace

MllpFrameScan MllpScanFrame(std::string_view received, bool behindEndBlock, std::size_t scanned) {
  MllpFrameScan scan;
  if (!behindEndBlock && scanned == 0) {
    // An end byte or a line end before the first frame ends no message: no frame has begun.
    scan.between = received.find_first_not_of(kBytesOutsideAFrame);
    if (scan.between == std::string_view::npos) {
      scan.between = received.size();
      return scan;
    }
  } else if (behindEndBlock) {
    // A sender that leaves the start byte out begins its next message with the header itself.
    scan.between = std::min(received.find(kMllpStartByte), received.find(kMessageHeader));
    if (scan.between == std::string_view::npos) {
      scan.between = received.size() - HeaderBeginningAtEnd(received);
      return scan;
    }
    scanned = 0;
  }
  const std::size_t end = received.find(kMllpEndByte, scan.between + scanned);
  if (end == std::string_view::npos) return scan;
  if (end + 1 == received.size()) {
    scan.end = MllpFrameScan::End::EndByteLast;
    scan.frameEnd = received.size();
    return scan;
  }
  scan.end = MllpFrameScan::End::Ended;
  scan.frameEnd = end + 1 + (received[end + 1] == kMllpCarriageReturn ? 1 : 0);
  return scan;
}

std::size_t MllpMessageLength(std::string_view frame) {
  std::size_t end = frame.size();
  if (end > 0 && frame.back() != kMllpEndByte) --end;  // the CR behind the end byte
  if (end > 0) --end;                                  // the end byte
  return end - (end > 0 && frame.front() == kMllpStartByte ? 1 : 0);
}

std::size_t MllpMessageLengthSoFar(std::string_view frame) {
  return frame.size() - (!frame.empty() && frame.front() == kMllpStartByte ? 1 : 0);
}

bool MllpUnframe(std::string_view received, std::string& payload) {
  std::string_view view;
  if (!MllpUnframe(received, view)) return false;
  payload.assign(view);
  return true;
}

bool MllpUnframe(std::string_view received, std::string_view& payload) {
  const std::size_t size = received.size();
  const bool endsWithBlock =
      size >= 3 && received[size - 2] == kMllpEndByte && received[size - 1] == kMllpCarriageReturn;
  const bool endsWithEndByte = size >= 2 && received[size - 1] == kMllpEndByte;
  if (!endsWithBlock && !endsWithEndByte) return false;
  std::string_view message = received.substr(0, received.find(kMllpEndByte));
  const std::size_t start = message.rfind(kMllpStartByte);
  if (start != std::string_view::npos) message.remove_prefix(start + 1);
  payload = message;
  return true;
}
