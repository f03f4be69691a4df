// The requester side of an association (role "SCU"), the base of the manager's worklist query and
// verification clients: it connects, proposes its presentation contexts, reads the answer and
// releases; the derived class sends its request and reads the responses in between. Being an
// MCService, a client association is registered, logged and stored like one the provider serves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/MCService.h"
#include "net/PresentationContext.h"
#include "net/UpperLayerPdu.h"
#include "platform/LockedValue.h"

// Set by the manager's start-up and debug-mode dialog: the clients write a dump file of the bytes
// received after every chunk.
extern std::atomic<bool> g_DebugMode;
// The manager program's name and version, shown in the banner of every client log.
extern LockedValue<std::string> g_ProgramName;
extern LockedValue<std::string> g_ProgramVersion;

class MCServiceCU : public MCService {
 public:
  // A wait that gets no byte for this long logs the service time-out. Tests may lower it.
  static std::atomic<std::uint32_t> serviceTimeoutMs;
  // The bytes of one wait are collected up to this size; beyond it the wait fails.
  static constexpr std::uint64_t kMaxWaitBytes = 256ull * 1024 * 1024;

  explicit MCServiceCU(std::string peerAETitle);
  ~MCServiceCU() override;
  MCServiceCU(const MCServiceCU&) = delete;
  MCServiceCU& operator=(const MCServiceCU&) = delete;

  // `host` is a dotted IPv4 address or a host name. The connection attempt, the TLS handshake when
  // `tls` is given and every later send and receive are limited to `timeoutSeconds`. A failed
  // handshake fails the connection: nothing is sent in the clear instead.
  bool Connect(const std::string& host, std::uint16_t port, int timeoutSeconds, TlsContext* tls = nullptr);
  bool SendAssociateRequest(std::vector<PresentationContext> contexts);
  // True when an A-ASSOCIATE-AC was read; its contexts are then in presentationContexts.
  bool ReceiveAssociateResponse();
  // Sends the A-RELEASE-RQ and reads the A-RELEASE-RP; the socket is closed when it returns.
  bool Release();
  bool SendReleaseRequest();
  bool ReceiveReleaseResponse();

  // Ends the association at once, from any thread: once the A-ASSOCIATE-RQ has gone out, the wait
  // under way (or the next one) sends an A-ABORT and closes the connection; before, the connection
  // attempt is given up (Interrupt).
  void Abort();

  // Why the association failed, or what its warning said, in DICOM's terms (PeerAnswer.h), as its
  // log says it; empty when nothing went wrong. The owner's thread's, or read after it has ended.
  const std::string& FailureReason() const { return failureReason_; }
  const std::string& Warning() const { return warning_; }

 protected:
  // Records why the association failed and logs it; the first reason stands.
  void Fail(const std::string& reason);
  void Warn(const std::string& warning);

  // The accepted context of the abstract syntax this client proposed, in a transfer syntax it
  // proposed for it. Without one nothing may be sent on the association: the failure names the
  // abstract syntax (`name`) and why the peer refused it, and the caller releases.
  bool UseAcceptedContext(const std::string& abstractSyntax, const char* name);
  // The context UseAcceptedContext found: its id and its one transfer syntax.
  const PresentationContext& UsedContext() const { return usedContext_; }
  // The longest P-DATA-TF the peer takes, as its A-ASSOCIATE-AC announced it (0: no limit).
  std::uint32_t PeerMaxPduLength() const { return peerMaxPduLength_; }

  // True when an abort was asked: the A-ABORT is then sent and the connection closed.
  bool AbortedOnRequest();
  // Whether the association ended by an A-ABORT, the peer's or ours, or by the peer's release:
  // nothing follows it.
  bool Aborted() const { return aborted_; }

  // Releases after the derived class's request; the result is `answered` when the release
  // succeeded and "Failed" otherwise.
  bool EndConversation(bool answered);

  // A wait's time-out counts from its start, however slowly the answer's bytes come; a handler
  // reading a series of messages answers NextMessage when one of them is whole and more are due, and
  // the time-out then counts again from there, so each message of the series must come within it.
  enum class WaitStep { Succeeded, Failed, NeedMore, NextMessage, Aborted };

  // A response wait's end for what is not a response to the request: the peer's A-RELEASE-RQ is
  // answered with an A-RELEASE-RP, any other PDU (`pduType`), a response that answers another
  // request or cannot be read as one (`why`) or bytes that cannot be framed (`fault`) with an
  // A-ABORT; each a failure told at once.
  WaitStep EndOnOtherPdu(std::uint8_t pduType);
  WaitStep EndWithAbort(const std::string& why);
  WaitStep EndOnFault(const std::string& why, const PduFault& fault);
  using WaitHandler = std::function<WaitStep(const std::uint8_t* bytes, std::uint64_t length)>;
  // What a wait hands its handler: every byte of the wait so far (for a short answer parsed whole),
  // or only the piece just received (for a reader that keeps its own place, so a long answer is
  // not read again from its start for every piece).
  enum class WaitBytes { All, Piece };

  // The receive loop of every wait: collects the bytes of this wait, dumps them under `dumpName`
  // in debug mode, reports an A-ABORT with `requestName` (at the wait's start, or when the handler
  // answers Aborted) and hands everything else to `handle`. Collected for `All` only, the bytes
  // are bounded by kMaxWaitBytes; a `Piece` handler bounds what it keeps itself. An `All` handler
  // that succeeds on fewer bytes than it was given says so in answerSize_: the rest begins the
  // next wait.
  bool Wait(const std::string& dumpName, const std::string& requestName, const WaitHandler& handle,
            WaitBytes given = WaitBytes::All);
  // The log line, then `set`'s "Message Contents" and CR LF when it holds anything.
  void AppendDump(MCNetFieldArray& set);

 private:
  enum class Readiness { Bytes, Silent, AbortAsked };
  // Waits for the next bytes (or the connection's end), for `waitMs` (-1: without end), or for an
  // abort asked from another thread, whichever comes first.
  Readiness AwaitAnswer(int waitMs);
  // Sends the PDU that ends the association (`name` in the log); nothing follows it.
  void SendLastPdu(const std::unique_ptr<MCNetData>& pdu, const char* name);
  // Sends the A-ABORT (by default the service user's, without reason) and closes the connection.
  bool SendAbort(std::uint8_t source = kAbortSourceServiceUser,
                 std::uint8_t reason = kAbortReasonNotSpecified);
  // The peer's A-ABORT: the abort banner of `requestName`, the reason, the connection closed.
  bool PeerAborted(const std::string& requestName, std::uint8_t source, std::uint8_t reason);

  std::vector<PresentationContext> proposed_;
  PresentationContext usedContext_;
  std::uint32_t peerMaxPduLength_ = 0;
  // Of an `All` wait's bytes, how many its handler's answer took (0: all of them).
  std::uint64_t answerSize_ = 0;
  // Bytes received behind the answer of the wait before: where the next wait begins.
  std::vector<std::uint8_t> carried_;
  std::string failureReason_;
  std::string warning_;
  bool aborted_ = false;
  int timeoutMs_ = 0;
  // An abort asked from another thread wakes the owner's wait through this descriptor (eventfd).
  int wake_ = -1;
  std::mutex abortLock_;
  bool associationRequested_ = false;  // under abortLock_
  std::atomic<bool> abortAsked_{false};
};
