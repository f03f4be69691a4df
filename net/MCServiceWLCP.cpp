#include "net/MCServiceWLCP.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "dicom/UidGenerator.h"
#include "net/ConnectionEnds.h"
#include "net/ConnectionLimits.h"
#include "net/MCNetCEchoSCP.h"
#include "net/MCNetCFindSCP.h"
#include "net/MCNetNCreateSCP.h"
#include "net/MCNetNGetSCP.h"
#include "net/RefusalTrace.h"
#include "net/ServiceRegistry.h"
#include "net/UpperLayerPdu.h"
#include "net/WaitingAnswers.h"
#include "platform/JournalQuote.h"
#include "platform/Text.h"
#include "worklist/WorklistMatching.h"

std::atomic<int> g_ServiceTimeoutMs{60000};
std::atomic<std::size_t> g_MaxRequestBytes{64u * 1024u * 1024u};
std::atomic<int> g_AbortCloseWaitMs{10000};

namespace {

// How long an association that makes way for a new connection may take to send its A-ABORT.
constexpr int kMadeWayAbortSendMs = 1000;

enum RequestKind : std::uint32_t {
  KindUnknown = 0,
  KindAbort = 1,
  KindRelease = 2,
  KindEcho = 3,
  KindFind = 4,
  KindMove = 5,
  KindStore = 6,
  KindGet = 7,
  KindCancel = 8,
  KindAction = 9,
  KindCreate = 10,
  KindDelete = 11,
  KindSet = 12,
  KindNGet = 13,
  KindEventReport = 14,
};

struct CommandKind {
  std::uint16_t commandField;
  RequestKind kind;
  const char* name;
};

const CommandKind kCommandKinds[] = {
    {0x0030, KindEcho, "C-ECHO"},     {0x0020, KindFind, "C-FIND"},
    {0x0021, KindMove, "C-MOVE"},     {0x0001, KindStore, "C-STORE"},
    {0x0010, KindGet, "C-GET"},       {0x0FFF, KindCancel, "C-CANCEL"},
    {0x0130, KindAction, "N-ACTION"}, {0x0140, KindCreate, "N-CREATE"},
    {0x0150, KindDelete, "N-DELETE"}, {0x0120, KindSet, "N-SET"},
    {0x0110, KindNGet, "N-GET"},      {0x0100, KindEventReport, "N-EVENT-REPORT"},
};

constexpr std::uint16_t kGroupLengthElement = 0x0000;

// Removes the group lengths (element number 0000) of the items that `field` holds, at every depth,
// and keeps each defined length the sum of what is left: copied into an answer, a request's group
// length would no longer fit the elements around it.
void RemoveGroupLengths(MCNetField& field, bool explicitVR) {
  if (field.HasVR("OB")) return;  // fragments hold no elements
  const bool itemsExplicit = explicitVR && !field.HasVR("UN");
  std::uint32_t size = 0;
  for (MCNetField& item : field.items) {
    std::erase_if(item.items,
                  [](const MCNetField& element) { return element.element == kGroupLengthElement; });
    std::uint32_t itemSize = 0;
    for (MCNetField& element : item.items) {
      RemoveGroupLengths(element, itemsExplicit);
      itemSize += element.GetEncodedLength(itemsExplicit);
    }
    if (item.length32 != kUndefinedLength && !item.HasVR("OB")) item.length32 = itemSize;
    size += item.GetEncodedLength(itemsExplicit);
  }
  if (!field.items.empty() && field.length32 != kUndefinedLength) field.length32 = size;
}

// The group lengths of every group and every item take no part in the search, nor in the answer.
void RemoveGroupLengths(MCNetFieldArray& set, bool explicitVR) {
  std::erase_if(set.fields, [](const std::unique_ptr<MCNetField>& field) {
    return !field || field->element == kGroupLengthElement;
  });
  for (const std::unique_ptr<MCNetField>& field : set.fields) RemoveGroupLengths(*field, explicitVR);
}

// How many items the identifier's Scheduled Procedure Step Sequence holds.
std::size_t StepItems(const MCNetFieldArray& identifier) {
  const MCNetField* sequence = identifier.FindField(0x0040, 0x0100);
  return sequence != nullptr ? sequence->items.size() : 0;
}

std::string NotSupportedLine(const std::string& sopClass) {
  return Format("    - SOP Class %s is not supported\r\n", EscapeControlCharacters(sopClass).c_str());
}

// The value of a 2- or 4-byte little-endian number element, when it has one of those lengths.
bool ReadNumber(const MCNetField* field, std::uint32_t& number, bool allowFourBytes) {
  if (field == nullptr || field->value == nullptr) return false;
  const std::uint32_t length = field->ValueLength();
  const std::uint8_t* value = field->value.get();
  if (length == 2) {
    number = std::uint32_t(value[0]) | (std::uint32_t(value[1]) << 8);
    return true;
  }
  if (length == 4 && allowFourBytes) {
    number = std::uint32_t(value[0]) | (std::uint32_t(value[1]) << 8) | (std::uint32_t(value[2]) << 16) |
             (std::uint32_t(value[3]) << 24);
    return true;
  }
  return false;
}

// A data set follows the command when its Command Data Set Type says so; without one, none does.
bool DataSetExpected(const MCNetFieldArray& command) {
  std::uint32_t dataSetType = 0;
  return ReadNumber(command.FindField(0x0000, kCommandDataSetType), dataSetType, false) &&
         dataSetType != kNoDataSet;
}

// One line a presentation context and one a transfer syntax ("Proposed" or "Accepted"), then a
// blank line. An accepted context without a transfer syntax is one that was refused.
std::string ContextLines(const std::vector<PresentationContext>& contexts, const char* how) {
  const bool accepted = std::string_view(how) == "Accepted";
  std::string lines;
  for (const PresentationContext& context : contexts) {
    lines += Format("    - Presentation Context %d: %s\r\n", context.id,
                    EscapeControlCharacters(context.abstractSyntax).c_str());
    if (accepted && !MCNetAAssociate::HasOddId(context))
      lines +=
          "        - Refused: the presentation context ID is even, where every one is odd (result 2)\r\n";
    else if (accepted && context.transferSyntaxes.empty())
      lines += "        - Refused: no proposed transfer syntax is supported (result 4)\r\n";
    int number = 1;
    for (const std::string& syntax : context.transferSyntaxes)
      lines += Format("        - %s transfer syntax %d: %s\r\n", how, number++,
                      EscapeControlCharacters(syntax).c_str());
  }
  return lines + "\r\n";
}

// The name PS3.8 gives a PDU type other than P-DATA-TF (an A-ABORT for any other byte).
const char* PduName(std::uint8_t type) {
  const char* name = PduTypeName(type);
  return name != nullptr && type != kPduDataTransfer ? name : "A-ABORT";
}

std::string DumpLine(MCNetFieldArray& set) {
  std::string dump = set.Dump();
  if (!dump.empty()) dump += "\r\n";
  return dump;
}

void SetTimeOuts(int socket, int milliseconds) {
  timeval timeout{};
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_usec = (milliseconds % 1000) * 1000;
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace

MCServiceWLCP::MCServiceWLCP(int socket, const ConnectionRecord* connection) : MCService("") {
  SetSocket(socket);
  Serve(connection);
}

MCServiceWLCP::~MCServiceWLCP() { Close(); }

void MCServiceWLCP::Serve(const ConnectionRecord* connection) {
  // A request cut short for another address's wakes the association, which ends it with an A-ABORT.
  assembler_.ShareRequestBudget(connection != nullptr ? connection->peerAddress.sin_addr : in_addr{},
                                [this] { ShutDownReading(); });
  peerAddress_ = connection != nullptr ? DottedAddress(connection->peerAddress.sin_addr) : std::string();
  if (connection != nullptr) {
    peer_ = connection->peerAddress.sin_addr;
    admission_ = connection->admission.get();
  }
  peerInAddress_ = connection != nullptr ? ntohl(connection->peerAddress.sin_addr.s_addr) : 0;
  setUpEnds_ = (connection != nullptr ? connection->acceptedAt : std::chrono::steady_clock::now()) +
               std::chrono::milliseconds(setUpDeadlineMs_);
  AppendLog(Format("# Connected with peer %s\r\n", peerAddress_.c_str()));
  SetTimeOuts(Socket(), g_ServiceTimeoutMs.load());
  BoundUnsentAnswer(Socket());
  SetRole("SCP");
  SetResult("");
  SetState("Connected");

  static const ServerAccess openAccess;
  const ServerAccess& access = connection != nullptr && connection->access ? *connection->access : openAccess;
  if (!access.dicomHosts.Allows(connection != nullptr ? connection->peerAddress.sin_addr : in_addr{})) {
    CountEndBeforeAssociation(connection);
    LogRefusal(Format("The connection from %s is refused: the address is not in \"Allowed DICOM Hosts\"",
                      peerAddress_.c_str()));
    EndWith("Rejected");
    return;
  }
  if (access.dicomTls && !StartTls(*access.dicomTls, connection)) return;

  MCNetAAssociate associate;
  AppendLog("# Receiving A-ASSOCIATE-RQ...\r\n");
  AssociateRequestHeader requestHeader{};
  if (!ReceiveAssociateRequest(associate, requestHeader)) {
    CountEndBeforeAssociation(connection);
    const char* result = Result() == "Failed (time out)" ? "Failed (time out)" : "Failed";
    if (traced_ && connection != nullptr) ReportRefusal(EndBeforeAssociationText());
    EndWith(result);
    return;
  }
  // Past its set-up: no stranger's new connection pushes it out.
  if (connection != nullptr && connection->admission) connection->admission->EndSetUp();
  if (!access.callingAETitles.Allows(association.callingAETitle)) {
    RejectCallingAETitle();
    return;
  }
  if (!SendAssociateAccept(associate, requestHeader)) {
    EndWith("Failed");
    return;
  }
  // A PDV names a context the accept accepted, or the association is aborted (PS3.8 9.3.5).
  std::vector<std::uint8_t> accepted;
  for (const PresentationContext& context : association.contexts)
    if (!context.transferSyntaxes.empty()) accepted.push_back(context.id);
  assembler_.AcceptContexts(accepted);
  AppendLog("# Waiting for service request...\r\n");
  UpdateRecord(this);

  for (;;) {
    MCNetFieldArray command;
    MCNetData data;
    if (!WaitForRequest(command, data)) return;
    if (Interrupted()) return;
    std::uint32_t id = 0;
    if (ReadNumber(command.FindField(0x0000, kMessageId), id, true))
      messageId = static_cast<std::uint16_t>(id);
    if (!ServeRequest(command, data)) return;
  }
}

bool MCServiceWLCP::StartTls(const TlsContext& context, const ConnectionRecord* connection) {
  std::string error;
  if (Link().AcceptTls(context, MillisecondsLeft(setUpEnds_, g_ServiceTimeoutMs.load()), error)) {
    AppendLog(Link().Resumed() ? "# TLS connection established (session resumed)\r\n"
                               : "# TLS connection established\r\n");
    return true;
  }
  CountEndBeforeAssociation(connection);
  if (MadeWayForAnother())
    LogRefusal(
        ClosedByServiceText("DICOM", peerAddress_, " in its TLS handshake " + admission_->WhyMadeWay("")));
  else if (MillisecondsLeft(setUpEnds_, 1) == 0)
    LogRefusal(ClosedByServiceText(
        "DICOM", peerAddress_,
        Format(" at its set-up deadline: no TLS handshake within %d ms of its accept", setUpDeadlineMs_)));
  else
    LogRefusal(Format("TLS handshake with peer %s failed: %s", peerAddress_.c_str(), error.c_str()));
  EndWith("Failed");
  return false;
}

std::string MCServiceWLCP::EndBeforeAssociationText() const {
  const char* const when = "before its A-ASSOCIATE-RQ";
  if (MadeWayForAnother())
    return ClosedByServiceText("DICOM", peerAddress_, " " + admission_->WhyMadeWay(""));
  switch (setUpEnd_) {
    case SetUpEnd::TimedOut:
      return ClosedByServiceText(
          "DICOM", peerAddress_,
          Format(" at its set-up deadline: no whole A-ASSOCIATE-RQ within %d ms of its accept",
                 setUpDeadlineMs_));
    case SetUpEnd::Unreadable:
      return ClosedByServiceText("DICOM", peerAddress_, ": its first PDU is no A-ASSOCIATE-RQ it can read");
    case SetUpEnd::ReceiveFailed:
      if (setUpError_ == ECONNRESET) return ClosedByPeerText("DICOM", peerAddress_, true, when);
      return Format("The DICOM connection from %s failed %s: %s", peerAddress_.c_str(), when,
                    std::strerror(setUpError_));
    default:
      return ClosedByPeerText("DICOM", peerAddress_, false, when);
  }
}

bool MCServiceWLCP::MadeWayForAnother() const { return admission_ != nullptr && admission_->MadeWay(); }

bool MCServiceWLCP::AbortToMakeWay() {
  const std::string why = admission_->WhyMadeWay("requests");
  AppendLog("# The service ends the association " + why + "\r\n");
  AppendLog("# Sending A-ABORT (source 0, reason 0: reason not specified)...\r\n");
  // Its peer may have left its last answer unread: the A-ABORT is not waited for long.
  SetTimeOuts(Socket(), kMadeWayAbortSendMs);
  AppendLog(SendAbort(kAbortSourceServiceUser, kAbortReasonNotSpecified)
                ? "    - A-ABORT was sent\r\n\r\n"
                : "    - A-ABORT was NOT sent\r\n\r\n");
  if (RefusalTrace::Count(peer_))
    ReportRefusal(Format("The DICOM association of AE Title \"%s\" from %s was aborted by the service %s",
                         JournalQuote(association.callingAETitle).c_str(), peerAddress_.c_str(),
                         why.c_str()));
  return EndWith("Failed");
}

void MCServiceWLCP::CountEndBeforeAssociation(const ConnectionRecord* connection) {
  if (connection == nullptr) return;
  traced_ = RefusalTrace::Count(connection->peerAddress.sin_addr);
  if (!traced_) LeaveNoTrace();
}

void MCServiceWLCP::LogRefusal(const std::string& text) {
  AppendLog("# " + text + "\r\n\r\n");
  if (traced_) ReportRefusal(text);
}

void MCServiceWLCP::RejectCallingAETitle() {
  const std::string calling = CallingAETitle();
  LogRefusal(
      Format("The association of AE Title \"%s\" from %s is rejected: the calling AE title is not in "
             "\"Allowed Calling AE Titles\"",
             JournalQuote(calling).c_str(), peerAddress_.c_str()));
  AppendLog("# Sending A-ASSOCIATE-RJ...\r\n");
  const std::unique_ptr<MCNetData> reject =
      BuildAssociateReject(kRejectedPermanent, kRejectSourceServiceUser, kRejectCallingAETitleNotRecognized);
  const bool sent = reject && SendAll(*reject);
  AppendLog(sent ? "    - A-ASSOCIATE-RJ was sent\r\n\r\n" : "    - A-ASSOCIATE-RJ was NOT sent\r\n\r\n");
  EndWith("Rejected");
}

bool MCServiceWLCP::ServeRequest(MCNetFieldArray& command, MCNetData& data) {
  const std::string calling = CallingAETitle();
  switch (requestKind) {
    case KindAbort:
      AppendLog(Format("# A-ABORT-RQ was received from AE Title \"%s\"\r\n\r\n", calling.c_str()));
      return EndWith("Aborted");
    case KindRelease: {
      AppendLog(Format("# A-RELEASE-RQ was received from AE Title \"%s\"\r\n\r\n", calling.c_str()));
      const bool sent = SendReleaseResponse();
      if (!sent || !lastResponseSent) return EndWith("Failed");
      return EndWith(canceled_ ? "Canceled" : "Succeeded");
    }
    case KindEcho:
      SetServiceName("C-ECHO");
      AppendLog(Format("    - C-ECHO-RQ was received from AE Title \"%s\"\r\n", calling.c_str()));
      AppendLog(DumpLine(command));
      AppendLog("# Sending C-ECHO-RSP...\r\n");
      if (!HandleEcho(command)) return EndWith("Failed");
      return true;
    case KindFind:
      SetServiceName("C-FIND");
      AppendLog(Format("    - C-FIND-RQ was received from AE Title \"%s\"\r\n", calling.c_str()));
      AppendLog(DumpLine(command));
      if (!HandleFind(command, data)) return EndWith("Failed");
      return true;
    case KindCancel:
      // No operation runs between requests, and a C-CANCEL has no response of its own. One that
      // names the C-FIND answered last came after its final response: the requester canceled it.
      AppendLog(Format("# C-CANCEL-RQ was received from AE Title \"%s\"\r\n\r\n", calling.c_str()));
      AppendLog(DumpLine(command));
      if (NamesFind(command, lastFindMessageId_))
        canceled_ = true;
      else
        LogIgnoredCancel(command);
      UpdateRecord(this);
      return true;
    case KindCreate:
      ServeCreate(command, data);
      return true;
    case KindSet:
      ServeSet(command, data);
      return true;
    default:
      return ServeUnsupported(command, data);
  }
}

MCNetFieldArray MCServiceWLCP::ReadPrintRequest(const char* name, MCNetFieldArray& command,
                                                const MCNetData& data, std::uint16_t sopClassElement,
                                                bool& served) {
  AppendLog(Format("# %s-RQ was received from AE Title \"%s\"\r\n", name, CallingAETitle().c_str()));
  AppendLog(DumpLine(command));
  LookUpTransferSyntax();
  MCNetFieldArray dataSet;
  dataSet.Decode(transferSyntaxCode, data.data, data.size);
  AppendLog(DumpLine(dataSet));
  const std::string sopClass = CommandUid(command, sopClassElement);
  served = IsServedPrintClass(sopClass);
  if (!served) AppendLog(NotSupportedLine(sopClass));
  AppendLog(Format("    - Creating %s-RSP message\r\n", name));
  return dataSet;
}

void MCServiceWLCP::SendPrintResponse(const char* name, const std::unique_ptr<MCNetData>& pdus,
                                      const std::string& dumps) {
  // Nothing built: nothing is sent and the association goes on.
  if (pdus) {
    lastResponseSent = SendAll(*pdus);
    AppendLog(lastResponseSent ? dumps + Format("    - %s-RSP was sent\r\n\r\n", name)
                               : Format("    - %s-RSP was NOT sent\r\n\r\n", name));
  }
  UpdateRecord(this);
}

void MCServiceWLCP::ServeCreate(MCNetFieldArray& command, MCNetData& data) {
  bool served = false;
  MCNetFieldArray dataSet = ReadPrintRequest("N-CREATE", command, data, kAffectedSopClassUid, served);
  MCNetNCreateSCP creator;
  MCNetFieldArray response;
  if (!served) {
    SendPrintResponse("N-CREATE",
                      creator.BuildRefusal(command, contextId, response, association.maxPduLength),
                      DumpLine(response));
    return;
  }
  instanceUid = GenerateUID(g_UidRoots[0]);
  creator.uidRoot = "1.2.300";
  creator.instanceUid = instanceUid;
  const std::unique_ptr<MCNetData> pdus = creator.BuildResponse(transferSyntaxCode, command, contextId,
                                                                response, dataSet, association.maxPduLength);
  SendPrintResponse("N-CREATE", pdus, DumpLine(response) + DumpLine(dataSet));
}

void MCServiceWLCP::ServeSet(MCNetFieldArray& command, MCNetData& data) {
  bool served = false;
  ReadPrintRequest("N-SET", command, data, kRequestedSopClassUid, served);
  MCNetNGetSCP setter;
  MCNetFieldArray response;
  const std::unique_ptr<MCNetData> pdus =
      setter.BuildNSetResponse(command, contextId, response, association.maxPduLength,
                               served ? kStatusSuccess : kStatusSopClassNotSupported);
  SendPrintResponse("N-SET", pdus, DumpLine(response));
}

bool MCServiceWLCP::NamesFind(const MCNetFieldArray& cancel, std::optional<std::uint16_t> findMessageId) {
  std::uint32_t named = 0;
  return findMessageId && ReadNumber(cancel.FindField(0x0000, kMessageIdBeingRespondedTo), named, false) &&
         named == *findMessageId;
}

void MCServiceWLCP::LogIgnoredCancel(const MCNetFieldArray& cancel) {
  std::uint32_t named = 0;
  if (ReadNumber(cancel.FindField(0x0000, kMessageIdBeingRespondedTo), named, false))
    AppendLog(Format("    - No operation of message ID %u is running: the C-CANCEL-RQ is ignored\r\n\r\n",
                     static_cast<unsigned>(named)));
  else
    AppendLog("    - The C-CANCEL-RQ names no message ID: it is ignored\r\n\r\n");
}

bool MCServiceWLCP::ServeUnsupported(MCNetFieldArray& command, MCNetData& data) {
  AppendLog(DumpLine(command));
  MCNetFieldArray dataSet;
  dataSet.Decode(transferSyntaxCode, data.data, data.size);
  AppendLog(DumpLine(dataSet));
  AppendLog(Format("    - Unsupported service request (%XH) was received from AE Title \"%s\"\r\n\r\n",
                   static_cast<unsigned>(commandField), CallingAETitle().c_str()));
  return EndWith("Unsupported");
}

bool MCServiceWLCP::EndWith(const std::string& result) {
  SetResult(result);
  UpdateRecord(this);
  return false;
}

void MCServiceWLCP::LogTimeOut() {
  AppendLog("# Service time-out\r\n\r\n");
  SetActivityText("");
  SetResult("Failed (time out)");
  UpdateRecord(this);
}

bool MCServiceWLCP::ReceiveTimedOut(std::uint32_t startTick, int received) const {
  if (received >= 0) return false;
  const std::uint32_t elapsed = TickCountMs() - startTick;
  return elapsed >= static_cast<std::uint32_t>(g_ServiceTimeoutMs.load()) || LastReceiveTimedOut();
}

bool MCServiceWLCP::SendAll(const MCNetData& pdus) {
  if (pdus.size > static_cast<std::uint64_t>(INT32_MAX)) return false;
  // A send the send time-out ends part way went to a peer that took some of it: the rest follows.
  // One that took nothing for the whole time-out fails it.
  const std::uint8_t* next = pdus.data;
  for (int left = static_cast<int>(pdus.size); left > 0;) {
    const int sent = Send(next, left);
    if (sent <= 0) return false;
    next += sent;
    left -= sent;
  }
  return true;
}

bool MCServiceWLCP::ReceiveAssociateRequest(MCNetAAssociate& associate,
                                            AssociateRequestHeader& requestHeader) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[kReceiveChunk];
  for (;;) {
    // The request must come whole by the set-up deadline, however slowly its bytes trickle in.
    const int left = MillisecondsLeft(setUpEnds_, g_ServiceTimeoutMs.load());
    if (left == 0) {
      setUpEnd_ = SetUpEnd::TimedOut;
      LogTimeOut();
      return false;
    }
    SetTimeOuts(Socket(), left);
    const std::uint32_t startTick = TickCountMs();
    const int received = Receive(chunk);
    if (received <= 0) {
      setUpEnd_ = received == 0 ? SetUpEnd::PeerClosed : SetUpEnd::ReceiveFailed;
      setUpError_ = LastReceiveError();
      if (ReceiveTimedOut(startTick, received)) {
        setUpEnd_ = SetUpEnd::TimedOut;
        LogTimeOut();
      }
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + received);
    std::uint32_t consumed = 0;
    association = MCNetAssociationData();
    const bool parsed = associate.ParseAssociateRequest(bytes.data(), bytes.size(), InterruptFlag(),
                                                        requestHeader, association, consumed);
    if (parsed) {
      SetTimeOuts(Socket(), g_ServiceTimeoutMs.load());
      SetPeerAETitle(CallingAETitle());
      AppendLog(Format("# A-ASSOCIATE-RQ was received from AE Title \"%s\"\r\n", CallingAETitle().c_str()) +
                ContextLines(association.contexts, "Proposed"));
      UpdateRecord(this);
      return true;
    }
    if (!associate.typeMatched || !associate.needMore) setUpEnd_ = SetUpEnd::Unreadable;
    if (!associate.typeMatched) {
      AppendLog("    - A-ASSOCIATE-RQ was expected, unknown response was received\r\n\r\n");
      UpdateRecord(this);
      return false;
    }
    if (!associate.needMore) {
      AppendLog(Format("    - I cannot associate (error : %02XH)\r\n\r\n", static_cast<unsigned>(bytes[0])));
      UpdateRecord(this);
      return false;
    }
    if (Interrupted()) return false;
  }
}

bool MCServiceWLCP::SendAssociateAccept(MCNetAAssociate& associate,
                                        const AssociateRequestHeader& requestHeader) {
  std::unique_ptr<MCNetData> accept = associate.BuildAssociateAccept(requestHeader, association);
  if (!accept) return false;
  AppendLog("# Sending A-ASSOCIATE-AC...\r\n" + ContextLines(association.contexts, "Accepted"));
  const bool sent = SendAll(*accept);
  AppendLog(sent ? "    - A-ASSOCIATE-AC was sent\r\n\r\n" : "    - A-ASSOCIATE-AC was NOT sent\r\n\r\n");
  UpdateRecord(this);
  return sent;
}

void MCServiceWLCP::ResetRequest() {
  requestIncomplete = true;
  abortFault_.reset();
}

bool MCServiceWLCP::AbortAssociation(std::uint8_t source, const PduFault& fault) {
  AppendLog(Format("# Received from AE Title \"%s\": %s\r\n", CallingAETitle().c_str(), fault.what.c_str()));
  AppendLog(Format("# Sending A-ABORT (source %u, reason %u: %s)...\r\n", unsigned{source},
                   unsigned{fault.reason}, AbortReasonName(fault.reason)));
  AppendLog(SendAbort(source, fault.reason) ? "    - A-ABORT was sent\r\n\r\n"
                                            : "    - A-ABORT was NOT sent\r\n\r\n");
  ReportClosedByService("DICOM", peer_, " with an A-ABORT: " + fault.what);
  return EndWith("Failed");
}

bool MCServiceWLCP::SendAbort(std::uint8_t source, std::uint8_t reason) {
  const std::unique_ptr<MCNetData> abort = BuildAbort(source, reason);
  const bool sent = abort && SendAll(*abort);
  if (sent) AwaitPeerClose();
  return sent;
}

void MCServiceWLCP::AwaitPeerClose() {
  // Closed at once with the peer's bytes unread, the connection would be reset, and a reset may
  // cost the peer the A-ABORT still in its buffers: the peer closes first (PS3.8 9.2, state 13),
  // unless it lets the ARTIM time pass.
  Link().EndTls();
  ::shutdown(Socket(), SHUT_WR);
  const auto ends = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_AbortCloseWaitMs.load());
  std::uint8_t chunk[kReceiveChunk];
  for (;;) {
    const int left = MillisecondsLeft(ends, g_AbortCloseWaitMs.load());
    if (left == 0) return;
    SetTimeOuts(Socket(), left);
    if (Receive(chunk) <= 0) return;
  }
}

