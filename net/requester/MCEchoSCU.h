// The verification client: one C-ECHO on an association of its own, as the manager's worklist
// query dialog uses it to check that the other worklist server answers.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "net/requester/MCServiceCU.h"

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

// One verification of the node `peerAETitle` at `host`:`port` on the calling thread, under TLS when
// `tls` is given. True when it answered with status 0x0000 and the association was released.
bool EchoPeer(std::string peerAETitle, std::string host, int port, TlsContext* tls = nullptr);
