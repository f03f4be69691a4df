#include "net/hl7/HL7Sender.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "net/Connection.h"
#include "net/Socket.h"
#include "net/hl7/HL7MessageFile.h"
#include "net/hl7/Mllp.h"
#include "platform/Text.h"

std::atomic<int> g_HL7SendReceiveTimeoutMs{5000};
std::atomic<int> g_HL7SendTimeoutMs{10000};

namespace {

constexpr std::size_t kReceivePiece = 64 * 1024;
const std::string_view kEndBlock("\x1c\x0d", 2);

bool KeptInReply(unsigned char byte) {
  return byte == '\r' || byte == '\n' || (byte >= 0x21 && byte <= 0x7F);
}

// The answer's bytes up to its end block and CR, within the receive time-out as a whole: an answer
// that comes in several pieces is read whole, one that trickles cannot hold the sender longer, and
// one that never ends is read no further than the limit (and one byte past it, to tell it so).
// `timedOut` says whether the wait ended with nothing more to read in time.
std::string ReceiveAnswer(Connection& link, int socket, bool& timedOut) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(g_HL7SendReceiveTimeoutMs.load());
  std::string answer;
  std::vector<char> buffer(kReceivePiece);
  timedOut = false;
  while (answer.size() <= kHL7AnswerLimit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    SetSocketTimeouts(socket, static_cast<int>(left), g_HL7SendTimeoutMs.load());
    const std::size_t room = std::min(kReceivePiece, kHL7AnswerLimit + 1 - answer.size());
    const ssize_t received = link.Receive(buffer.data(), room);
    if (received <= 0) {
      timedOut = received < 0 && link.LastReceiveTimedOut();
      break;
    }
    const std::size_t searchFrom = answer.empty() ? 0 : answer.size() - 1;
    answer.append(buffer.data(), static_cast<std::size_t>(received));
    const std::size_t end = answer.find(kEndBlock, searchFrom);
    if (end != std::string::npos) {
      // What a receiver sends behind its answer's frame is no part of it.
      answer.resize(end + kEndBlock.size());
      break;
    }
  }
  return answer;
}

// The control id (MSH-10) of the message in the frame, by its own field separator; empty without one.
std::string ControlIdOf(std::string_view frame) {
  const std::size_t header = frame.find("MSH");
  if (header == std::string_view::npos || frame.size() < header + 4) return std::string();
  const char separator = frame[header + 3];
  std::string_view rest = frame.substr(header);
  rest = rest.substr(0, rest.find_first_of("\r\n\x1c"));
  // MSH-1 is the separator itself: the ninth separator begins MSH-10.
  std::size_t at = 0;
  for (int field = 0; field < 9; ++field) {
    at = rest.find(separator, at);
    if (at == std::string_view::npos) return std::string();
    ++at;
  }
  return Trim(std::string(rest.substr(at, rest.find(separator, at) - at)));
}

void ReadAnswer(HL7SendResult& result, bool timedOut, const std::string& charset) {
  if (result.answerBytes.empty()) {
    result.outcome = result.sent && timedOut ? HL7SendOutcome::NoAnswer : HL7SendOutcome::Broken;
    return;
  }
  WriteHL7MessageFile(result.answerBytes);
  const std::string& bytes = result.answerBytes;
  result.startBlock = bytes.front() == kMllpStartByte;
  result.endBlock = bytes.size() >= 3 && bytes.compare(bytes.size() - 2, 2, kEndBlock) == 0;
  // What the answer said is read even from a frame that is not whole, so that the operator is told it.
  std::string_view payload(bytes);
  if (result.startBlock) payload.remove_prefix(1);
  payload = payload.substr(0, payload.find(kMllpEndByte));
  std::string unknown;
  const HL7CharacterSet set = HL7CharacterSet::Of(payload, charset, unknown);
  result.answer = ReadHL7Answer(set.Decode(payload), set);
  if (bytes.size() > kHL7AnswerLimit || !result.answer.found)
    result.outcome = HL7SendOutcome::Unreadable;
  else if (!result.startBlock || !result.endBlock)
    result.outcome = HL7SendOutcome::NotWhole;
  else if (!result.answer.Accepted())
    result.outcome = HL7SendOutcome::Refused;
  else if (result.answer.controlId.empty() || Trim(result.answer.controlId) != result.sentControlId)
    result.outcome = HL7SendOutcome::OtherMessage;
  else
    result.outcome = HL7SendOutcome::Accepted;
}