bool MCServiceWLCP::WaitForRequest(MCNetFieldArray& command, MCNetData& data) {
  if (ahead_) {
    // Read while a C-FIND was answered: served now, or read on where it was left.
    const std::unique_ptr<RequestAhead> ahead = std::move(ahead_);
    command = std::move(ahead->command);
    data.Clear();
    if (ahead->data.size > 0 && !data.Append(ahead->data.data, ahead->data.size)) return false;
    requestKind = ahead->kind;
    contextId = ahead->contextId;
    commandField = ahead->commandField;
    if (ahead->complete) {
      LookUpTransferSyntax();
      return true;
    }
  } else {
    ResetRequest();
  }
  std::uint8_t chunk[kReceiveChunk];
  for (;;) {
    // What followed the last request (a peer may send its next PDU at once) is read first.
    const bool complete = IdentifyRequest(command, data);
    if (abortFault_) return AbortAssociation(abortSource_, *abortFault_);
    if (!complete && !requestIncomplete) return false;
    LookUpTransferSyntax();
    if (!requestIncomplete) return true;
    if (Interrupted()) return false;

    // The time-out counts from the requester's last sign of life: a requester still reading the
    // answer it was sent is not silent. A request begun must also come whole by its deadline,
    // however often a byte of it comes.
    const int silence = g_ServiceTimeoutMs.load();
    int left = silence;
    if (RequestDeadlinePassed(silence, left))
      return AbortAssociation(kAbortSourceServiceUser, RequestTooSlow());
    const std::uint32_t startTick = TickCountMs();
    int received = -1;
    if (left < silence) {
      if (!Link().AwaitBytes(left)) continue;  // the deadline, told at the top
      received = Receive(chunk);
    } else {
      // Between requests its place may go to a new connection, once it has been idle a while.
      if (admission_ != nullptr && Socket() != kNoSocket) admission_->Idle(true);
      if (AwaitBytes(silence)) {
        if (MadeWayForAnother()) return AbortToMakeWay();
        received = Receive(chunk);
      }
    }
    if (MadeWayForAnother()) return AbortToMakeWay();
    if (received <= 0) {
      if (assembler_.BudgetCut()) continue;  // the reading side was shut down: said by the next read
      if (ReceiveTimedOut(startTick, received)) {
        LogTimeOut();
        ReportClosedByService("DICOM", peer_,
                              Format(" after %d ms without a request, its silence time-out", silence));
      }
      return false;
    }
    if (admission_ != nullptr && !admission_->Busy()) return AbortToMakeWay();
    FeedRequest(chunk, received);  // too much: said by the next read
  }
}

