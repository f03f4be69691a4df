#include "net/hl7/HL7Connection.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "net/ConnectionEnds.h"
#include "net/ConnectionLimits.h"
#include "net/RefusalTrace.h"
#include "net/ServerAccess.h"
#include "net/Socket.h"
#include "net/hl7/Mllp.h"
#include "platform/Text.h"

std::atomic<int> g_HL7ConnectionTimeoutMs{kHL7ReceiveTimeoutMs};
std::atomic<int> g_HL7IdleTimeoutMs{kHL7IdleTimeoutMs};

namespace {

constexpr std::size_t kReceiveChunk = 16384;
using Clock = std::chrono::steady_clock;

// A string of this capacity keeps its bytes in itself, not on the heap.
const std::size_t kInlineCapacity = std::string().capacity();

in_addr AddressOf(const std::string& dotted) {
  in_addr address{};
  ::inet_pton(AF_INET, dotted.c_str(), &address);
  return address;
}

}  // namespace

HL7Connection::HL7Connection(int socket, std::shared_ptr<const TlsContext> tls, std::string peer,
                             std::unique_ptr<ConnectionAdmission> admission)
    : socket_(socket),
      link_(socket),
      tls_(std::move(tls)),
      peer_(std::move(peer)),
      peerAddress_(AddressOf(peer_)),
      admission_(std::move(admission)),
      // A frame cut short for another address's wakes its thread, which may still answer a
      // message it has whole.
      budget_(peerAddress_, [this] { ::shutdown(socket_, SHUT_RD); }),
      receiveTimeoutMs_(g_HL7ConnectionTimeoutMs.load()) {
  SetSocketTimeouts(socket_, receiveTimeoutMs_, receiveTimeoutMs_);
}

HL7Connection::~HL7Connection() {
  budget_.Resize(0);  // nobody may wake the descriptor once it is closed
  if (admission_ && admission_->MadeWay())
    ReportClosedByService("HL7", peerAddress_, " " + admission_->WhyMadeWay("messages"));
  link_.EndTls();
  ::shutdown(socket_, SHUT_RDWR);
  ::close(socket_);
}

bool HL7Connection::Handshake() {
  std::string error;
  const bool established = link_.AcceptTls(*tls_, g_HL7ConnectionTimeoutMs.load(), error);
  tls_.reset();  // one handshake; after a failed one every read fails
  // One that made way is told of as it is closed.
  if (!established && !(admission_ && admission_->MadeWay()) && RefusalTrace::Count(peerAddress_))
    ReportRefusal(Format("TLS handshake with HL7 peer %s failed: %s", peer_.c_str(), error.c_str()));
  return established;
}

long HL7Connection::ReadSome(char* into, std::size_t size) {
  const ssize_t received = link_.Receive(into, size);
  if (received < 0 && errno == ECONNRESET) peerReset_ = true;
  return received < 0 ? -1 : static_cast<long>(received);
}

bool HL7Connection::ReadableAtOnce() { return link_.Readable(); }

bool HL7Connection::HasBytesToReadWithin(int milliseconds) {
  if (HasBufferedBytes()) return true;
  // A close or a failure counts too: the read that follows sees it.
  pollfd readable{socket_, POLLIN, 0};
  return ::poll(&readable, 1, milliseconds) > 0;
}

void HL7Connection::SetReceiveTimeout(int milliseconds) {
  if (milliseconds == receiveTimeoutMs_) return;
  SetSocketTimeouts(socket_, milliseconds, g_HL7ConnectionTimeoutMs.load());
  receiveTimeoutMs_ = milliseconds;
}

bool HL7Connection::WithinMessageDeadline() {
  const int left = MillisecondsLeft(messageEnds_, g_HL7ConnectionTimeoutMs.load());
  if (left > 0) SetReceiveTimeout(left);
  return left > 0;
}

bool HL7Connection::Send(std::string_view bytes) { return link_.SendAll(bytes.data(), bytes.size()); }

void HL7Connection::EndSetUp() {
  setUp_ = false;
  if (admission_) admission_->EndSetUp();
}

