#include "net/requester/MCWorklistSCU.h"

#include <memory>

#include "net/MCNetAAssociate.h"
#include "net/requester/MCNetCFindSCU.h"
#include "platform/Text.h"

std::atomic<int> MCWorklistSCU::timeoutSeconds{60};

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

bool MCWorklistSCU::ReceiveFindResponses(std::vector<MCNetFieldArray>* rows) {
  MCNetCFindSCU find;
  return Wait("CFindResponse", "C-FIND", [&](const std::uint8_t* bytes, std::uint64_t length) {
    const std::uint8_t dataSetSyntax = MCNetCFindSCU::DataSetSyntaxOf(FirstContext());
    std::vector<MCNetFieldArray> commands;
    if (find.ParseResponse(bytes, length, InterruptFlag(), dataSetSyntax, commands, *rows)) {
      std::string lines =
          Format("    - C-FIND-RSP was received from AE Title \"%s\"\r\n", PeerAETitle().c_str());
      for (std::size_t i = 0; i < commands.size(); ++i) {
        lines += commands[i].Dump();
        if (i < rows->size()) lines += "\r\n" + (*rows)[i].Dump();
        lines += "\r\n";
      }
      AppendLog(lines + "\r\n");
      return WaitStep::Succeeded;
    }
    return (find.moreExpected || find.pending) && !Interrupted() ? WaitStep::NeedMore : WaitStep::Failed;
  });
}

bool MCWorklistSCU::Run(MCNetFieldArray identifier, std::string modality, std::string stationAETitle,
                        std::string startDate, std::vector<PresentationContext> contexts,
                        std::vector<MCNetFieldArray>* rows) {
  SetResult("");
  if (!SendAssociateRequest(std::move(contexts)) || !ReceiveAssociateResponse() ||
      !SendFindRequest(std::move(identifier), modality, stationAETitle, startDate)) {
    SetResult("Failed");
    return false;
  }
  const bool answered = ReceiveFindResponses(rows);
  return EndConversation(answered);
}

int WorklistQueryThread(WorklistQueryJob* job) {
  const std::vector<PresentationContext> contexts = {
      {1, kModalityWorklistFindUid, {kImplicitVRLittleEndianUid, kExplicitVRLittleEndianUid}}};
  bool result = false;
  {
    MCWorklistSCU query(job->peerAETitle);
    query.SetServiceName("C-FIND");
    // A port outside the 16-bit range names no node; it must not wrap round to another one.
    if (job->port >= 0 && job->port <= 0xFFFF &&
        query.Connect(job->host, static_cast<std::uint16_t>(job->port), MCWorklistSCU::timeoutSeconds,
                      job->tls))
      result =
          query.Run(job->identifier, job->modality, job->stationAETitle, job->startDate, contexts, job->rows);
    job->result = result ? 1 : 0;
    job->done.store(1, std::memory_order_release);
  }
  return 0;
}

bool RunWorklistQuery(std::string peerAETitle, std::string host, int port, MCNetFieldArray identifier,
                      std::string modality, std::string stationAETitle, std::string startDate,
                      std::vector<MCNetFieldArray>* rows, TlsContext* tls) {
  WorklistQueryJob job;
  job.tls = tls;
  job.peerAETitle = std::move(peerAETitle);
  job.host = std::move(host);
  job.port = port;
  job.identifier = identifier;
  job.modality = std::move(modality);
  job.stationAETitle = std::move(stationAETitle);
  job.startDate = std::move(startDate);
  job.rows = rows;
  std::thread thread(WorklistQueryThread, &job);
  job.threadId = thread.get_id();
  // Joining waits for the thread's end, which comes after its write of `done`.
  thread.join();
  return job.done.load(std::memory_order_acquire) == 1 && job.result == 1;
}