bool MCServiceWLCP::FeedRequest(const std::uint8_t* bytes, int count) {
  const auto now = std::chrono::steady_clock::now();
  if (!assembler_.MessageBegun()) requestBegan_ = now;
  lastFed_ = now;
  return assembler_.Feed(bytes, static_cast<std::uint64_t>(count));
}

bool MCServiceWLCP::RequestDeadlinePassed(int limit, int& left) const {
  left = limit;
  if (!assembler_.MessageBegun()) return false;
  left = MillisecondsLeft(requestBegan_ + std::chrono::milliseconds(g_RequestDeadlineMs.load()), limit);
  return left == 0;
}

void MCServiceWLCP::LookUpTransferSyntax() {
  transferSyntax.clear();
  for (const PresentationContext& context : association.contexts) {
    if (context.id == contextId) {
      if (!context.transferSyntaxes.empty()) transferSyntax = context.transferSyntaxes.front();
      break;
    }
  }
  if (transferSyntax.empty()) transferSyntax = kImplicitVRLittleEndianUid;
  transferSyntaxCode = TransferSyntaxCodeOf(transferSyntax);
}

// Reads on through what has arrived of the request. Release and abort come as PDUs of their own;
// every other request is a command set, with a data set when the command announces one.
bool MCServiceWLCP::IdentifyRequest(MCNetFieldArray& command, MCNetData& data) {
  requestIncomplete = true;
  // Anything the provider cannot read ends the association with an A-ABORT (PS3.8 9.2, AA-8).
  const auto abortWith = [this](std::uint8_t source, std::uint8_t reason, std::string what) {
    abortSource_ = source;
    abortFault_ = PduFault{reason, std::move(what)};
    return false;
  };
  for (;;) {
    switch (assembler_.ReadNext()) {
      case MessageReadResult::NeedMore:
        return false;
      case MessageReadResult::Malformed:
        return abortWith(kAbortSourceServiceProvider, assembler_.Fault().reason, assembler_.Fault().what);
      case MessageReadResult::TooLarge:
        // The limit is this system's own, no fault of the protocol: the service user aborts.
        return abortWith(
            kAbortSourceServiceUser, kAbortReasonNotSpecified,
            Format("a request larger than %zu bytes, the most one may take", g_MaxRequestBytes.load()));
      case MessageReadResult::OverBudget:
        return abortWith(kAbortSourceServiceUser, kAbortReasonNotSpecified,
                         Format("a request that would take what the requests being received hold together "
                                "past %llu bytes, the most they may hold",
                                static_cast<unsigned long long>(g_UnfinishedRequestBudgetBytes.load())));
      case MessageReadResult::MadeWay:
        return abortWith(
            kAbortSourceServiceUser, kAbortReasonNotSpecified,
            Format("a request cut short to make room for another address's: what the requests "
                   "being received hold together had reached %llu bytes, the most they may hold, "
                   "and this address held the most",
                   static_cast<unsigned long long>(g_UnfinishedRequestBudgetBytes.load())));
      case MessageReadResult::OtherPdu: {
        const std::uint8_t type = assembler_.OtherPduType();
        if (type != kPduReleaseRequest && type != kPduAbort)
          return abortWith(kAbortSourceServiceProvider, kAbortUnexpectedPdu,
                           Format("an %s in an established association", PduName(type)));
        requestKind = type == kPduReleaseRequest ? KindRelease : KindAbort;
        if (assembler_.CutMessageShort())
          AppendLog(Format("    - The %s came before the request was whole: the request is not served\r\n",
                           PduName(type)));
        return RequestWhole();
      }
      case MessageReadResult::CommandComplete:
        if (!IdentifyCommand(command))
          return abortWith(
              kAbortSourceServiceProvider, kAbortInvalidPduParameterValue,
              Format("a command set that cannot be read (%zu bytes)", assembler_.Command().size()));
        // A request without a data set is whole after its command.
        if (!DataSetExpected(command)) {
          assembler_.EndMessage();
          return RequestWhole();
        }
        break;
      case MessageReadResult::DataSetComplete: {
        data.Clear();
        const bool taken = data.Append(assembler_.DataSet().data(), assembler_.DataSet().size());
        return RequestWhole() && taken;
      }
    }
  }
}