void HL7Connection::Quiet() {
  if (admission_) admission_->Idle(false);
}

bool HL7Connection::Busy() { return !admission_ || admission_->Busy(); }

bool HL7Connection::KeepsFragment(std::size_t bytes) {
  // One that made way is told of as it is closed, and keeps nothing of a stranger's.
  if (admission_ && admission_->MadeWay()) return false;
  if (!setUp_) return true;
  if (!RefusalTrace::Count(peerAddress_)) return false;
  const std::string kept = Format("%zu byte(s) kept as its raw message file", bytes);
  // Past its deadline the service stopped waiting for the rest; before it, the peer gave up.
  ReportRefusal(
      MillisecondsLeft(messageEnds_, 1) == 0
          ? ClosedByServiceText("HL7", peer_,
                                Format(" at its message deadline: no whole message within %d ms of its "
                                       "first byte; %s",
                                       g_HL7MessageDeadlineMs.load(), kept.c_str()))
          : ClosedByPeerText("HL7", peer_, peerReset_, "without a whole message: " + kept));
  return true;
}

void HL7Connection::WakeUp() { ::shutdown(socket_, SHUT_RDWR); }

MllpReceive HL7Connection::Receive(std::string& message) {
  if (tls_) {
    if (!Handshake()) return MllpReceive::Nothing;
    // A sender may connect long before its first order; until then the connection is quiet.
    if (!ReadableAtOnce()) return MllpReceive::Established;
  }
  const MllpReceive outcome = ReadFrame(message);
  // Between messages a connection holds nothing: a sender may stay quiet for long.
  if (buffer_.empty()) std::string().swap(buffer_);
  budget_.Resize(HeldBytes());  // never more than was charged: a shrink always fits
  return outcome;
}

std::uint64_t HL7Connection::HeldBytes() const {
  return buffer_.capacity() > kInlineCapacity ? buffer_.capacity() : 0;
}

ShareResize HL7Connection::MakeRoom(std::size_t more) {
  const std::size_t needed = buffer_.size() + more;
  if (needed <= buffer_.capacity()) return ShareResize::Done;
  // Grown by doubling, but never past the longest message and a read behind it.
  const std::size_t capacity =
      std::max(needed, std::min(2 * buffer_.capacity(), kMaxHL7MessageSize + kReceiveChunk));
  const ShareResize charged = budget_.Resize(capacity);
  if (charged != ShareResize::Done) return charged;
  // A string asked to grow may take up to twice what it held; a new one takes what it is asked.
  std::string grown;
  grown.reserve(capacity);
  grown.append(buffer_);
  buffer_.swap(grown);
  return ShareResize::Done;
}

MllpReceive HL7Connection::CutShort(std::size_t bytes, ShareResize why) {
  std::string().swap(buffer_);
  scanned_ = 0;
  if (RefusalTrace::Count(peerAddress_)) {
    const unsigned long long budget = g_UnfinishedRequestBudgetBytes.load();
    ReportRefusal(
        why == ShareResize::Cut
            ? Format("The HL7 message from %s is cut short after %zu byte(s): what the requests and messages "
                     "being received hold together had reached %llu bytes, the most they may hold, another "
                     "address needed room, and this address held the most",
                     peer_.c_str(), bytes, budget)
            : Format(
                  "The HL7 message from %s is cut short after %zu byte(s): it would take what the requests "
                  "and messages being received hold together past %llu bytes, the most they may hold",
                  peer_.c_str(), bytes, budget));
  }
  return MllpReceive::OverBudget;
}

void HL7Connection::NameNoise(std::string_view skipped) {
  // Behind an end block a line end is a sender's habit (CR LF frames, a CR in a later segment);
  // anything else there, and anything before the first frame, is noise.
  const bool noise = !behindEndBlock_ || skipped.find_first_not_of("\r\n") != std::string_view::npos;
  if (!noise) return;
  // At most one line a minute, whoever sends it: noise is no reason to fill the journal.
  static std::atomic<Clock::rep> nextLine{Clock::time_point::min().time_since_epoch().count()};
  const Clock::time_point now = Clock::now();
  Clock::rep next = nextLine.load();
  if (now.time_since_epoch().count() < next ||
      !nextLine.compare_exchange_strong(next, (now + std::chrono::minutes(1)).time_since_epoch().count()))
    return;
  ReportRefusal(
      Format("HL7 peer %s sent %zu byte(s) outside a frame (the first 0x%02X), skipped as noise; "
             "more such bytes are named at most once a minute",
             peer_.c_str(), skipped.size(), static_cast<unsigned char>(skipped.front())));
}

