// The verification client: one C-ECHO on an association of its own, as the manager's worklist
// query dialog uses it to check that the other worklist server answers.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "net/requester/MCServiceCU.h"
#include "net/requester/RequesterRun.h"

class MCEchoSCU : public MCServiceCU {
 public:
  // The connection attempt and every send and receive of a verification. Tests may lower it.
  static std::atomic<int> timeoutSeconds;

  using MCServiceCU::MCServiceCU;
  ~MCEchoSCU() override;

  // The conversation on a connected client: association, C-ECHO-RQ, C-ECHO-RSP, release.
  bool Run(std::vector<PresentationContext> contexts);
  bool SendEchoRequest();
  bool ReceiveEchoResponse();
};

// What passes a verification to its thread.
struct EchoJob : RequesterJob {
  std::string peerAETitle;
  std::string host;
  int port = 0;
  TlsContext* tls = nullptr;  // null: in the clear
};

// The thread routine of a verification; returns 0.
int EchoThread(EchoJob* job);

// One verification on a thread of its own, so that the window that asked for it keeps painting and
// answering, and its Close can end the association at once (Stop).
class EchoRun : public RequesterRun<EchoJob> {
 public:
  EchoRun(std::string peerAETitle, std::string host, int port, TlsContext* tls = nullptr);
};

// One verification of the node `peerAETitle` at `host`:`port`, under TLS when `tls` is given, that
// the caller waits for. True when it answered with status 0x0000 and the association was released.
bool EchoPeer(std::string peerAETitle, std::string host, int port, TlsContext* tls = nullptr);
