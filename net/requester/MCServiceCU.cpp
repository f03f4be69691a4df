/*
 * Runs the requester's end of a DICOM association over a TCP or TLS connection, from connecting to
 * the final release. The calls build on one another: Connect sets the socket and the time-out,
 * SendAssociateRequest keeps what was proposed, ReceiveAssociateResponse stores the peer's
 * contexts, and UseAcceptedContext matches the two. Both receiving methods pass a handler to Wait,
 * which owns the time-out, the stop requests and the detection of an A-ABORT, and turns the
 * handler's step into true or false. The methods that end an association share `aborted_` and
 * `failureReason_`, so EndConversation knows whether a release may still be sent and the first
 * cause is the one reported. Abort may come from another thread and meets the owner through
 * `abortLock_`, `abortAsked_` and the `wake_` descriptor.
 */
#include "net/requester/MCServiceCU.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "dicom/AETitle.h"
#include "dicom/MCNetFieldArray.h"
#include "net/MCNetAAssociate.h"
#include "net/ServiceRegistry.h"
#include "net/Socket.h"
#include "net/UpperLayerPdu.h"
#include "net/requester/PeerAnswer.h"
#include "platform/ServerState.h"
#include "platform/Text.h"

std::atomic<bool> g_DebugMode{false};
LockedValue<std::string> g_ProgramName;
LockedValue<std::string> g_ProgramVersion;

// Milliseconds, compared only when a wait has already ended in silence. With a 10 s connection
// time-out and 60000 here, the silent wait still fails after 10 s, but without the "Failed (time
// out)" result.
std::atomic<std::uint32_t> MCServiceCU::serviceTimeoutMs{60000};

namespace {

const std::string kBannerRule(65, '=');
const std::string kAbortRule(42, '=');

// The common PDU header and four more bytes, of which the last two, at offsets 8 and 9, carry the
// source and the reason.
constexpr std::size_t kAbortPduSize = 10;

// Follows the PDU boundaries of what a wait receives, so that an A-ABORT is seen where it begins,
// whatever the wait's reader makes of the bytes before it.
class AbortWatch {
 public:
  // The offset in `bytes` where an A-ABORT begins (0 when it began in earlier bytes), or `length`
  // when none has begun.
  std::uint64_t Feed(const std::uint8_t* bytes, std::uint64_t length) {
    std::uint64_t at = 0;
    while (at < length) {
      // Once an A-ABORT has begun nothing leaves this state. Its missing bytes are gathered from
      // later pieces, bytes past the tenth are ignored, and the caller gets 0, meaning nothing
      // here is for the reader.
      if (inAbort_) {
        while (at < length && have_ < kAbortPduSize) header_[have_++] = bytes[at++];
        return 0;
      }
      // Inside a PDU's body the bytes are only counted off. With 500 left and a piece of 200, 200
      // are skipped and 300 remain for the next call.
      if (left_ > 0) {
        const std::uint64_t skipped = std::min(left_, length - at);
        left_ -= skipped;
        at += skipped;
        continue;
      }
      // Kept because this is the offset to return if the PDU starting here is an A-ABORT: after 12
      // bytes that finish an earlier PDU, the caller learns that 12 bytes are readable.
      const std::uint64_t start = at;
      while (at < length && have_ < kPduHeaderSize) header_[have_++] = bytes[at++];
      // The type is the first header byte, and at least one byte is present here, so an A-ABORT is
      // recognised even when only that byte has arrived.
      if (header_[0] == kPduAbort) {
        inAbort_ = true;
        while (at < length && have_ < kAbortPduSize) header_[have_++] = bytes[at++];
        return have_ > at - start ? 0 : start;
      }
      // A header cut off by the end of the piece stays in `header_` and is completed by the next
      // call. The length must not be read before that.
      if (have_ < kPduHeaderSize) break;
      // The body length is the big-endian number at offsets 2 to 5. A length of 0 leaves nothing
      // to skip, and the next round starts on a new header.
      left_ = MCNetUtilities::ReadUInt32BE(header_.data() + 2);
      have_ = 0;
    }
    return length;
  }
  bool InAbort() const { return inAbort_; }
  // An ordinary header is dropped as soon as it is complete, so `have_` reaches ten only within an
  // A-ABORT.
  bool AbortWhole() const { return have_ >= kAbortPduSize; }
  // Reads 0 until that byte has arrived, because the array starts zeroed and ordinary headers do
  // not reach this far. An A-ABORT cut short is therefore reported with source and reason 0.
  std::uint8_t Source() const { return header_[8]; }
  std::uint8_t Reason() const { return header_[9]; }

