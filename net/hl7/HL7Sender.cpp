#include "net/hl7/HL7Sender.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "net/Connection.h"
#include "net/Socket.h"
#include "net/hl7/HL7MessageFile.h"
#include "net/hl7/Mllp.h"

std::atomic<int> g_HL7SendReceiveTimeoutMs{5000};
std::atomic<int> g_HL7SendTimeoutMs{10000};

namespace {

constexpr std::size_t kAnswerLimit = 8192;

bool KeptInReply(unsigned char byte) {
  return byte == '\r' || byte == '\n' || (byte >= 0x21 && byte <= 0x7F);
}

// The answer's bytes up to its end block, within the receive time-out as a whole: an answer that
// comes in several pieces is read whole, and one that trickles cannot hold the sender longer.
// `timedOut` says whether the wait ended with nothing more to read in time.
std::string ReceiveAnswer(Connection& link, int socket, bool& timedOut) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(g_HL7SendReceiveTimeoutMs.load());
  std::string answer;
  std::vector<char> buffer(kAnswerLimit);
  timedOut = false;
  while (answer.size() < kAnswerLimit && !MllpEndsWithEndBlock(answer)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    SetSocketTimeouts(socket, static_cast<int>(left), g_HL7SendTimeoutMs.load());
    const ssize_t received = link.Receive(buffer.data(), kAnswerLimit - answer.size());
    if (received <= 0) {
      timedOut = received < 0 && link.LastReceiveTimedOut();
      break;
    }
    answer.append(buffer.data(), static_cast<std::size_t>(received));
  }
  return answer;
}

void ReadAnswer(HL7SendResult& result, bool timedOut, const std::string& charset) {
  if (result.answerBytes.empty()) {
    result.outcome = result.sent && timedOut ? HL7SendOutcome::NoAnswer : HL7SendOutcome::Broken;
    return;
  }
  WriteHL7MessageFile(result.answerBytes);
  std::string_view payload;
  if (!MllpUnframe(result.answerBytes, payload)) payload = result.answerBytes;
  std::string unknown;
  const HL7CharacterSet set = HL7CharacterSet::Of(payload, charset, unknown);
  result.answer = ReadHL7Answer(set.Decode(payload), set);
  if (!result.answer.found)
    result.outcome = HL7SendOutcome::Unreadable;
  else
    result.outcome = result.answer.Accepted() ? HL7SendOutcome::Accepted : HL7SendOutcome::Refused;
}

void Exchange(Connection& link, int socket, std::string_view frame, const std::string& charset,
              HL7SendResult& result) {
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