bool MCServiceWLCP::RequestWhole() {
  requestIncomplete = false;
  // Served from its own copies: what the request held while it came is given back whole, so that
  // an association between requests holds none of the budget, and the next request, begun with
  // the bytes fed last, has its deadline from them.
  assembler_.ReleaseMessage();
  requestBegan_ = lastFed_;
  return true;
}

PduFault MCServiceWLCP::RequestTooSlow() const {
  return {kAbortReasonNotSpecified,
          Format("a request not whole %d ms after its first byte, the longest one may take",
                 g_RequestDeadlineMs.load())};
}

bool MCServiceWLCP::IdentifyCommand(MCNetFieldArray& command) {
  commandField = 0;
  contextId = assembler_.ContextId();
  // The command set as its fragments were joined, however many PDVs it took.
  const std::vector<std::uint8_t>& bytes = assembler_.Command();
  if (!command.Decode(kImplicitVRLittleEndian, bytes.data(), bytes.size())) return false;
  std::uint32_t number = 0;
  if (ReadNumber(command.FindField(0x0000, kCommandField), number, false))
    commandField = static_cast<std::uint16_t>(number);

  requestKind = KindUnknown;
  const char* name = "UNKNOWN";
  for (const CommandKind& entry : kCommandKinds) {
    if (entry.commandField == commandField) {
      requestKind = entry.kind;
      name = entry.name;
      break;
    }
  }
  if (requestKind != KindUnknown) SetServiceName(name);
  AppendLog(Format("# %s service request received\r\n", name));
  UpdateRecord(this);
  return true;
}

