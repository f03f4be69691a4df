#include "net/MCServiceWLCP.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "dicom/UidGenerator.h"
#include "net/MCNetCEchoSCP.h"
#include "net/MCNetCFindSCP.h"
#include "net/MCNetNCreateSCP.h"
#include "net/MCNetNGetSCP.h"
#include "net/ServiceRegistry.h"
#include "net/UpperLayerPdu.h"
#include "platform/Text.h"
#include "worklist/WorklistMatching.h"

std::atomic<int> g_ServiceTimeoutMs{60000};
std::atomic<std::size_t> g_MaxRequestBytes{64u * 1024u * 1024u};

namespace {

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

std::uint32_t ReadBigEndian32(const std::uint8_t* bytes) { return MCNetUtilities::ReadUInt32BE(bytes); }

// The group lengths of every group (element number 0000) take no part in the search.
void RemoveGroupLengths(MCNetFieldArray& set) {
  std::erase_if(set.fields,
                [](const std::unique_ptr<MCNetField>& field) { return !field || field->element == 0x0000; });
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
  char address[INET_ADDRSTRLEN] = "";
  if (connection != nullptr) ::inet_ntop(AF_INET, &connection->peerAddress.sin_addr, address, sizeof address);
  AppendLog(Format("# Connected with peer %s\r\n", address));
  SetTimeOuts(Socket(), g_ServiceTimeoutMs.load());
  SetRole("SCP");
  SetResult("");
  SetState("Connected");

  MCNetAAssociate associate;
  AppendLog("# Receiving A-ASSOCIATE-RQ...\r\n");
  AssociateRequestHeader requestHeader{};
  if (!ReceiveAssociateRequest(associate, requestHeader)) {
    if (Result() != "Failed (time out)") SetResult("Failed");
    UpdateRecord(this);
    return;
  }
  if (!SendAssociateAccept(associate, requestHeader)) {
    SetResult("Failed");
    UpdateRecord(this);
    return;
  }
  AppendLog("# Waiting for service request...\r\n");
  UpdateRecord(this);

  for (;;) {
    MCNetFieldArray command;
    MCNetData data;
    if (!WaitForRequest(command, data)) return;
    if (Interrupted()) return;
    std::uint32_t id = 0;
    if (ReadNumber(command.FindField(0x0000, 0x0110), id, true)) messageId = static_cast<std::uint16_t>(id);
    if (!ServeRequest(command, data)) return;
  }
}

bool MCServiceWLCP::ServeRequest(MCNetFieldArray& command, MCNetData& data) {
  const std::string calling = CallingAETitle();
  switch (requestKind) {
    case KindAbort:
      AppendLog(Format("# A-ABORT-RQ was received from AE Title \"%s\"\r\n\r\n", calling.c_str()));
      SetResult("Aborted");
      UpdateRecord(this);
      return false;
    case KindRelease: {
      AppendLog(Format("# A-RELEASE-RQ was received from AE Title \"%s\"\r\n\r\n", calling.c_str()));
      const bool sent = SendReleaseResponse();
      SetResult(sent && lastResponseSent ? "Succeeded" : "Failed");
      UpdateRecord(this);
      return false;
    }
    case KindEcho:
      SetServiceName("C-ECHO");
      AppendLog(Format("    - C-ECHO-RQ was received from AE Title \"%s\"\r\n", calling.c_str()));
      AppendLog(DumpLine(command));
      AppendLog("# Sending C-ECHO-RSP...\r\n");
      if (!HandleEcho(command)) {
        SetResult("Failed");
        UpdateRecord(this);
        return false;
      }
      return true;
    case KindFind:
      SetServiceName("C-FIND");
      AppendLog(Format("    - C-FIND-RQ was received from AE Title \"%s\"\r\n", calling.c_str()));
      AppendLog(DumpLine(command));
      if (!HandleFind(command, data)) {
        SetResult("Failed");
        UpdateRecord(this);
        return false;
      }
      return true;
    case KindCancel:
      AppendLog(Format("# C-CANCEL-RQ was received from AE Title \"%s\"\r\n\r\n", calling.c_str()));
      AppendLog(DumpLine(command));
      SetResult("Canceled");
      UpdateRecord(this);
      return false;
    case KindCreate:
      ServeCreate(command, data);
      return true;
    case KindSet:
      ServeSet(command, data);
      return true;
    default:
      ServeUnsupported(command, data);
      return false;
  }
}

MCNetFieldArray MCServiceWLCP::ReadPrintRequest(const char* name, MCNetFieldArray& command,
                                                const MCNetData& data) {
  AppendLog(Format("# %s-RQ was received from AE Title \"%s\"\r\n", name, CallingAETitle().c_str()));
  AppendLog(DumpLine(command));
  LookUpTransferSyntax();
  MCNetFieldArray dataSet;
  dataSet.Decode(transferSyntaxCode, data.data, data.size);
  AppendLog(DumpLine(dataSet));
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
  MCNetFieldArray dataSet = ReadPrintRequest("N-CREATE", command, data);
  instanceUid = GenerateUID(g_UidRoots[0]);
  MCNetNCreateSCP creator;
  creator.uidRoot = "1.2.300";
  creator.instanceUid = instanceUid;
  MCNetFieldArray response;
  const std::unique_ptr<MCNetData> pdus = creator.BuildResponse(transferSyntaxCode, command, contextId,
                                                                response, dataSet, association.maxPduLength);
  SendPrintResponse("N-CREATE", pdus, DumpLine(response) + DumpLine(dataSet));
}

void MCServiceWLCP::ServeSet(MCNetFieldArray& command, MCNetData& data) {
  ReadPrintRequest("N-SET", command, data);
  MCNetNGetSCP setter;
  MCNetFieldArray response;
  const std::unique_ptr<MCNetData> pdus =
      setter.BuildNSetResponse(command, contextId, response, association.maxPduLength);
  SendPrintResponse("N-SET", pdus, DumpLine(response));
}

void MCServiceWLCP::ServeUnsupported(MCNetFieldArray& command, MCNetData& data) {
  AppendLog(DumpLine(command));
  MCNetFieldArray dataSet;
  dataSet.Decode(transferSyntaxCode, data.data, data.size);
  AppendLog(DumpLine(dataSet));
  AppendLog(Format("    - Unsupported service request (%XH) was received from AE Title \"%s\"\r\n\r\n",
                   static_cast<unsigned>(commandField), CallingAETitle().c_str()));
  SetResult("Unsupported");
  UpdateRecord(this);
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
  const int length = static_cast<int>(pdus.size);
  return Send(pdus.data, length) == length;
}

bool MCServiceWLCP::ReceiveAssociateRequest(MCNetAAssociate& associate,
                                            AssociateRequestHeader& requestHeader) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[kReceiveChunk];
  for (;;) {
    const std::uint32_t startTick = TickCountMs();
    const int received = Receive(chunk);
    if (received <= 0) {
      if (ReceiveTimedOut(startTick, received)) LogTimeOut();
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + received);
    std::uint32_t consumed = 0;
    association = MCNetAssociationData();
    const bool parsed = associate.ParseAssociateRequest(bytes.data(), bytes.size(), InterruptFlag(),
                                                        requestHeader, association, consumed);
    if (parsed) {
      SetPeerAETitle(association.callingAETitle);
      std::string lines = Format("# A-ASSOCIATE-RQ was received from AE Title \"%s\"\r\n",
                                 association.callingAETitle.c_str());
      for (const PresentationContext& context : association.contexts) {
        lines += Format("    - Presentation Context %d: %s\r\n", context.id, context.abstractSyntax.c_str());
        int number = 1;
        for (const std::string& syntax : context.transferSyntaxes)
          lines += Format("        - Proposed transfer syntax %d: %s\r\n", number++, syntax.c_str());
      }
      lines += "\r\n";
      AppendLog(lines);
      UpdateRecord(this);
      return true;
    }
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
  std::string lines = "# Sending A-ASSOCIATE-AC...\r\n";
  for (const PresentationContext& context : association.contexts) {
    lines += Format("    - Presentation Context %d: %s\r\n", context.id, context.abstractSyntax.c_str());
    int number = 1;
    for (const std::string& syntax : context.transferSyntaxes)
      lines += Format("        - Accepted transfer syntax %d: %s\r\n", number++, syntax.c_str());
  }
  lines += "\r\n";
  AppendLog(lines);
  const bool sent = SendAll(*accept);
  AppendLog(sent ? "    - A-ASSOCIATE-AC was sent\r\n\r\n" : "    - A-ASSOCIATE-AC was NOT sent\r\n\r\n");
  UpdateRecord(this);
  return sent;
}

void MCServiceWLCP::ResetRequest() {
  // What followed the last request (a peer may send its next PDU at once) starts the next one.
  received_.erase(received_.begin(),
                  received_.begin() + static_cast<std::ptrdiff_t>(std::min(walked_, received_.size())));
  walked_ = 0;
  pduEnd_ = 0;
  commandRead_ = false;
  commandUnreadable_ = false;
  dataExpected_ = false;
  fragments_.clear();
  malformed_ = false;
}

bool MCServiceWLCP::WaitForRequest(MCNetFieldArray& command, MCNetData& data) {
  ResetRequest();
  std::uint8_t chunk[kReceiveChunk];
  bool pending = !received_.empty();
  for (;;) {
    if (!pending) {
      const std::uint32_t startTick = TickCountMs();
      const int received = Receive(chunk);
      if (received <= 0) {
        if (ReceiveTimedOut(startTick, received)) LogTimeOut();
        return false;
      }
      if (received_.size() + static_cast<std::size_t>(received) > g_MaxRequestBytes.load()) {
        SetResult("Failed");
        UpdateRecord(this);
        return false;
      }
      received_.insert(received_.end(), chunk, chunk + received);
    }
    pending = false;
    const bool complete = IdentifyRequest(command, data);
    if (malformed_) {
      SetResult("Failed");
      UpdateRecord(this);
      return false;
    }
    if (!complete && !requestIncomplete) return false;
    LookUpTransferSyntax();
    if (!requestIncomplete) return true;
    if (Interrupted()) return false;
  }
}

void MCServiceWLCP::LookUpTransferSyntax() {
  transferSyntax.clear();
  for (const PresentationContext& context : association.contexts) {
    if (context.id == contextId) {
      if (!context.transferSyntaxes.empty()) transferSyntax = context.transferSyntaxes.front();
      break;
    }
  }
  if (transferSyntax.empty()) transferSyntax = "1.2.840.10008.1.2";
  if (transferSyntax == "1.2.840.10008.1.2") {
    transferSyntaxCode = 0;
  } else if (transferSyntax == "1.2.840.10008.1.2.2") {
    transferSyntaxCode = 2;
  } else {
    transferSyntaxCode = 1;
  }
}

// Walks the bytes received since the last request. Whole PDVs are taken once and never read again,
// so a large data set costs time in proportion to its size.
bool MCServiceWLCP::IdentifyRequest(MCNetFieldArray& command, MCNetData& data) {
  requestIncomplete = true;
  const std::uint8_t* bytes = received_.data();
  const std::size_t length = received_.size();
  if (length == 0) return false;

  if (bytes[0] == 0x05 || bytes[0] == 0x07) {
    requestKind = bytes[0] == 0x05 ? KindRelease : KindAbort;
    if (length < 10) return false;
    walked_ = 10;
    requestIncomplete = false;
    return true;
  }

  if (!commandRead_) {
    // Any other first byte is read as a P-DATA-TF, its type untested.
    if (length < 12) return false;
    const std::uint64_t pduLength = ReadBigEndian32(bytes + 2);
    const std::uint64_t pdvLength = ReadBigEndian32(bytes + 6);
    if (pduLength + 6 > g_MaxRequestBytes.load() || pdvLength < 2 || pdvLength + 4 > pduLength) {
      malformed_ = true;
      return false;
    }
    if (length < 10 + pdvLength) return false;
    if (commandUnreadable_) return false;
    commandField = 0;
    contextId = bytes[10];
    if (!command.Decode(0, bytes + 12, pdvLength - 2)) {
      // A command that does not decode whole stays unread until the time-out.
      commandUnreadable_ = true;
      return false;
    }
    commandRead_ = true;
    walked_ = 10 + pdvLength;
    pduEnd_ = 6 + pduLength;
    std::uint32_t number = 0;
    if (ReadNumber(command.FindField(0x0000, 0x0100), number, false))
      commandField = static_cast<std::uint16_t>(number);
    const MCNetField* dataSetType = command.FindField(0x0000, 0x0800);
    dataExpected_ = ReadNumber(dataSetType, number, false) && number != 0x0101;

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

    // A request without a data set is whole after its command, whatever follows it.
    if (!dataExpected_) {
      requestIncomplete = false;
      return true;
    }
  }

  while (walked_ < length && !Interrupted()) {
    const std::uint8_t type = bytes[walked_];
    if (type == 0x04) {
      if (length - walked_ < 6) return false;
      const std::uint64_t pduLength = ReadBigEndian32(bytes + walked_ + 2);
      if (walked_ + 6 + pduLength > g_MaxRequestBytes.load()) {
        malformed_ = true;
        return false;
      }
      pduEnd_ = walked_ + 6 + pduLength;
      walked_ += 6;
    } else if (type == 0x00) {
      if (walked_ >= pduEnd_) {
        malformed_ = true;
        return false;
      }
      if (length - walked_ < 6) return false;
      const std::uint64_t pdvLength = ReadBigEndian32(bytes + walked_);
      if (pdvLength < 2 || walked_ + 4 + pdvLength > pduEnd_) {
        malformed_ = true;
        return false;
      }
      if (length - walked_ < 4 + pdvLength) return false;
      const std::uint8_t control = bytes[walked_ + 5];
      fragments_.insert(fragments_.end(), bytes + walked_ + 6, bytes + walked_ + 4 + pdvLength);
      walked_ += 4 + pdvLength;
      if (control == 0x02) {
        data.Clear();
        if (!data.Append(fragments_.data(), fragments_.size())) {
          requestIncomplete = false;
          return false;
        }
        requestIncomplete = false;
        return true;
      }
    } else {
      break;
    }
  }
  return false;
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

bool MCServiceWLCP::HandleFind(MCNetFieldArray command, MCNetData& data) {
  MCNetFieldArray identifier;
  if (data.size > 0) identifier.Decode(transferSyntaxCode, data.data, data.size);
  AppendLog(DumpLine(identifier));
  RemoveGroupLengths(identifier);
  AppendLog("    - Searching Database\r\n");
  UpdateRecord(this);

  std::vector<MCNetFieldArray> matches;
  FindWorklistMatches(transferSyntaxCode != 0, CallingAETitle(), identifier, matches, &SocketHandle());
  if (Socket() == kNoSocket) return false;
  AppendLog("    - Creating C-FIND-RSP message\r\n");

  MCNetCFindSCP find;
  MCNetFieldArray finalResponse;
  std::vector<MCNetFieldArray> pendingResponses;
  std::unique_ptr<MCNetData> pdus =
      find.BuildResponses(transferSyntaxCode, command, matches, contextId, finalResponse, pendingResponses,
                          association.maxPduLength);
  if (!pdus) return false;
  if (SendAll(*pdus)) {
    std::string lines;
    for (std::size_t i = 0; i < matches.size() && i < pendingResponses.size(); ++i) {
      lines += pendingResponses[i].Dump();
      lines += matches[i].Dump();
    }
    lines += "\r\n";
    lines += DumpLine(finalResponse);
    lines +=
        Format("    - C-FIND-RSP was sent (%d records found) \r\n\r\n", static_cast<int>(matches.size()));
    AppendLog(lines);
    UpdateRecord(this);
    return true;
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