MllpReceive HL7Connection::ReadFrame(std::string& message) {
  // Read into as it stands: a whole chunk cleared for every message would cost more than its read.
  const std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kReceiveChunk);
  bool peerDone = false;
  for (;;) {
    const MllpFrameScan scan = MllpScanFrame(buffer_, behindEndBlock_, scanned_);
    if (scan.between > 0) NameNoise(std::string_view(buffer_).substr(0, scan.between));
    buffer_.erase(0, scan.between);
    if (!buffer_.empty()) behindEndBlock_ = false;
    if (scan.end == MllpFrameScan::End::Ended ||
        (scan.end == MllpFrameScan::End::EndByteLast && (peerDone || !ReadableAtOnce()))) {
      const std::size_t length = scan.frameEnd - scan.between;
      scanned_ = 0;
      behindEndBlock_ = true;
      if (MllpMessageLength(std::string_view(buffer_).substr(0, length)) > kMaxHL7MessageSize) {
        buffer_.erase(0, length);
        buffer_.shrink_to_fit();
        return MllpReceive::Overlong;
      }
      // The message is handed over, not copied: it may be large. The bytes behind it, of the next
      // message, are all the buffer keeps.
      message.clear();
      message.swap(buffer_);
      if (length < message.size()) {
        buffer_.assign(message, length);
        message.resize(length);
      }
      // The next message began with the bytes behind this one.
      messageEnds_ = Clock::now() + std::chrono::milliseconds(g_HL7MessageDeadlineMs.load());
      messageBegun_ = !buffer_.empty();
      return MllpReceive::Message;
    }
    if (scan.end == MllpFrameScan::End::None) {
      scanned_ = buffer_.size();
      if (MllpMessageLengthSoFar(buffer_) > kMaxHL7MessageSize) {
        std::string().swap(buffer_);
        scanned_ = 0;
        return MllpReceive::Overlong;
      }
      if (peerDone) {
        message.swap(buffer_);
        buffer_.clear();
        return message.empty() ? MllpReceive::Nothing : MllpReceive::Unended;
      }
      // Only bytes between frames had come: no message has begun, and none is awaited here.
      if (buffer_.empty() && behindEndBlock_ && !ReadableAtOnce()) {
        std::string().swap(buffer_);
        messageBegun_ = false;
        return MllpReceive::BetweenFrames;
      }
    }
    if (!messageBegun_) {
      SetReceiveTimeout(g_HL7ConnectionTimeoutMs.load());
    } else if (!WithinMessageDeadline()) {
      peerDone = true;  // a sender trickling bytes holds the thread no longer
      continue;
    }
    const long received = ReadSome(chunk.get(), kReceiveChunk);
    // Cut short for another address's frame: the socket reads nothing more. A connection that
    // holds no open frame (its last one came whole meanwhile) closes as after its peer's close.
    if (budget_.Cut()) {
      if (buffer_.empty()) return MllpReceive::Nothing;
      return CutShort(buffer_.size() + static_cast<std::size_t>(std::max(received, 0L)), ShareResize::Cut);
    }
    if (received <= 0) {
      peerDone = true;
    } else {
      const ShareResize room = MakeRoom(static_cast<std::size_t>(received));
      if (room != ShareResize::Done)
        return CutShort(buffer_.size() + static_cast<std::size_t>(received), room);
      if (!messageBegun_)
        messageEnds_ = Clock::now() + std::chrono::milliseconds(g_HL7MessageDeadlineMs.load());
      messageBegun_ = true;
      buffer_.append(chunk.get(), static_cast<std::size_t>(received));
    }
  }
}