bool MCServiceWLCP::HandleEcho(MCNetFieldArray command) {
  MCNetCEchoSCP echo;
  MCNetFieldArray response;
  std::unique_ptr<MCNetData> pdu = echo.BuildResponse(command, contextId, response, association.maxPduLength);
  if (!pdu) return false;
  if (SendAll(*pdu)) {
    AppendLog("    - C-ECHO-RSP was sent\r\n");
    AppendLog(DumpLine(response));
    UpdateRecord(this);
    return true;
  }
  AppendLog("    - C-ECHO-RSP was NOT sent\r\n\r\n");
  UpdateRecord(this);
  return false;
}

std::string MCServiceWLCP::AbstractSyntax() const {
  for (const PresentationContext& context : association.contexts)
    if (context.id == contextId)
      return context.transferSyntaxes.empty() ? std::string() : context.abstractSyntax;
  return {};
}

bool MCServiceWLCP::CancelArrived() {
  if (ahead_ && ahead_->complete) return false;  // the next request is whole: nothing more is read
  // What came with the C-FIND itself is read too.
  std::uint8_t chunk[kReceiveChunk];
  while (Link().Readable()) {
    const int received = Receive(chunk);
    // A closed connection shows when the answer is sent; too much is left for the request loop.
    if (received <= 0 || !FeedRequest(chunk, received)) break;
  }

  const std::uint32_t findKind = requestKind;
  const std::uint8_t findContext = contextId;
  const std::uint16_t findCommand = commandField;
  // A C-CANCEL ends the operation it names (PS3.7 9.3.2.3), and no other: one that names another
  // is logged and passed over, and what follows it is read on.
  for (;;) {
    if (!ahead_) {
      ahead_ = std::make_unique<RequestAhead>();
      ResetRequest();
    }
    ahead_->complete = IdentifyRequest(ahead_->command, ahead_->data);
    ahead_->kind = requestKind;
    ahead_->contextId = contextId;
    ahead_->commandField = commandField;
    requestKind = findKind;
    contextId = findContext;
    commandField = findCommand;
    if (!ahead_->complete || ahead_->kind != KindCancel) return false;

    AppendLog(Format("# C-CANCEL-RQ was received from AE Title \"%s\"\r\n\r\n", CallingAETitle().c_str()));
    AppendLog(DumpLine(ahead_->command));
    const bool ours = NamesFind(ahead_->command, messageId);
    if (!ours) LogIgnoredCancel(ahead_->command);
    ahead_.reset();
    if (ours) {
      canceled_ = true;
      return true;
    }
  }
}

