#include "net/requester/MCWorklistSCU.h"

#include <memory>

#include "net/MCNetAAssociate.h"
#include "net/requester/MCNetCFindSCU.h"
#include "net/requester/PeerAnswer.h"
#include "platform/Text.h"

std::atomic<int> MCWorklistSCU::timeoutSeconds{60};

namespace {

constexpr std::size_t kLogBatchBytes = 64u * 1024u;

// A sink that collects the data sets in `rows`, emptied first.
WorklistRowSink RowsInto(std::vector<MCNetFieldArray>* rows) {
  rows->clear();
  return [rows](MCNetFieldArray& row) { rows->push_back(std::move(row)); };
}

}  // namespace

MCWorklistSCU::~MCWorklistSCU() { Close(); }

bool MCWorklistSCU::SendFindRequest(MCNetFieldArray identifier, std::string modality,
                                    std::string stationAETitle, std::string startDate) {
  if (!IsConnected() || AbortedOnRequest()) return false;
  AppendLog(Format("# Sending C-Find-RQ to AE Title \"%s\"...\r\n", PeerAETitle().c_str()));
  MCNetCFindSCU find;
  MCNetFieldArray command;
  MCNetFieldArray identifierOut;
  std::unique_ptr<MCNetData> request(find.BuildRequest(std::move(identifier), modality, stationAETitle,
                                                       startDate, UsedContext(), messageId, command,
                                                       identifierOut, PeerMaxPduLength()));
  if (!request) {
    Fail("C-FIND-RQ Not Built");
    return false;
  }
  const bool sent = request->size <= 0x7FFFFFFF &&
                    Send(request->data, static_cast<int>(request->size)) == static_cast<int>(request->size);
  AppendLog(sent ? "    - C-FIND-RQ was sent\r\n" : "    - C-FIND-RQ was NOT sent\r\n\r\n");
  AppendDump(command);
  AppendDump(identifierOut);
  if (sent) AppendLog("# Waiting for C-FIND-RSP...\r\n");
  if (!sent) Fail("C-FIND-RQ Not Sent");
  return sent;
}

bool MCWorklistSCU::ReceiveFindResponses(const WorklistRowSink& onRow) {
  MCNetCFindSCU find;
  // One response, not the whole series, is bounded: a long result is no fault.
  find.BeginResponses(kMaxWaitBytes);
  find.ExpectResponsesTo({kCFindResponse, messageId, UsedContext().id});
  const std::uint8_t dataSetSyntax = MCNetCFindSCU::DataSetSyntaxOf(UsedContext());
  MCNetFieldArray finalCommand;
  // Logged a few responses at a time, so that a long series costs the log's bounded memory, not
  // its whole text.
  std::string lines = Format("    - C-FIND-RSP was received from AE Title \"%s\"\r\n", PeerAETitle().c_str());
  bool responseRead = false;
  const auto onResponse = [&](MCNetFieldArray& command, MCNetFieldArray* match) {
    responseRead = true;
    if (!find.pending) finalCommand = command;
    lines += command.Dump();
    if (match) {
      lines += "\r\n" + match->Dump();
      onRow(*match);
    }
    lines += "\r\n";
    if (lines.size() >= kLogBatchBytes) {
      AppendLog(lines);
      lines.clear();
    }
  };
  const auto onPiece = [&](const std::uint8_t* bytes, std::uint64_t length) {
    if (received) received->fetch_add(length);
    responseRead = false;
    switch (find.ReadResponses(bytes, length, InterruptFlag(), dataSetSyntax, onResponse)) {
      case MCNetCFindSCU::ResponseStep::Done: {
        AppendLog(lines + "\r\n");
        // Only success, or a warning, answers the query; any other final status fails it, whatever
        // matches came before.
        const std::string status = ResponseStatusText("Final Find Response", find.status, finalCommand);
        switch (ClassOfStatus(find.status)) {
          case StatusClass::Success:
            return WaitStep::Succeeded;
          case StatusClass::Warning:
            Warn(status);
            return WaitStep::Succeeded;
          default:
            Fail(status);
            return WaitStep::Failed;
        }
      }
      case MCNetCFindSCU::ResponseStep::NeedMore:
        // Each response must come whole within the time-out, however slowly its bytes come; a long
        // series of responses that each come in time is no fault.
        if (Interrupted()) return WaitStep::Failed;
        return responseRead ? WaitStep::NextMessage : WaitStep::NeedMore;
      case MCNetCFindSCU::ResponseStep::Aborted:
        return WaitStep::Aborted;
      case MCNetCFindSCU::ResponseStep::Mismatch:
        // The matches before it stay the peer's answer so far; this one answers something else.
        AppendLog(lines);
        lines.clear();
        AppendLog(
            Format("    - C-FIND-RSP was expected, another message was received from AE Title \"%s\"\r\n",
                   PeerAETitle().c_str()));
        return EndWithAbort(find.mismatch);
      case MCNetCFindSCU::ResponseStep::OtherPdu:
        AppendLog(lines);
        lines.clear();
        return EndOnOtherPdu(find.otherPduType);
      case MCNetCFindSCU::ResponseStep::Malformed:
        // Nothing after bytes that cannot be framed can be read: the association is aborted, not
        // released, as PS3.8 answers an invalid PDU.
        AppendLog(lines);
        lines.clear();
        return EndOnFault(NotReadableText("C-FIND-RSP", find.fault), find.fault);
      case MCNetCFindSCU::ResponseStep::Failed:
        break;
    }
    if (Interrupted()) return WaitStep::Failed;
    // A response that cannot be read leaves the series unfinished: a release would meet the rest.
    AppendLog(lines);
    lines.clear();
    return EndWithAbort(find.unreadable.empty() ? "C-FIND-RSP Not Readable"
                                                : "C-FIND-RSP Not Readable: " + find.unreadable);
  };
  return Wait("CFindResponse", "C-FIND", onPiece, WaitBytes::Piece);
}

