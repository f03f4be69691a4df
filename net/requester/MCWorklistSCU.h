// The worklist query client: one C-FIND of the Modality Worklist Information Model on a thread of
// its own, the fixed key list with the caller's values put in, every pending response's data set
// collected until the final one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dicom/MCNetFieldArray.h"
#include "net/requester/MCServiceCU.h"

// What passes a query to its thread and the result back; it lives on the stack of
// RunWorklistQuery, which outlives the thread's use of it.
struct WorklistQueryJob {
  std::thread::id threadId;
  std::string peerAETitle;
  std::string host;
  int port = 0;
  TlsContext* tls = nullptr;  // null: in the clear
  std::string modality;
  std::string stationAETitle;
  std::string startDate;
  MCNetFieldArray identifier;
  std::vector<MCNetFieldArray>* rows = nullptr;
  std::uint8_t result = 0;
  // The thread's last write to the job.
  std::atomic<std::uint8_t> done{0};
};

class MCWorklistSCU : public MCServiceCU {
 public:
  // The connection attempt and every send and receive of a query. Tests may lower it.
  static std::atomic<int> timeoutSeconds;

  using MCServiceCU::MCServiceCU;
  ~MCWorklistSCU() override;

  // The conversation on a connected client: association, C-FIND-RQ, the responses, release.
  bool Run(MCNetFieldArray identifier, std::string modality, std::string stationAETitle,
           std::string startDate, std::vector<PresentationContext> contexts,
           std::vector<MCNetFieldArray>* rows);
  bool SendFindRequest(MCNetFieldArray identifier, std::string modality, std::string stationAETitle,
                       std::string startDate);
  bool ReceiveFindResponses(std::vector<MCNetFieldArray>* rows);

 private:
  // The first accepted context, or context 1 without transfer syntax when the accept had none.
  PresentationContext FirstContext() const;
};

// The thread routine of a query; returns 0.
int WorklistQueryThread(WorklistQueryJob* job);

// Runs one query, under TLS when `tls` is given, and blocks until it has ended. True when the final
// response arrived and the association was released; `rows` then holds one data set per pending
// response, in order.
bool RunWorklistQuery(std::string peerAETitle, std::string host, int port, MCNetFieldArray identifier,
                      std::string modality, std::string stationAETitle, std::string startDate,
                      std::vector<MCNetFieldArray>* rows, TlsContext* tls = nullptr);