bool MCServiceWLCP::AssociationEnding() const {
  return abortFault_ || (ahead_ && ahead_->complete && ahead_->kind == KindAbort);
}

bool MCServiceWLCP::HandleFind(MCNetFieldArray command, MCNetData& data) {
  MCNetFieldArray identifier;
  DecodeFault decodeFault = DecodeFault::None;
  const bool readable =
      data.size == 0 || identifier.Decode(transferSyntaxCode, data.data, data.size, &decodeFault);
  AppendLog(DumpLine(identifier));
  RemoveGroupLengths(identifier, transferSyntaxCode != kImplicitVRLittleEndian);
  lastFindMessageId_ = messageId;

  // Each response is built as its row is read and goes out with the few before it, so that an
  // answer costs the same memory whatever its size; each is logged once it was sent, and stays in
  // the log once the peer has taken it (AppendSentResponses).
  MCNetCFindSCP find(command);
  if (HoldsUnmatchedKeyValue(identifier)) find.WarnOfUnmatchedKeys();
  MCNetData pdus;
  std::string sentLines;
  std::vector<ResponseEnd> responseEnds;
  std::string pendingDump;
  int found = 0;
  int built = 0;
  bool failed = false;
  bool canceled = false;
  bool creating = false;
  const auto startCreating = [&] {
    if (creating) return;
    creating = true;
    AppendLog("    - Creating C-FIND-RSP message\r\n");
  };
  // What the batch being built holds of the answers waiting, from its first response to its send,
  // with what the search holds between its turns.
  std::optional<WaitingAnswer> batch;
  const auto sendBuilt = [&](std::uint64_t searchHolds) {
    if (!batch) batch.emplace(peer_, 0);
    batch->Holds(pdus.size + sentLines.size() + searchHolds);
    const std::uint64_t batchStart = BytesSent();
    const bool sent = SendAll(pdus);
    // A batch the peer ended part way is logged as far as it was sent.
    AppendSentResponses(batchStart, sentLines, responseEnds);
    pdus.Clear();
    sentLines.clear();
    responseEnds.clear();
    batch.reset();
    if (!sent) return false;
    found += built;
    built = 0;
    return true;
  };
  // After a C-CANCEL the final response is the next one sent: what was built and not sent goes.
  const auto cancelArrived = [&] {
    if (!canceled && CancelArrived()) {
      canceled = true;
      batch.reset();
      pdus.Clear();
      sentLines.clear();
      responseEnds.clear();
      built = 0;
      find.CancelFinal();
    }
    return canceled;
  };
  WorklistFileFault fault;
  const std::string abstractSyntax = AbstractSyntax();
  if (abstractSyntax != kModalityWorklistFindUid) {
    // A query of another information model (a Study Root C-FIND on a context the association
    // accepted): scheduled steps are no answer to it.
    AppendLog(NotSupportedLine(abstractSyntax));
    find.RefuseFinal();
  } else if (!readable) {
    // The keys read before the fault are not the request: searched alone, they would answer rows
    // that a key after it rules out, as if they were all the modality asked for.
    const char* why = decodeFault == DecodeFault::TooManyParts
                          ? "The identifier holds too many elements or items for its size"
                          : "The identifier could not be read as a data set";
    AppendLog(Format("    - %s: it is not searched\r\n", why));
    find.RefuseUnreadableIdentifier(why);
  } else if (StepItems(identifier) > 1) {
    // A sequence key holds one item (PS3.4 C.2.2.2.6): keys of several steps ask for no step this
    // system could answer, and one answer item made of them all would repeat its elements.
    AppendLog(Format("    - The Scheduled Procedure Step Sequence holds %zu items, where one is allowed\r\n",
                     StepItems(identifier)));
    find.RefuseIdentifier(0x0040, 0x0100, "More than one item in the Scheduled Procedure Step Sequence");
  } else if (const std::optional<UnreadableKey> key = FindUnreadableDateOrTime(identifier)) {
    // Searched, it would find no step, and the modality would be told that none is scheduled.
    AppendLog("    - " + key->comment + ": the identifier is not searched\r\n");
    find.RefuseIdentifier(key->group, key->element, key->comment);
  } else {
    AppendLog("    - Searching Database\r\n");
    UpdateRecord(this);
    fault = FindWorklistMatches(
        transferSyntaxCode != 0, association.callingAETitle, identifier,
        [&](MCNetFieldArray& match) {
          startCreating();
          if (!batch) batch.emplace(peer_, kResponseBytesPerSend);
          if (!find.AppendPending(pdus, match, transferSyntaxCode, contextId, association.maxPduLength)) {
            failed = true;
            return NextMatch::Stop;
          }
          if (pendingDump.empty()) pendingDump = find.PendingResponse().Dump();
          sentLines += pendingDump;
          sentLines += match.Dump();
          responseEnds.push_back({pdus.size, sentLines.size()});
          ++built;
          batch->Holds(pdus.size + sentLines.size());
          if (AssociationEnding()) return NextMatch::Stop;
          return pdus.size + sentLines.size() >= batch->Limit() ? NextMatch::AfterLettingGo : NextMatch::Row;
        },
        // Sent while the search holds no database connection: a peer that reads slowly, or not at
        // all, keeps none from the next modality, nor a cache or an old view of the file.
        [&](std::uint64_t searchHolds) {
          if (!cancelArrived() && !AssociationEnding() && !sendBuilt(searchHolds)) failed = true;
          return !failed && !canceled && !AssociationEnding();
        },
        &SocketHandle(), peerInAddress_);
  }
  // Closed while searching (the operator's interrupt): no further line.
  if (Socket() == kNoSocket && !failed) return false;
  // No worklist file, or one SQLite cannot open or read to the end: the modality is told, rather
  // than answered an empty or a partial worklist as if that were all it had. What was found before
  // the fault goes out before the failure.
  if (fault.OutOfDescriptors()) {
    AppendLog("    - The worklist database could not be searched: " + fault.ErrorComment() + " (" +
              EscapeControlCharacters(fault.reason) + ")\r\n");
    find.RefuseForLackOfResources(fault.ErrorComment());
  } else if (fault) {
    AppendLog("    - The worklist database could not be searched: " + EscapeControlCharacters(fault.reason) +
              "\r\n");
    find.FailFinal(fault.ErrorComment());
  }
  cancelArrived();
  if (AssociationEnding()) {
    // Served next by the request loop: the peer's A-ABORT, or the A-ABORT for what it sent.
    AppendLog("    - The association ends before the answer is whole: the rest of it is not sent\r\n\r\n");
    UpdateRecord(this);
    return true;
  }
  startCreating();
  if (!failed && find.AppendFinal(pdus, contextId, association.maxPduLength)) {
    sentLines += "\r\n";
    sentLines += DumpLine(find.FinalResponse());
    responseEnds.push_back({pdus.size, sentLines.size()});
    if (sendBuilt(0)) {
      AppendLog(Format("    - C-FIND-RSP was sent (%d records found) \r\n\r\n", found));
      UpdateRecord(this);
      return true;
    }
  }
  AppendLog("    - C-FIND-RSP was NOT sent\r\n\r\n");
  UpdateRecord(this);
  return false;
}

bool MCServiceWLCP::SendReleaseResponse() {
  if (Socket() == kNoSocket || Socket() == 0) return false;
  AppendLog("# Sending A-RELEASE-AC...\r\n");
  std::unique_ptr<MCNetData> release = BuildReleaseResponse();
  const bool sent = release && SendAll(*release);
  AppendLog(sent ? "    - A-RELEASE-AC was sent\r\n\r\n" : "    - A-RELEASE-AC was NOT sent\r\n\r\n");
  UpdateRecord(this);
  return sent;
}
