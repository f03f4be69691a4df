/*
 * Runs one verification from connecting to releasing. EchoRun fills a job and starts EchoThread,
 * which passes Echo to RunClient; Echo connects and calls Run, which associates, settles on an
 * accepted context, sends the request, waits for the response and ends the conversation. The
 * request and the check of its response both read the client's messageId and used context, so the
 * context has to be settled before the first and stay the same until the second is done.
 */
#include "net/requester/MCEchoSCU.h"

#include <memory>

#include "net/UpperLayerPdu.h"
#include "net/requester/MCNetCEchoSCU.h"
#include "net/requester/PeerAnswer.h"
#include "net/requester/RequesterMessages.h"
#include "platform/Text.h"

std::atomic<int> MCEchoSCU::timeoutSeconds{3};

MCEchoSCU::~MCEchoSCU() { Close(); }

bool MCEchoSCU::SendEchoRequest() {
  if (!IsConnected() || AbortedOnRequest()) return false;
  const std::string peer = PeerAETitle();
  AppendLog(Format("# Sending C-ECHO-RQ to AE Title \"%s\"...\r\n", peer.c_str()));
  MCNetCEchoSCU echo;
  MCNetFieldArray command;
  std::unique_ptr<MCNetData> request(
      echo.BuildRequest(messageId, command, UsedContext().id, PeerMaxPduLength()));
  if (!request) {
    Fail("C-ECHO-RQ Not Built");
    return false;
  }
  // Anything but the full size counts as not sent, a partial send included.
  if (Send(request->data, static_cast<int>(request->size)) != static_cast<int>(request->size)) {
    AppendLog("    - C-ECHO-RQ was NOT sent\r\n\r\n");
    Fail("C-ECHO-RQ Not Sent");
    return false;
  }
  AppendLog("    - C-ECHO-RQ was sent\r\n");
  AppendDump(command);
  AppendLog("# Waiting for C-ECHO-RSP...\r\n");
  return true;
}

bool MCEchoSCU::ReceiveEchoResponse() {
  MCNetCEchoSCU echo;
  echo.expected = AnsweredRequest{kCEchoResponse, messageId, UsedContext().id};
  // ParseResponse keeps no bytes between calls, so this step needs the response from its first
  // byte each time, not just what arrived last.
  return Wait("CEchoResponse", "C-ECHO", [&](const std::uint8_t* bytes, std::uint64_t length) {
    MCNetFieldArray command;
    const bool succeeded = echo.ParseResponse(bytes, length, InterruptFlag(), command);
    // Only the response to this request answers it.
    if (!echo.mismatch.empty()) {
      AppendLog(Format("    - C-ECHO-RSP was expected, another message was received from AE Title \"%s\"\r\n",
                       PeerAETitle().c_str()));
      AppendDump(command);
      return EndWithAbort(echo.mismatch);
    }
    // Another PDU and a fault also set moreExpected to 0, so both are dealt with before that 0 is
    // taken for a whole response.
    if (echo.otherPduType != 0) return EndOnOtherPdu(echo.otherPduType);
    if (echo.fault) return EndOnFault(NotReadableText("C-ECHO-RSP", *echo.fault), *echo.fault);
    std::uint16_t status = 0;
    // A whole response read, whatever its status.
    const bool answered = echo.moreExpected == 0 && ReadCommandUInt16(command, kStatus, status);
    // A status such as 0x0110 comes here as answered but not succeeded: it is logged as received,
    // then fails with the status in its text.
    if (succeeded || answered) {
      AppendLog(Format("    - C-ECHO-RSP was received from AE Title \"%s\"\r\n", PeerAETitle().c_str()));
      AppendDump(command);
      if (succeeded) {
        SetResult("Succeeded");
        return WaitStep::Succeeded;
      }
      Fail(ResponseStatusText("Echo Response", status, command));
      return WaitStep::Failed;
    }
    // A stopped parse can leave moreExpected set, so without the interrupt test the step would ask
    // for more bytes instead of ending.
    if (echo.moreExpected && !Interrupted()) return WaitStep::NeedMore;
    if (!Interrupted()) Fail("C-ECHO-RSP Not Readable");
    return WaitStep::Failed;
  });
}

bool MCEchoSCU::Run(std::vector<PresentationContext> contexts) {
  SetResult("");
  if (!SendAssociateRequest(std::move(contexts)) || !ReceiveAssociateResponse()) {
    SetResult("Failed");
    return false;
  }
  // Nothing goes on a context the peer refused: the association is released unused.
  if (!UseAcceptedContext(kVerificationSopClassUid, "Verification SOP Class")) return EndConversation(false);
  if (!SendEchoRequest()) {
    SetResult("Failed");
    return false;
  }
  // The answer is only handed on: what Run returns is decided by EndConversation, so that the
  // release counts too.
  const bool answered = ReceiveEchoResponse();
  return EndConversation(answered);
}

namespace {

// The casts hold because EchoThread passes an EchoJob and an MCEchoSCU along with this function.
bool Echo(RequesterJob& shared, MCServiceCU& client) {
  auto& job = static_cast<EchoJob&>(shared);
  auto& echo = static_cast<MCEchoSCU&>(client);
  const std::vector<PresentationContext> contexts = {
      {1, kVerificationSopClassUid, {kImplicitVRLittleEndianUid}}};
  // A port outside the 16-bit range names no node; it must not wrap round to another one.
  return job.port >= 0 && job.port <= 0xFFFF &&
         echo.Connect(job.host, static_cast<std::uint16_t>(job.port), MCEchoSCU::timeoutSeconds, job.tls) &&
         echo.Run(contexts);
}

}  // namespace

int EchoThread(EchoJob* job) {
  {
    // The inner block destroys the client, which closes its connection, before the job is marked
    // done.
    MCEchoSCU echo(job->peerAETitle);
    echo.SetServiceName("C-ECHO");
    RunClient(*job, echo, Echo);
  }
  // The last access to the job: a thread that reads 1 with acquire order also sees what was
  // written to the job before.
  job->done.store(1, std::memory_order_release);
  return 0;
}

EchoRun::EchoRun(std::string peerAETitle, std::string host, int port, TlsContext* tls) {
  job_.peerAETitle = std::move(peerAETitle);
  job_.host = std::move(host);
  job_.port = port;
  // Only the pointer is kept, so the TLS context has to live as long as the thread may use it.
  job_.tls = tls;
  // Started last, since the thread reads the job's fields from here on.
  Start(EchoThread);
}

bool EchoPeer(std::string peerAETitle, std::string host, int port, TlsContext* tls) {
  EchoRun echo(std::move(peerAETitle), std::move(host), port, tls);
  return echo.Join();
}
