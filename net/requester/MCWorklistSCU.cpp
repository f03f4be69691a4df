#include "net/requester/MCWorklistSCU.h"

#include <memory>

#include "net/MCNetAAssociate.h"
#include "net/requester/MCNetCFindSCU.h"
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

PresentationContext MCWorklistSCU::FirstContext() const {
  return presentationContexts.empty() ? PresentationContext{1, "", {}} : presentationContexts.front();
}

bool MCWorklistSCU::SendFindRequest(MCNetFieldArray identifier, std::string modality,
                                    std::string stationAETitle, std::string startDate) {
  if (!IsConnected()) return false;
  AppendLog(Format("# Sending C-Find-RQ to AE Title \"%s\"...\r\n", PeerAETitle().c_str()));
  MCNetCFindSCU find;
  MCNetFieldArray command;
  MCNetFieldArray identifierOut;
  std::unique_ptr<MCNetData> request(find.BuildRequest(std::move(identifier), modality, stationAETitle,
                                                       startDate, FirstContext(), messageId, command,
                                                       identifierOut));
  if (!request) return false;
  const bool sent = request->size <= 0x7FFFFFFF &&
                    Send(request->data, static_cast<int>(request->size)) == static_cast<int>(request->size);
  AppendLog(sent ? "    - C-FIND-RQ was sent\r\n" : "    - C-FIND-RQ was NOT sent\r\n\r\n");
  AppendDump(command);
  AppendDump(identifierOut);
  if (sent) AppendLog("# Waiting for C-FIND-RSP...\r\n");
  return sent;
}

bool MCWorklistSCU::ReceiveFindResponses(const WorklistRowSink& onRow) {
  MCNetCFindSCU find;
  // One response, not the whole series, is bounded: a long result is no fault.
  find.BeginResponses(kMaxWaitBytes);
  const std::uint8_t dataSetSyntax = MCNetCFindSCU::DataSetSyntaxOf(FirstContext());
  // Logged a few responses at a time, so that a long series costs the log's bounded memory, not
  // its whole text.
  std::string lines = Format("    - C-FIND-RSP was received from AE Title \"%s\"\r\n", PeerAETitle().c_str());
  const auto onResponse = [&](MCNetFieldArray& command, MCNetFieldArray* match) {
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
    switch (find.ReadResponses(bytes, length, InterruptFlag(), dataSetSyntax, onResponse)) {
      case MCNetCFindSCU::ResponseStep::Done:
        AppendLog(lines + "\r\n");
        return WaitStep::Succeeded;
      case MCNetCFindSCU::ResponseStep::NeedMore:
        return Interrupted() ? WaitStep::Failed : WaitStep::NeedMore;
      case MCNetCFindSCU::ResponseStep::Aborted:
        return WaitStep::Aborted;
      case MCNetCFindSCU::ResponseStep::Failed:
        break;
    }
    return WaitStep::Failed;
  };
  return Wait("CFindResponse", "C-FIND", onPiece, WaitBytes::Piece);
}

bool MCWorklistSCU::Run(MCNetFieldArray identifier, std::string modality, std::string stationAETitle,
                        std::string startDate, std::vector<PresentationContext> contexts,
                        const WorklistRowSink& onRow) {
  SetResult("");
  if (!SendAssociateRequest(std::move(contexts)) || !ReceiveAssociateResponse() ||
      !SendFindRequest(std::move(identifier), modality, stationAETitle, startDate)) {
    SetResult("Failed");
    return false;
  }
  const bool answered = ReceiveFindResponses(onRow);
  return EndConversation(answered);
}

int WorklistQueryThread(WorklistQueryJob* job) {
  const std::vector<PresentationContext> contexts = {
      {1, kModalityWorklistFindUid, {kImplicitVRLittleEndianUid, kExplicitVRLittleEndianUid}}};
  bool result = false;
  {
    MCWorklistSCU query(job->peerAETitle);
    query.SetServiceName("C-FIND");
    query.received = &job->received;
    bool stopped = false;
    {
      const std::lock_guard<std::mutex> lock(job->clientLock);
      job->client = &query;
      stopped = job->stopped;
    }
    // A port outside the 16-bit range names no node; it must not wrap round to another one.
    if (!stopped && job->port >= 0 && job->port <= 0xFFFF &&
        query.Connect(job->host, static_cast<std::uint16_t>(job->port), MCWorklistSCU::timeoutSeconds,
                      job->tls))
      result = query.Run(job->identifier, job->modality, job->stationAETitle, job->startDate, contexts,
                         job->onRow);
    {
      const std::lock_guard<std::mutex> lock(job->clientLock);
      job->client = nullptr;
    }
    job->result = result ? 1 : 0;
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
  thread_ = std::thread(WorklistQueryThread, &job_);
}

WorklistQueryRun::~WorklistQueryRun() {
  if (!thread_.joinable()) return;
  if (!Finished()) Stop();
  thread_.join();
}

void WorklistQueryRun::Stop() {
  const std::lock_guard<std::mutex> lock(job_.clientLock);
  job_.stopped = true;
  if (job_.client) job_.client->Interrupt();
}

bool WorklistQueryRun::Join() {
  // Joining waits for the thread's end, which comes after its write of `done`.
  if (thread_.joinable()) thread_.join();
  return Finished() && job_.result == 1;
}

bool RunWorklistQuery(std::string peerAETitle, std::string host, int port, MCNetFieldArray identifier,
                      std::string modality, std::string stationAETitle, std::string startDate,
                      std::vector<MCNetFieldArray>* rows, TlsContext* tls) {
  WorklistQueryRun query(std::move(peerAETitle), std::move(host), port, std::move(identifier),
                         std::move(modality), std::move(stationAETitle), std::move(startDate), rows, tls);
  return query.Join();
}
