// The worklist query client: one C-FIND of the Modality Worklist Information Model on a thread of
// its own, the fixed key list with the caller's values put in, every pending response's data set
// handed on as it arrives, until the final one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dicom/MCNetFieldArray.h"
#include "net/requester/MCServiceCU.h"

// Takes each match's data set as it arrives, on the query's thread; it may move from it.
using WorklistRowSink = std::function<void(MCNetFieldArray& row)>;

// What passes a query to its thread and the result back; it lives in the WorklistQueryRun, which
// outlives the thread.
struct WorklistQueryJob {
  std::string peerAETitle;
  std::string host;
  int port = 0;
  TlsContext* tls = nullptr;  // null: in the clear
  std::string modality;
  std::string stationAETitle;
  std::string startDate;
  MCNetFieldArray identifier;
  WorklistRowSink onRow;
  std::uint8_t result = 0;
  // The thread's last write to the job.
  std::atomic<std::uint8_t> done{0};
  // The bytes of responses received so far: a query that receives is alive.
  std::atomic<std::uint64_t> received{0};
  // The association of the running query, for a stop from another thread; set and cleared by the
  // query's thread under `clientLock`. `stopped` keeps an association from starting after a stop.
  std::mutex clientLock;
  class MCWorklistSCU* client = nullptr;
  bool stopped = false;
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

 private:
  // The first accepted context, or context 1 without transfer syntax when the accept had none.
  PresentationContext FirstContext() const;
};

// The thread routine of a query; returns 0.
int WorklistQueryThread(WorklistQueryJob* job);

// One query on a thread of its own, started by the constructor, for a caller whose own thread must
// stay free (the manager's event loop) while it runs. The destructor stops a query still running
// and joins its thread, so the query never outlives its caller's data.
class WorklistQueryRun {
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
  ~WorklistQueryRun();
  WorklistQueryRun(const WorklistQueryRun&) = delete;
  WorklistQueryRun& operator=(const WorklistQueryRun&) = delete;

  // True once the query's thread has written its result.
  bool Finished() const { return job_.done.load(std::memory_order_acquire) == 1; }
  // The bytes of responses received so far.
  std::uint64_t BytesReceived() const { return job_.received.load(); }
  // Interrupts the association (its socket is shut down, which wakes a blocked receive); the query
  // then ends as failed. Any thread.
  void Stop();
  // Waits for the thread: true when the final response arrived and the association was released.
  bool Join();

 private:
  WorklistQueryJob job_;
  std::thread thread_;
};

// Runs one query, under TLS when `tls` is given, and blocks until it has ended. True when the final
// response arrived and the association was released; `rows` then holds one data set per pending
// response, in order.
bool RunWorklistQuery(std::string peerAETitle, std::string host, int port, MCNetFieldArray identifier,
                      std::string modality, std::string stationAETitle, std::string startDate,
                      std::vector<MCNetFieldArray>* rows, TlsContext* tls = nullptr);
