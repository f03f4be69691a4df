// The worklist provider: runs one whole association that a modality opened on the DICOM port,
// inside its constructor, on the connection thread. Answers C-ECHO, worklist C-FIND and the print
// N-CREATE and N-SET (those of another SOP class "SOP class not supported"); a C-CANCEL ends the
// C-FIND it names with a final "Cancel" response and the association goes on (a released one then
// ends "Canceled"); any other request ends it "Unsupported".
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dicom/MCNetFieldArray.h"
#include "net/ConnectionLimits.h"
#include "net/DimseMessageAssembler.h"
#include "net/MCNetAAssociate.h"
#include "net/MCNetAssociationData.h"
#include "net/MCNetData.h"
#include "net/MCService.h"
#include "net/ServerRuntime.h"
#include "net/UpperLayerPdu.h"
#include "platform/Text.h"

// Receive and send time-out of a provider association, in milliseconds; tests lower it.
extern std::atomic<int> g_ServiceTimeoutMs;
// The most bytes one request (command and data set) may take; a peer that sends more ends its
// association with an A-ABORT, "Failed".
extern std::atomic<std::size_t> g_MaxRequestBytes;
// After its A-ABORT, a provider association waits this long (ARTIM, PS3.8 9.1.5) for the peer to
// close the connection before it closes it itself; tests lower it.
extern std::atomic<int> g_AbortCloseWaitMs;

class MCServiceWLCP : public MCService {
 public:
  // The C-FIND responses built so far go out once they hold this many bytes.
  static constexpr std::uint64_t kResponseBytesPerSend = 64u * 1024u;

  MCServiceWLCP(int socket, const ConnectionRecord* connection);
  ~MCServiceWLCP() override;

  bool ReceiveAssociateRequest(MCNetAAssociate& associate, AssociateRequestHeader& requestHeader);
  bool SendAssociateAccept(MCNetAAssociate& associate, const AssociateRequestHeader& requestHeader);
  bool WaitForRequest(MCNetFieldArray& command, MCNetData& data);
  bool IdentifyRequest(MCNetFieldArray& command, MCNetData& data);
  bool HandleEcho(MCNetFieldArray command);
  bool HandleFind(MCNetFieldArray command, MCNetData& data);
  bool SendReleaseResponse();

  std::uint32_t requestKind = 0;
  MCNetAssociationData association;
  bool lastResponseSent = true;
  std::uint8_t contextId = 0;
  std::string transferSyntax = kExplicitVRLittleEndianUid;
  std::uint8_t transferSyntaxCode = 1;
  bool requestIncomplete = false;
  std::uint16_t commandField = 0;
  std::string instanceUid;

