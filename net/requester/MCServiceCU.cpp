#include "net/requester/MCServiceCU.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "dicom/AETitle.h"
#include "dicom/MCNetFieldArray.h"
#include "net/MCNetAAssociate.h"
#include "net/ServiceRegistry.h"
#include "net/Socket.h"
#include "net/UpperLayerPdu.h"
#include "platform/ServerState.h"
#include "platform/Text.h"

std::atomic<bool> g_DebugMode{false};
LockedValue<std::string> g_ProgramName;
LockedValue<std::string> g_ProgramVersion;

std::atomic<std::uint32_t> MCServiceCU::serviceTimeoutMs{60000};

namespace {

const std::string kBannerRule(65, '=');
const std::string kAbortRule(42, '=');

}  // namespace

MCServiceCU::MCServiceCU(std::string peerAETitle) : MCService(peerAETitle) {
  SetRole("SCU");
  AppendLog(kBannerRule + "\r\n" + g_ProgramName.Get() + " (" + g_ProgramVersion.Get() + ")" +
            " - Message Contents\r\n" + kBannerRule + "\r\n\r\n");
}

MCServiceCU::~MCServiceCU() { Close(); }

bool MCServiceCU::Connect(const std::string& host, std::uint16_t port, int timeoutSeconds, TlsContext* tls) {
  in_addr address{};
  if (!ResolveIPv4(host, address)) return false;
  const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
  if (connection < 0) return false;
  SetSocket(connection);
  if (!ConnectWithin(connection, address, port, timeoutSeconds * 1000, &InterruptFlag())) {
    AppendLog(Format("# The Peer %s is not accessible\r\n", PeerAETitle().c_str()));
    SetResult("Failed");
    Close();
    UpdateRecord(this);
    return false;
  }
  SetSocketTimeouts(connection, timeoutSeconds * 1000, timeoutSeconds * 1000);
  // Each PDU goes out in one send; nothing is gained by holding it back.
  SetNoDelay(connection);
  if (tls != nullptr) {
    std::string error;
    if (!Link().ConnectTls(*tls, host, timeoutSeconds * 1000, error)) {
      AppendLog(
          Format("# TLS handshake with the Peer %s failed: %s\r\n", PeerAETitle().c_str(), error.c_str()));
      SetResult("Failed");
      Close();
      UpdateRecord(this);
      return false;
    }
    AppendLog("# TLS connection established\r\n");
  }
  SetState("Connected");
  UpdateRecord(this);
  return true;
}

bool MCServiceCU::SendAssociateRequest(std::vector<PresentationContext> contexts) {
  if (!IsConnected()) return false;
  const std::string peer = PeerAETitle();
  AppendLog(Format("# Sending A-ASSOCIATE-RQ to AE Title \"%s\"...\r\n", peer.c_str()));
  // A title that does not fit its field would go out blank, naming nobody: the request is not sent.
  const std::string own = g_ServerStrings[kServerAETitle];
  for (const auto& [role, title] :
       {std::pair<const char*, const std::string&>{"calling", own}, {"called", peer}}) {
    if (const AETitleFault fault = CheckAETitle(title); fault != AETitleFault::None) {
      AppendLog(Format("    - The %s AE title \"%s\" cannot be sent: %s\r\n", role, title.c_str(),
                       DescribeAETitleFault(fault)));
    }
  }
  MCNetAAssociate associate;
  std::unique_ptr<MCNetData> request = associate.BuildAssociateRequest(own, peer, contexts);
  const bool sent = request && request->size <= 0x7FFFFFFF &&
                    Send(request->data, static_cast<int>(request->size)) == static_cast<int>(request->size);
  if (sent) {
    std::string lines;
    for (const PresentationContext& context : contexts) {
      lines += Format("    - Presentation Context %d: %s\r\n", context.id, context.abstractSyntax.c_str());
      int number = 0;
      for (const std::string& syntax : context.transferSyntaxes)
        lines += Format("        - Proposed transfer syntax %d: %s\r\n", ++number, syntax.c_str());
    }
    AppendLog(lines + "\r\n" + "    - A-ASSOCIATE-RQ was sent\r\n\r\n# Waiting for A-ASSOCIATE-AC...\r\n");
  } else {
    AppendLog("    - A-ASSOCIATE-RQ was NOT sent\r\n\r\n");
  }
  UpdateRecord(this);
  return sent;
}