bool MCWorklistSCU::Run(MCNetFieldArray identifier, std::string modality, std::string stationAETitle,
                        std::string startDate, std::vector<PresentationContext> contexts,
                        const WorklistRowSink& onRow) {
  SetResult("");
  if (!SendAssociateRequest(std::move(contexts)) || !ReceiveAssociateResponse()) {
    SetResult("Failed");
    return false;
  }
  // Nothing goes on a context the peer refused: the association is released unused.
  if (!UseAcceptedContext(kModalityWorklistFindUid, "Modality Worklist Information Model - FIND"))
    return EndConversation(false);
  if (!SendFindRequest(std::move(identifier), modality, stationAETitle, startDate)) {
    SetResult("Failed");
    return false;
  }
  const bool answered = ReceiveFindResponses(onRow);
  return EndConversation(answered);
}

namespace {

bool Query(RequesterJob& shared, MCServiceCU& client) {
  auto& job = static_cast<WorklistQueryJob&>(shared);
  auto& query = static_cast<MCWorklistSCU&>(client);
  const std::vector<PresentationContext> contexts = {
      {1, kModalityWorklistFindUid, {kImplicitVRLittleEndianUid, kExplicitVRLittleEndianUid}}};
  // A port outside the 16-bit range names no node; it must not wrap round to another one.
  return job.port >= 0 && job.port <= 0xFFFF &&
         query.Connect(job.host, static_cast<std::uint16_t>(job.port), MCWorklistSCU::timeoutSeconds,
                       job.tls) &&
         query.Run(job.identifier, job.modality, job.stationAETitle, job.startDate, contexts, job.onRow);
}

}  // namespace

int WorklistQueryThread(WorklistQueryJob* job) {
  {
    MCWorklistSCU query(job->peerAETitle);
    query.SetServiceName("C-FIND");
    query.received = &job->received;
    RunClient(*job, query, Query);
  }
  job->done.store(1, std::memory_order_release);
  return 0;
}

WorklistQueryRun::WorklistQueryRun(std::string peerAETitle, std::string host, int port,
                                   MCNetFieldArray identifier, std::string modality,
                                   std::string stationAETitle, std::string startDate,
                                   std::vector<MCNetFieldArray>* rows, TlsContext* tls)
    : WorklistQueryRun(std::move(peerAETitle), std::move(host), port, std::move(identifier),
                       std::move(modality), std::move(stationAETitle), std::move(startDate), RowsInto(rows),
                       tls) {}

WorklistQueryRun::WorklistQueryRun(std::string peerAETitle, std::string host, int port,
                                   MCNetFieldArray identifier, std::string modality,
                                   std::string stationAETitle, std::string startDate, WorklistRowSink onRow,
                                   TlsContext* tls) {
  job_.tls = tls;
  job_.peerAETitle = std::move(peerAETitle);
  job_.host = std::move(host);
  job_.port = port;
  job_.identifier = std::move(identifier);
  job_.modality = std::move(modality);
  job_.stationAETitle = std::move(stationAETitle);
  job_.startDate = std::move(startDate);
  job_.onRow = std::move(onRow);
  Start(WorklistQueryThread);
}

bool RunWorklistQuery(std::string peerAETitle, std::string host, int port, MCNetFieldArray identifier,
                      std::string modality, std::string stationAETitle, std::string startDate,
                      std::vector<MCNetFieldArray>* rows, TlsContext* tls) {
  WorklistQueryRun query(std::move(peerAETitle), std::move(host), port, std::move(identifier),
                         std::move(modality), std::move(stationAETitle), std::move(startDate), rows, tls);
  return query.Join();
}