 private:
  std::array<std::uint8_t, kAbortPduSize> header_{};
  std::size_t have_ = 0;
  std::uint64_t left_ = 0;  // bytes of the PDU under way not yet passed
  bool inAbort_ = false;
};

}  // namespace

MCServiceCU::MCServiceCU(std::string peerAETitle) : MCService(peerAETitle) {
  SetRole("SCU");
  AppendLog(kBannerRule + "\r\n" + g_ProgramName.Get() + " (" + g_ProgramVersion.Get() + ")" +
            " - Message Contents\r\n" + kBannerRule + "\r\n\r\n");
  // If no descriptor can be made, `wake_` is -1: waits then poll the socket alone and Abort falls
  // back to Interrupt.
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// No other thread may still be calling Abort at this point, since it writes to the descriptor
// closed here.
MCServiceCU::~MCServiceCU() {
  Close();
  if (wake_ >= 0) ::close(wake_);
}

void MCServiceCU::Fail(const std::string& reason) {
  // An ending often passes here twice, first with the precise cause and then with a general text
  // such as "Association Aborted (A-ABORT Sent)". The second is neither stored nor logged, so
  // callers must give the precise cause first.
  if (!failureReason_.empty()) return;
  failureReason_ = reason;
  AppendLog("# " + reason + "\r\n\r\n");
}

void MCServiceCU::Warn(const std::string& warning) {
  // Unlike a failure reason, a later warning replaces the earlier one.
  warning_ = warning;
  AppendLog("# " + warning + "\r\n\r\n");
}

void MCServiceCU::Abort() {
  {
    // Setting the flag and reading `associationRequested_` under one lock pairs with
    // SendAssociateRequest: either that method sees the abort and sends nothing, or this one sees
    // the request as begun and wakes the wait.
    const std::lock_guard<std::mutex> lock(abortLock_);
    abortAsked_ = true;
    const std::uint64_t one = 1;
    // The counter is not read back, so the descriptor stays readable and an abort asked between
    // two waits is still found by the next one.
    if (associationRequested_ && wake_ >= 0 && ::write(wake_, &one, sizeof one) == sizeof one) return;
  }
  Interrupt();
}

bool MCServiceCU::AbortedOnRequest() {
  // Sending does not watch `wake_`, so a step that sends asks here first. After true the
  // connection is closed and the step must stop.
  if (!abortAsked_.load()) return false;
  SendAbort();
  return true;
}

void MCServiceCU::SendLastPdu(const std::unique_ptr<MCNetData>& pdu, const char* name) {
  // A PDU that could not be built counts as not sent, and so does one that went out only in part.
  const bool sent = pdu && Send(pdu->data, static_cast<int>(pdu->size)) == static_cast<int>(pdu->size);
  AppendLog(Format(sent ? "    - %s was sent\r\n\r\n" : "    - %s was NOT sent\r\n\r\n", name));
  // Set even when the send failed: the association is over for this side, and EndConversation must
  // not try a release.
  aborted_ = true;
}

// The PDU has to go out before Close, and Fail follows so that a cause recorded by the caller
// stands. The result is false in every case, which lets Wait return this call directly.
bool MCServiceCU::SendAbort(std::uint8_t source, std::uint8_t reason) {
  AppendLog(Format("# Sending A-ABORT to AE Title \"%s\"...\r\n", PeerAETitle().c_str()));
  SendLastPdu(BuildAbort(source, reason), "A-ABORT");
  Fail("Association Aborted (A-ABORT Sent)");
  SetResult("Failed");
  Close();
  return false;
}

MCServiceCU::WaitStep MCServiceCU::EndOnOtherPdu(std::uint8_t pduType) {
  // A release request is the one PDU answered politely; the others get an A-ABORT in the service
  // provider's name. Both paths leave `aborted_` set and the connection closed, so the caller has
  // nothing more to release.
  if (pduType != kPduReleaseRequest) {
    Fail(UnexpectedPduText(pduType));
    SendAbort(kAbortSourceServiceProvider, kAbortUnexpectedPdu);
    return WaitStep::Failed;
  }
  // The peer ends the association before it has answered: its release is granted, and the request
  // stays unanswered.
  AppendLog(Format("    - A-RELEASE-RQ was received from AE Title \"%s\"\r\n", PeerAETitle().c_str()));
  SendLastPdu(BuildReleaseResponse(), "A-RELEASE-RP");
  Fail("Peer Requested Release");
  SetResult("Failed");
  Close();
  return WaitStep::Failed;
}

MCServiceCU::WaitStep MCServiceCU::EndWithAbort(const std::string& why) {
  Fail(why);
  SendAbort();
  return WaitStep::Failed;
}

MCServiceCU::WaitStep MCServiceCU::EndOnFault(const std::string& why, const PduFault& fault) {
  // Recorded before SendAbort, whose own general reason would otherwise be the one kept. The fault
  // also supplies the reason code the peer receives.
  Fail(why);
  SendAbort(kAbortSourceServiceProvider, fault.reason);
  return WaitStep::Failed;
}

bool MCServiceCU::PeerAborted(const std::string& requestName, std::uint8_t source, std::uint8_t reason) {
  AppendLog("\r\n" + kAbortRule + "\r\n" + "### " + requestName + " request was aborted by the server\r\n" +
            kAbortRule + "\r\n\r\n");
  // Keeps EndConversation from sending a release afterwards.
  aborted_ = true;
  Fail(PeerAbortedText(source, reason));
  SetResult("Failed");
  // Nothing more goes to a peer that aborted: no release, the connection closed now.
  Close();
  return false;
}

MCServiceCU::Readiness MCServiceCU::AwaitAnswer(int waitMs) {
  if (abortAsked_.load()) return Readiness::AbortAsked;
  const int socket = Socket();
  // Bytes the link already holds would not make the socket readable, so polling could sleep beside
  // an answer that is there. Without a socket there is nothing to poll, and the receive reports
  // the failure.
  if (socket == 0 || socket == kNoSocket || Link().HasPendingBytes()) return Readiness::Bytes;
  pollfd waits[2] = {{socket, POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(waits, wake_ >= 0 ? 2 : 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Readiness::Silent;
    // Checked before the socket, so an abort wins when both are ready. After a failed poll
    // `revents` is still 0, and the receive is left to find the error.
    if (wake_ >= 0 && (waits[1].revents & POLLIN) != 0) return Readiness::AbortAsked;
    return Readiness::Bytes;  // bytes, the peer's end or a failure: the receive tells which
  }
}

bool MCServiceCU::Connect(const std::string& host, std::uint16_t port, int timeoutSeconds, TlsContext* tls) {
  in_addr address{};
  if (!ResolveIPv4(host, address)) {
    Fail("Attempt to connect to unknown host: " + EscapeControlCharacters(host));
    UpdateRecord(this);
    return false;
  }
  const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
  if (connection < 0) return false;
  SetSocket(connection);
  // Kept in milliseconds for Wait: 30 becomes 30000, while 0 makes its polls unlimited.
  timeoutMs_ = timeoutSeconds * 1000;
  if (!ConnectWithin(connection, address, port, timeoutSeconds * 1000, &InterruptFlag())) {
    // Saved at once, since writing the log may change errno before the text is made.
    const int error = errno;
    AppendLog(Format("# The Peer %s is not accessible\r\n", PeerAETitle().c_str()));
    // A connection attempt given up on request is not a fault of the peer, so no reason is
    // recorded for it.
    if (!Interrupted()) Fail(std::string("TCP Initialization Error: ") + std::strerror(error));
    SetResult("Failed");
    Close();
    UpdateRecord(this);
    return false;
  }
  SetSocketTimeouts(connection, timeoutSeconds * 1000, timeoutSeconds * 1000);
  // Each PDU goes out in one send; nothing is gained by holding it back.
  SetNoDelay(connection);
  if (tls != nullptr) {
    std::string error;
    // The handshake comes before any DICOM byte, so a failure here leaves nothing sent in the
    // clear.
    if (!Link().ConnectTls(*tls, host, timeoutSeconds * 1000, error)) {
      AppendLog(
          Format("# TLS handshake with the Peer %s failed: %s\r\n", PeerAETitle().c_str(), error.c_str()));
      if (!Interrupted()) Fail("TLS Handshake Failed: " + error);
      SetResult("Failed");
      Close();
      UpdateRecord(this);
      return false;
    }
    AppendLog("# TLS connection established\r\n");
  }
  SetState("Connected");
  UpdateRecord(this);
  return true;
}

bool MCServiceCU::SendAssociateRequest(std::vector<PresentationContext> contexts) {
  if (!IsConnected()) return false;
  {
    // From here an abort asked is the wait's to send.
    const std::lock_guard<std::mutex> lock(abortLock_);
    if (abortAsked_.load()) return false;
    associationRequested_ = true;
  }
  // The answer is later matched against this copy, by id for the log and by id and transfer syntax
  // in UseAcceptedContext.
  proposed_ = contexts;
  const std::string peer = PeerAETitle();
  AppendLog(Format("# Sending A-ASSOCIATE-RQ to AE Title \"%s\"...\r\n", peer.c_str()));
  // A title that does not fit its field would go out blank, naming nobody: the request is not sent.
  const std::string own = g_ServerStrings[kServerAETitle];
  for (const auto& [role, title] :
       {std::pair<const char*, const std::string&>{"calling", own}, {"called", peer}}) {
    if (const AETitleFault fault = CheckAETitle(title); fault != AETitleFault::None) {
      const std::string line = Format("The %s AE title \"%s\" cannot be sent: %s", role, title.c_str(),
                                      DescribeAETitleFault(fault));
      AppendLog("    - " + line + "\r\n");
      // When both titles are unfit both are logged, but the calling one, checked first, becomes
      // the reason. The later "A-ASSOCIATE-RQ Not Sent" is then passed over by Fail.
      if (failureReason_.empty()) failureReason_ = line;  // the log has its line already
    }
  }
  MCNetAAssociate associate;
  std::unique_ptr<MCNetData> request = associate.BuildAssociateRequest(own, peer, contexts);
  // The size is compared with the largest int before the cast, so an oversized request cannot turn
  // into a negative or shortened count.
  const bool sent = request && request->size <= 0x7FFFFFFF &&
                    Send(request->data, static_cast<int>(request->size)) == static_cast<int>(request->size);
  if (sent) {
    std::string lines;
    for (const PresentationContext& context : contexts) {
      lines += Format("    - Presentation Context %d: %s\r\n", context.id, context.abstractSyntax.c_str());
      int number = 0;
      for (const std::string& syntax : context.transferSyntaxes)
        lines += Format("        - Proposed transfer syntax %d: %s\r\n", ++number, syntax.c_str());
    }
    AppendLog(lines + "\r\n" + "    - A-ASSOCIATE-RQ was sent\r\n\r\n# Waiting for A-ASSOCIATE-AC...\r\n");
  } else {
    AppendLog("    - A-ASSOCIATE-RQ was NOT sent\r\n\r\n");
    Fail("A-ASSOCIATE-RQ Not Sent");
  }
  UpdateRecord(this);
  return sent;
}

// Each round takes leftover bytes or waits for new ones, lets `watch` find an A-ABORT, passes what
// precedes it to `handle`, and acts on the step returned. Returns true only for Succeeded; the
// other ways out give false.
bool MCServiceCU::Wait(const std::string& dumpName, const std::string& requestName, const WaitHandler& handle,
                       WaitBytes given) {
  std::vector<std::uint8_t> bytes;  // what the handler reads, for `All`
  std::vector<std::uint8_t> dump;   // in debug mode, everything received
  std::uint64_t waited = 0;
  std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[kReceiveChunk]);
  // The debug dump holds what the wait received, written once however the wait ends: log files are
  // created new and never rewritten, so a dump at each receive would leave one file per piece.
  const auto dumpWhatCame = [&] {
    if (g_DebugMode.load() && !dump.empty()) WriteDump(dumpName, dump.data(), dump.size());
  };
  // Its destructor runs on each return below, which spares them a dump call of their own. It must
  // be declared after `dump`, so that it is destroyed while those bytes still exist.
  struct AtEnd {
    const decltype(dumpWhatCame)& run;
    ~AtEnd() { run(); }
  } dumpAtEnd{dumpWhatCame};
  AbortWatch watch;
  // A size left by the previous wait would otherwise cut this wait's bytes in the wrong place.
  answerSize_ = 0;
  // Where the time-out counts from: the wait's start, or the end of the last whole message.
  std::uint32_t start = TickCountMs();
  for (;;) {
    if (ActivityText().empty()) {
      SetActivityText("Waiting for data...");
      UpdateRecord(this);
    }
    // The wait has what is left of its time-out, so an answer that trickles in cannot hold it
    // longer than one that never comes.
    int waitMs = timeoutMs_ > 0 ? timeoutMs_ : -1;
    if (timeoutMs_ > 0) {
      // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 gives 32
      // ms. With 30000 allowed and 12000 spent, 18000 remain.
      const std::uint32_t spent = TickCountMs() - start;
      waitMs = spent >= static_cast<std::uint32_t>(timeoutMs_) ? 0 : timeoutMs_ - static_cast<int>(spent);
    }
    int received = -1;
    Readiness readiness = Readiness::Bytes;
    // Bytes left behind the previous answer go through the same steps as received ones, ahead of
    // anything on the socket. They fit in `chunk` as long as a handler succeeds as soon as its
    // answer is whole, because the rest is then part of the last piece.
    if (!carried_.empty()) {
      received = static_cast<int>(carried_.size());
      std::copy(carried_.begin(), carried_.end(), chunk.get());
      carried_.clear();
    } else {
      readiness = waitMs == 0 ? Readiness::Silent : AwaitAnswer(waitMs);
      if (readiness == Readiness::AbortAsked) return SendAbort();
      if (readiness == Readiness::Silent) {
        Close();  // as the socket's own receive time-out closes it
      } else {
        // A receive that must still wait (a TLS record cut short) waits no longer than the wait has.
        if (waitMs > 0 && IsConnected()) SetSocketTimeouts(Socket(), waitMs, timeoutMs_);
        received = Receive(chunk.get());
      }
    }
    if (received <= 0) {
      // An A-ABORT that had begun explains the end of the connection better than a read failure
      // does, so it is reported even if incomplete.
      if (watch.InAbort()) return PeerAborted(requestName, watch.Source(), watch.Reason());
      const bool silent = readiness == Readiness::Silent || LastReceiveTimedOut();
      if (silent && TickCountMs() - start >= serviceTimeoutMs.load()) {
        AppendLog("# Service time-out\r\n\r\n");
        SetActivityText("");
        SetResult("Failed (time out)");
        UpdateRecord(this);
      }
      // A stop asked for on this side records no network failure.
      if (!Interrupted() && !abortAsked_.load()) {
        Fail(silent          ? Format("Network Read Timeout: No Answer within %d s", timeoutMs_ / 1000)
             : received == 0 ? "Connection Closed by the Peer"
                             : "Network Receive Failed");
      }
      return false;
    }
    if (g_DebugMode.load()) dump.insert(dump.end(), chunk.get(), chunk.get() + received);
    if (watch.InAbort()) {
      watch.Feed(chunk.get(), static_cast<std::uint64_t>(received));
      if (watch.AbortWhole()) return PeerAborted(requestName, watch.Source(), watch.Reason());
      continue;
    }
    // What comes before an A-ABORT is still read: the matches it brought are the peer's answer.
    const std::uint64_t readable = watch.Feed(chunk.get(), static_cast<std::uint64_t>(received));
    WaitStep step = WaitStep::NeedMore;
    // If the A-ABORT starts at offset 90 of 100 bytes, the handler gets 90. If it starts at 0 the
    // handler is not called, so handlers may read `bytes[0]` without testing the length.
    if (readable > 0) {
      waited += readable;
      // Tested before the bytes are added, so the buffer itself does not grow past the limit.
      if (given == WaitBytes::All && waited > kMaxWaitBytes) {
        Fail("Answer Too Long");
        SetResult("Failed");
        UpdateRecord(this);
        return false;
      }
      if (given == WaitBytes::All) bytes.insert(bytes.end(), chunk.get(), chunk.get() + readable);
      step = given == WaitBytes::All ? handle(bytes.data(), bytes.size()) : handle(chunk.get(), readable);
      // Only the clock restarts. The step then counts as NeedMore, so the loop goes on receiving.
      if (step == WaitStep::NextMessage) {
        start = TickCountMs();
        step = WaitStep::NeedMore;
      }
    }
    // An A-ABORT in this piece outranks the handler's step, even Succeeded. If it is still
    // incomplete, the next rounds collect the rest.
    if (watch.InAbort()) {
      if (watch.AbortWhole()) return PeerAborted(requestName, watch.Source(), watch.Reason());
      continue;
    }
    if (step == WaitStep::Aborted) return PeerAborted(requestName, 0, 0);
    // With 210 bytes collected and an answer of 200, the last 10 open the next wait. An
    // `answerSize_` of 0 means the handler claimed the whole buffer, and nothing is carried.
    if (step == WaitStep::Succeeded && given == WaitBytes::All && answerSize_ > 0 &&
        answerSize_ < bytes.size())
      carried_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(answerSize_), bytes.end());
    if (step != WaitStep::NeedMore) return step == WaitStep::Succeeded;
    if (Interrupted()) return false;
  }
}

bool MCServiceCU::ReceiveAssociateResponse() {
  return Wait("AAssociateAC", "Association", [this](const std::uint8_t* bytes, std::uint64_t length) {
    MCNetAAssociate associate;
    // The handler parses the collected bytes from the start on each call, so contexts from an
    // incomplete attempt must go first.
    presentationContexts.clear();
    if (associate.ParseAssociateAccept(bytes, length, InterruptFlag(), presentationContexts)) {
      answerSize_ = associate.acceptSize;
      peerMaxPduLength_ = associate.maxPduLength;
      std::string lines =
          Format("    - A-ASSOCIATE-AC was received from AE Title \"%s\"\r\n", PeerAETitle().c_str());
      for (PresentationContext& context : presentationContexts) {
        // The answer names a context by its id alone.
        for (const PresentationContext& proposed : proposed_)
          if (proposed.id == context.id) context.abstractSyntax = proposed.abstractSyntax;
        lines += Format("    - Presentation Context %d\r\n", context.id);
        if (context.result != 0) {
          lines += "        - Refused: " + ContextResultText(context.result) + "\r\n";
          continue;
        }
        int number = 0;
        for (const std::string& syntax : context.transferSyntaxes)
          lines += Format("        - Accepted transfer syntax %d: %s\r\n", ++number,
                          EscapeControlCharacters(syntax).c_str());  // as the peer sent it
      }
      AppendLog(lines + "\r\n");
      return WaitStep::Succeeded;
    }
    // A rejection ends the negotiation without an A-ABORT from this side, unlike the unreadable
    // answers below.
    if (associate.rejected) {
      AppendLog("    - Association is rejected by the server\r\n\r\n");
      Fail(AssociationRejectedText(associate.rejectResult, associate.rejectSource, associate.rejectReason));
      return WaitStep::Failed;
    }
    if (!associate.typeMatched) {
      // Another PDU, or an answer that cannot be read: PS3.8 answers either with an A-ABORT.
      AppendLog("    - A-ASSOCIATE-AC was expected, unknown response was received\r\n\r\n");
      return EndOnFault(associate.fault.what, associate.fault);
    }
    return Interrupted() ? WaitStep::Failed : WaitStep::NeedMore;
  });
}

bool MCServiceCU::UseAcceptedContext(const std::string& abstractSyntax, const char* name) {
  // Stands only if no proposed context has this abstract syntax. Otherwise the text names the
  // problem of the last one tried.
  std::string why = "Not Proposed";
  for (const PresentationContext& proposed : proposed_) {
    if (proposed.abstractSyntax != abstractSyntax) continue;
    const auto answer =
        std::find_if(presentationContexts.begin(), presentationContexts.end(),
                     [&](const PresentationContext& context) { return context.id == proposed.id; });
    if (answer == presentationContexts.end()) {
      why = "Not Answered";
    } else if (answer->result != 0) {
      why = ContextResultText(answer->result);
    } else if (answer->transferSyntaxes.empty() ||
               std::find(proposed.transferSyntaxes.begin(), proposed.transferSyntaxes.end(),
                         answer->transferSyntaxes.front()) == proposed.transferSyntaxes.end()) {
      // An accepted context is still refused here when its first transfer syntax is not among
      // those proposed under the same id, or when it names none.
      why = "Accepted Transfer Syntax Not Proposed: " +
            EscapeControlCharacters(answer->transferSyntaxes.empty() ? "" : answer->transferSyntaxes.front());
    } else {
      // The first usable context in the order proposed wins, and later ones are not looked at.
      usedContext_ = *answer;
      return true;
    }
  }
  Fail(Format("No Acceptable Presentation Contexts: %s (%s): %s", name, abstractSyntax.c_str(), why.c_str()));
  return false;
}

bool MCServiceCU::SendReleaseRequest() {
  if (!IsConnected() || AbortedOnRequest()) return false;
  AppendLog(Format("# Sending A-RELEASE-RQ to AE Title \"%s\"...\r\n", PeerAETitle().c_str()));
  std::unique_ptr<MCNetData> request = BuildReleaseRequest();
  // An A-RELEASE-RQ is ten bytes long: the six-byte header and four reserved bytes.
  const bool sent = request && Send(request->data, static_cast<int>(request->size)) == 10;
  AppendLog(sent ? "    - A-RELEASE-RQ was sent\r\n\r\n# Waiting for A-RELEASE-AC...\r\n"
                 : "    - A-RELEASE-RQ was NOT sent\r\n\r\n");
  return sent;
}

bool MCServiceCU::ReceiveReleaseResponse() {
  if (Interrupted()) return false;
  return Wait("AReleaseAC", ServiceName(), [this](const std::uint8_t* bytes, std::uint64_t length) {
    // The type is checked before the length, so a wrong PDU fails on its first byte instead of
    // waiting for ten.
    if (bytes[0] != kPduReleaseResponse) {
      AppendLog("    - A-RELEASE-AC was expected, unknown response was received\r\n\r\n");
      Fail(Format("A-RELEASE-RP Expected, PDU Type 0x%02X Received", static_cast<unsigned>(bytes[0])));
      return WaitStep::Failed;
    }
    if (length < 10) return WaitStep::NeedMore;
    AppendLog(Format("    - A-RELEASE-AC was received from AE Title \"%s\"\r\n\r\n", PeerAETitle().c_str()));
    return WaitStep::Succeeded;
  });
}

bool MCServiceCU::Release() {
  const bool released = SendReleaseRequest() && ReceiveReleaseResponse();
  // Closes also when the request was not sent or the answer did not come, so callers never keep an
  // open socket.
  Close();
  return released;
}

bool MCServiceCU::EndConversation(bool answered) {
  // An A-ABORT has ended the association already; nothing follows it.
  if (aborted_ || !Release()) {
    // Adds a reason only if none was recorded. An answered request still returns false when the
    // release fails.
    Fail("Association Release Failed");
    SetResult("Failed");
    return false;
  }
  if (IsConnected()) Close();
  // A clean release does not make up for a missing answer: with `answered` false the result is
  // "Failed" here too.
  SetResult(answered ? "Succeeded" : "Failed");
  return answered;
}

void MCServiceCU::AppendDump(MCNetFieldArray& set) {
  if (!set.fields.empty()) AppendLog(set.Dump() + "\r\n");
}