bool MCServiceCU::Wait(const std::string& dumpName, const std::string& requestName, const WaitHandler& handle,
                       WaitBytes given) {
  std::vector<std::uint8_t> bytes;  // with `Piece`, kept only for the debug dump
  std::uint64_t waited = 0;
  std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[kReceiveChunk]);
  // The debug dump holds what the wait received, written once however the wait ends: log files are
  // created new and never rewritten, so a dump at each receive would leave one file per piece.
  const auto dumpWhatCame = [&] {
    if (g_DebugMode.load() && !bytes.empty()) WriteDump(dumpName, bytes.data(), bytes.size());
  };
  struct AtEnd {
    const decltype(dumpWhatCame)& run;
    ~AtEnd() { run(); }
  } dumpAtEnd{dumpWhatCame};
  const auto aborted = [&] {
    AppendLog("\r\n" + kAbortRule + "\r\n" + "### " + requestName + " request was aborted by the server\r\n" +
              kAbortRule + "\r\n\r\n");
    SetResult("Failed");
    return false;
  };
  for (;;) {
    const std::uint32_t start = TickCountMs();
    if (ActivityText().empty()) {
      SetActivityText("Waiting for data...");
      UpdateRecord(this);
    }
    const int received = Receive(chunk.get());
    if (received <= 0) {
      if (TickCountMs() - start >= serviceTimeoutMs.load()) {
        AppendLog("# Service time-out\r\n\r\n");
        SetActivityText("");
        SetResult("Failed (time out)");
        UpdateRecord(this);
      }
      return false;
    }
    const bool first = waited == 0;
    waited += static_cast<std::uint64_t>(received);
    if (given == WaitBytes::All && waited > kMaxWaitBytes) {
      SetResult("Failed");
      UpdateRecord(this);
      return false;
    }
    const bool debug = g_DebugMode.load();
    if (given == WaitBytes::All || debug) bytes.insert(bytes.end(), chunk.get(), chunk.get() + received);
    if (first && chunk[0] == kPduAbort) return aborted();
    const WaitStep step = given == WaitBytes::All ? handle(bytes.data(), bytes.size())
                                                  : handle(chunk.get(), static_cast<std::uint64_t>(received));
    if (step == WaitStep::Aborted) return aborted();
    if (step != WaitStep::NeedMore) return step == WaitStep::Succeeded;
    if (Interrupted()) return false;
  }
}

bool MCServiceCU::ReceiveAssociateResponse() {
  return Wait("AAssociateAC", "Association", [this](const std::uint8_t* bytes, std::uint64_t length) {
    MCNetAAssociate associate;
    presentationContexts.clear();
    if (associate.ParseAssociateAccept(bytes, length, InterruptFlag(), presentationContexts)) {
      std::string lines =
          Format("    - A-ASSOCIATE-AC was received from AE Title \"%s\"\r\n", PeerAETitle().c_str());
      for (const PresentationContext& context : presentationContexts) {
        lines += Format("    - Presentation Context %d\r\n", context.id);
        int number = 0;
        for (const std::string& syntax : context.transferSyntaxes)
          lines += Format("        - Accepted transfer syntax %d: %s\r\n", ++number,
                          EscapeControlCharacters(syntax).c_str());  // as the peer sent it
      }
      AppendLog(lines + "\r\n");
      return WaitStep::Succeeded;
    }
    if (associate.rejected) {
      AppendLog("    - Association is rejected by the server\r\n\r\n");
      return WaitStep::Failed;
    }
    if (!associate.typeMatched || !associate.needMore) {
      AppendLog("    - A-ASSOCIATE-AC was expected, unknown response was received\r\n\r\n");
      return WaitStep::Failed;
    }
    return WaitStep::NeedMore;
  });
}

bool MCServiceCU::SendReleaseRequest() {
  if (!IsConnected()) return false;
  AppendLog(Format("# Sending A-RELEASE-RQ to AE Title \"%s\"...\r\n", PeerAETitle().c_str()));
  std::unique_ptr<MCNetData> request = BuildReleaseRequest();
  const bool sent = request && Send(request->data, static_cast<int>(request->size)) == 10;
  AppendLog(sent ? "    - A-RELEASE-RQ was sent\r\n\r\n# Waiting for A-RELEASE-AC...\r\n"
                 : "    - A-RELEASE-RQ was NOT sent\r\n\r\n");
  return sent;
}

bool MCServiceCU::ReceiveReleaseResponse() {
  if (Interrupted()) return false;
  return Wait("AReleaseAC", ServiceName(), [this](const std::uint8_t* bytes, std::uint64_t length) {
    if (bytes[0] != kPduReleaseResponse) {
      AppendLog("    - A-RELEASE-AC was expected, unknown response was received\r\n\r\n");
      return WaitStep::Failed;
    }
    if (length < 10) return WaitStep::NeedMore;
    AppendLog(Format("    - A-RELEASE-AC was received from AE Title \"%s\"\r\n\r\n", PeerAETitle().c_str()));
    return WaitStep::Succeeded;
  });
}

bool MCServiceCU::Release() {
  const bool released = SendReleaseRequest() && ReceiveReleaseResponse();
  Close();
  return released;
}

bool MCServiceCU::EndConversation(bool answered) {
  if (!Release()) {
    SetResult("Failed");
    return false;
  }
  if (IsConnected()) Close();
  SetResult(answered ? "Succeeded" : "Failed");
  return answered;
}

void MCServiceCU::AppendDump(MCNetFieldArray& set) {
  if (!set.fields.empty()) AppendLog(set.Dump() + "\r\n");
}
