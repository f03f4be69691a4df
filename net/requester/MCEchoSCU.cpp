#include "net/requester/MCEchoSCU.h"

#include <memory>

#include "net/UpperLayerPdu.h"
#include "net/requester/MCNetCEchoSCU.h"
#include "platform/Text.h"

std::atomic<int> MCEchoSCU::timeoutSeconds{3};

MCEchoSCU::~MCEchoSCU() { Close(); }

bool MCEchoSCU::SendEchoRequest() {
  if (!IsConnected()) return false;
  const std::string peer = PeerAETitle();
  AppendLog(Format("# Sending C-ECHO-RQ to AE Title \"%s\"...\r\n", peer.c_str()));
  MCNetCEchoSCU echo;
  MCNetFieldArray command;
  std::unique_ptr<MCNetData> request(echo.BuildRequest(messageId, command));
  if (!request) return false;
  if (Send(request->data, static_cast<int>(request->size)) != static_cast<int>(request->size)) {
    AppendLog("    - C-ECHO-RQ was NOT sent\r\n\r\n");
    return false;
  }
  AppendLog("    - C-ECHO-RQ was sent\r\n");
  AppendDump(command);
  AppendLog("# Waiting for C-ECHO-RSP...\r\n");
  return true;
}

bool MCEchoSCU::ReceiveEchoResponse() {
  MCNetCEchoSCU echo;
  return Wait("CEchoResponse", "C-ECHO", [&](const std::uint8_t* bytes, std::uint64_t length) {
    MCNetFieldArray command;
    if (echo.ParseResponse(bytes, length, InterruptFlag(), command)) {
      AppendLog(Format("    - C-ECHO-RSP was received from AE Title \"%s\"\r\n", PeerAETitle().c_str()));
      AppendDump(command);
      SetResult("Succeeded");
      return WaitStep::Succeeded;
    }
    return echo.moreExpected && !Interrupted() ? WaitStep::NeedMore : WaitStep::Failed;
  });
}

bool MCEchoSCU::Run(std::vector<PresentationContext> contexts) {
  SetResult("");
  if (!SendAssociateRequest(std::move(contexts)) || !ReceiveAssociateResponse() || !SendEchoRequest()) {
    SetResult("Failed");
    return false;
  }
  const bool answered = ReceiveEchoResponse();
  return EndConversation(answered);
}

bool EchoPeer(std::string peerAETitle, std::string host, int port, TlsContext* tls) {
  const std::vector<PresentationContext> contexts = {
      {1, kVerificationSopClassUid, {kImplicitVRLittleEndianUid}}};
  MCEchoSCU echo(peerAETitle);
  echo.SetServiceName("C-ECHO");
  // A port outside the 16-bit range names no node; it must not wrap round to another one.
  if (port < 0 || port > 0xFFFF ||
      !echo.Connect(host, static_cast<std::uint16_t>(port), MCEchoSCU::timeoutSeconds, tls))
    return false;
  return echo.Run(contexts);
}