 private:
  void Serve(const ConnectionRecord* connection);
  // The TLS handshake of a TLS port; false (logged, result "Failed") when it failed or stalled.
  bool StartTls(const TlsContext& context, const ConnectionRecord* connection);
  // A-ASSOCIATE-RJ for a calling AE title that is not allowed; the association ends "Rejected".
  void RejectCallingAETitle();
  // A connection that ends before its A-ASSOCIATE-RQ: counted per address, and beyond the first few
  // in a minute it leaves no file, no row and no journal line (RefusalTrace).
  void CountEndBeforeAssociation(const ConnectionRecord* connection);
  // A connection refused or failed before it was served: in the association's log and the service's.
  void LogRefusal(const std::string& text);
  // false: the association ends.
  bool ServeRequest(MCNetFieldArray& command, MCNetData& data);
  void ServeCreate(MCNetFieldArray& command, MCNetData& data);
  void ServeSet(MCNetFieldArray& command, MCNetData& data);
  // Logs a print request and decodes its data set; `served` tells whether print management serves
  // the SOP class that the command's element (0000,sopClassElement) names.
  MCNetFieldArray ReadPrintRequest(const char* name, MCNetFieldArray& command, const MCNetData& data,
                                   std::uint16_t sopClassElement, bool& served);
  void SendPrintResponse(const char* name, const std::unique_ptr<MCNetData>& pdus, const std::string& dumps);
  bool ServeUnsupported(MCNetFieldArray& command, MCNetData& data);
  // Sets the association's result and publishes its record; false, so that the caller stops.
  bool EndWith(const std::string& result);
  // Reads the command set that the assembler completed: the request's kind, context and log line.
  // False when it cannot be read.
  bool IdentifyCommand(MCNetFieldArray& command);
  // Sends the A-ABORT for `fault`, logged with what was wrong, and waits for the peer to close;
  // false, so that the caller stops (result "Failed").
  bool AbortAssociation(std::uint8_t source, const PduFault& fault);
  // Sends an A-ABORT and waits for the peer to close; whether it was sent.
  bool SendAbort(std::uint8_t source, std::uint8_t reason);
  void AwaitPeerClose();
  // Whether its place was given to a new connection (ConnectionAdmission) while it was idle; then
  // AbortToMakeWay ends it with an A-ABORT: false, so that the caller stops.
  bool MadeWayForAnother() const;
  bool AbortToMakeWay();
  // The journal's words for an end before the A-ASSOCIATE-RQ: who closed the connection, and why.
  std::string EndBeforeAssociationText() const;
  void LogTimeOut();
  // The request in hand is whole: true.
  bool RequestWhole();
  // The fault of a request not whole by its deadline.
  PduFault RequestTooSlow() const;
  bool ReceiveTimedOut(std::uint32_t startTick, int received) const;
  bool SendAll(const MCNetData& pdus);
  void LookUpTransferSyntax();
  // The calling AE title as the logs show it (control characters escaped); matching uses it as sent.
  std::string CallingAETitle() const { return EscapeControlCharacters(association.callingAETitle); }
  void ResetRequest();
  // Reads what the peer has sent while a C-FIND is answered, without waiting: true once a C-CANCEL
  // came, which is logged. Any other request is kept for the request loop, which serves it next.
  bool CancelArrived();
  // Whether what was read while a C-FIND is answered ends the association: an A-ABORT, or bytes
  // that cannot be read.
  bool AssociationEnding() const;
  // Whether a C-CANCEL names the C-FIND of this message ID (Message ID Being Responded To).
  static bool NamesFind(const MCNetFieldArray& cancel, std::optional<std::uint16_t> findMessageId);
  // The line of a C-CANCEL that names no running operation, which it therefore does not end.
  void LogIgnoredCancel(const MCNetFieldArray& cancel);
  // The abstract syntax of the context of the request in hand; empty for an unknown context.
  std::string AbstractSyntax() const;

  // A request read while a C-FIND was answered, whole or begun, with what identified it.
  struct RequestAhead {
    MCNetFieldArray command;
    MCNetData data;
    bool complete = false;
    std::uint32_t kind = 0;
    std::uint8_t contextId = 0;
    std::uint16_t commandField = 0;
  };
  std::unique_ptr<RequestAhead> ahead_;
  bool canceled_ = false;
  // The Message ID of the C-FIND answered last, which a C-CANCEL that comes late names.
  std::optional<std::uint16_t> lastFindMessageId_;

  // Feeds received bytes to the assembler; the request they begin must be whole by its deadline.
  bool FeedRequest(const std::uint8_t* bytes, int count);
  // Whether the request begun has passed its deadline (g_RequestDeadlineMs from its first byte);
  // `left` receives what is left of it, at most `limit`.
  bool RequestDeadlinePassed(int limit, int& left) const;

  // The requests as they arrive, each no larger than g_MaxRequestBytes, in PDUs no longer than
  // kMaxReadPduLength, what they hold a share of the requests' budget (RequestBudgetShare).
  DimseMessageAssembler assembler_{g_MaxRequestBytes.load(), kMaxReadPduLength};
  // When the first byte of the request in progress came, and the bytes fed last.
  std::chrono::steady_clock::time_point requestBegan_;
  std::chrono::steady_clock::time_point lastFed_;
  std::string peerAddress_;
  in_addr peer_{};
  // Its place under the caps, told when it is busy and when idle; none in tests without a listener.
  ConnectionAdmission* admission_ = nullptr;
  // How the wait for the A-ASSOCIATE-RQ ended, when it ended without one.
  enum class SetUpEnd { Read, PeerClosed, ReceiveFailed, TimedOut, Unreadable };
  SetUpEnd setUpEnd_ = SetUpEnd::Read;
  int setUpError_ = 0;
  // The peer's address as the searches' turns are shared by (host order).
  std::uint32_t peerInAddress_ = 0;
  bool traced_ = true;
  const int setUpDeadlineMs_ = g_SetUpDeadlineMs.load();
  // The TLS handshake and the whole A-ASSOCIATE-RQ must have come by then (g_SetUpDeadlineMs).
  std::chrono::steady_clock::time_point setUpEnds_ = std::chrono::steady_clock::time_point::max();
  // What the provider could not read of the request in hand, which ends the association with an
  // A-ABORT from this source.
  std::optional<PduFault> abortFault_;
  std::uint8_t abortSource_ = kAbortSourceServiceProvider;
};
