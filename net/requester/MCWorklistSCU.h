// The worklist query client: one C-FIND of the Modality Worklist Information Model on a thread of
// its own, the fixed key list with the caller's values put in, every pending response's data set
// handed on as it arrives, until the final one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dicom/MCNetFieldArray.h"
#include "net/requester/MCServiceCU.h"
#include "net/requester/RequesterRun.h"

// Takes each match's data set as it arrives, on the query's thread; it may move from it.
using WorklistRowSink = std::function<void(MCNetFieldArray& row)>;

// What passes a query to its thread and the result back; it lives in the WorklistQueryRun, which
// outlives the thread.
struct WorklistQueryJob : RequesterJob {
  std::string peerAETitle;
  std::string host;
  int port = 0;
  TlsContext* tls = nullptr;  // null: in the clear
  std::string modality;
  std::string stationAETitle;
  std::string startDate;
  MCNetFieldArray identifier;
  WorklistRowSink onRow;
  // The bytes of responses received so far: a query that receives is alive.
  std::atomic<std::uint64_t> received{0};
};

class MCWorklistSCU : public MCServiceCU {
 public:
  // The connection attempt and every send and receive of a query. Tests may lower it.
  static std::atomic<int> timeoutSeconds;

  using MCServiceCU::MCServiceCU;
  ~MCWorklistSCU() override;

  // The conversation on a connected client: association, C-FIND-RQ, the responses, release.
  bool Run(MCNetFieldArray identifier, std::string modality, std::string stationAETitle,
           std::string startDate, std::vector<PresentationContext> contexts, const WorklistRowSink& onRow);
  bool SendFindRequest(MCNetFieldArray identifier, std::string modality, std::string stationAETitle,
                       std::string startDate);
  // Reads the responses as they come, each byte once: `onRow` receives one data set per match.
  bool ReceiveFindResponses(const WorklistRowSink& onRow);

  // Counts the bytes of responses received, when set.
  std::atomic<std::uint64_t>* received = nullptr;
};

// The thread routine of a query; returns 0.
int WorklistQueryThread(WorklistQueryJob* job);

// One query on a thread of its own, started by the constructor, for a caller whose own thread must
// stay free (the manager's event loop) while it runs. The destructor stops a query still running
// (an A-ABORT) and joins its thread, so the query never outlives its caller's data.
class WorklistQueryRun : public RequesterRun<WorklistQueryJob> {
 public:
  // As RunWorklistQuery; `rows` must outlive the run.
  WorklistQueryRun(std::string peerAETitle, std::string host, int port, MCNetFieldArray identifier,
                   std::string modality, std::string stationAETitle, std::string startDate,
                   std::vector<MCNetFieldArray>* rows, TlsContext* tls = nullptr);
  // Each match goes to `onRow` as it arrives, so that a caller that keeps less than the data set
  // (a record) never holds the whole series of data sets; what `onRow` fills must outlive the run.
  WorklistQueryRun(std::string peerAETitle, std::string host, int port, MCNetFieldArray identifier,
                   std::string modality, std::string stationAETitle, std::string startDate,
                   WorklistRowSink onRow, TlsContext* tls = nullptr);

  // The bytes of responses received so far.
  std::uint64_t BytesReceived() const { return job_.received.load(); }
};

// Runs one query, under TLS when `tls` is given, and blocks until it has ended. True when the final
// response arrived and the association was released; `rows` then holds one data set per pending
// response, in order.
bool RunWorklistQuery(std::string peerAETitle, std::string host, int port, MCNetFieldArray identifier,
                      std::string modality, std::string stationAETitle, std::string startDate,
                      std::vector<MCNetFieldArray>* rows, TlsContext* tls = nullptr);