void Exchange(Connection& link, int socket, std::string_view frame, const std::string& charset,
              HL7SendResult& result) {
  result.sentControlId = ControlIdOf(frame);
  result.sent = !frame.empty() && link.SendAll(frame.data(), frame.size());
  // A receiver may refuse and close before the message has gone whole: its answer still says why.
  bool timedOut = false;
  result.answerBytes = ReceiveAnswer(link, socket, timedOut);
  ReadAnswer(result, timedOut, charset);
}

// A stop that came while the socket was still connecting shut down nothing: it is seen here.
bool Stopped(HL7SendRun::Control* control) {
  if (control == nullptr) return false;
  std::lock_guard<std::mutex> lock(control->mutex);
  return control->stop.load();
}

// The socket is registered in `control` (when given) while it is open, so that another thread may
// shut it down; only this thread closes it.
HL7SendResult Deliver(const std::string& host, int port, std::string_view frame, const std::string& charset,
                      TlsContext* tls, HL7SendRun::Control* control) {
  HL7SendResult result;
  in_addr address{};
  if (host.empty() || !ResolveIPv4(host, address)) return result;
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return result;
  if (control != nullptr) {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->socket = socket;
  }
  // The caller waits no longer for the connection than for the send.
  const bool connected =
      ConnectWithin(socket, address, static_cast<std::uint16_t>(port), g_HL7SendTimeoutMs.load(),
                    control != nullptr ? &control->stop : nullptr);
  if (connected && !Stopped(control)) {
    SetSocketTimeouts(socket, g_HL7SendReceiveTimeoutMs.load(), g_HL7SendTimeoutMs.load());
    SetNoDelay(socket);
    Connection link(socket);
    std::string error;
    if (tls == nullptr || link.ConnectTls(*tls, host, g_HL7SendTimeoutMs.load(), error))
      Exchange(link, socket, frame, charset, result);
    link.EndTls();
  }
  if (control != nullptr) {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->socket = -1;
  }
  ::close(socket);
  return result;
}

}  // namespace

HL7SendResult DeliverHL7Message(const std::string& host, int port, std::string_view frame,
                                const std::string& charset, TlsContext* tls) {
  return Deliver(host, port, frame, charset, tls, nullptr);
}

HL7SendRun::HL7SendRun(std::string host, int port, std::string frame, std::string charset,
                       std::shared_ptr<TlsContext> tls)
    : thread_([this, host = std::move(host), port, frame = std::move(frame), charset = std::move(charset),
               tls = std::move(tls)] {
        result_ = Deliver(host, port, frame, charset, tls.get(), &control_);
        finished_.store(true);
      }) {}

HL7SendRun::~HL7SendRun() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void HL7SendRun::Stop() {
  std::lock_guard<std::mutex> lock(control_.mutex);
  control_.stop.store(true);
  if (control_.socket >= 0) ::shutdown(control_.socket, SHUT_RDWR);
}

HL7SendResult HL7SendRun::Join() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

bool SendHL7Message(const std::string& host, int port, const char* data, int length, std::string& reply,
                    TlsContext* tls) {
  const std::string_view frame(data, length > 0 ? static_cast<std::size_t>(length) : 0);
  const HL7SendResult result = DeliverHL7Message(host, port, frame, std::string(), tls);
  for (const char byte : result.answerBytes)
    if (KeptInReply(static_cast<unsigned char>(byte))) reply += byte;
  return result.sent;
}
