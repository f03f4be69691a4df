#include "net/ServerRuntime.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "net/ConnectionAdmission.h"
#include "net/ConnectionEnds.h"
#include "net/ConnectionLimits.h"
#include "net/ConnectionThreads.h"
#include "net/LogWriteQueue.h"
#include "net/MCServiceWLCP.h"
#include "net/RefusalTrace.h"
#include "net/ServiceRegistry.h"
#include "net/Socket.h"
#include "net/hl7/HL7Connection.h"
#include "net/hl7/HL7KeptConnections.h"
#include "platform/Text.h"
#include "worklist/KeptWorklistConnections.h"

ListenerRecord g_DicomListener;
ListenerRecord g_HL7Listener;
int g_ShutdownWaitMs = 5000;

namespace {

std::mutex g_AccessMutex;
std::shared_ptr<const ServerAccess> g_ServerAccess = std::make_shared<const ServerAccess>();

std::mutex g_ThreadsMutex;
int g_ConnectionThreads = 0;

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

// Counts the connections being served, from the start of their thread's work to its end.
class ConnectionThreadCount {
 public:
  static void Started() {
    std::lock_guard<std::mutex> lock(g_ThreadsMutex);
    ++g_ConnectionThreads;
  }
  static void Ended() {
    std::lock_guard<std::mutex> lock(g_ThreadsMutex);
    --g_ConnectionThreads;
  }
};

// Wakes a listener blocked in accept; the listener closes its own descriptor.
void WakeListener(ListenerRecord& record) {
  record.stop.store(true);
  const int socket = record.socket.load();
  if (socket != -1) ::shutdown(socket, SHUT_RDWR);
}

void WaitForListener(ListenerRecord& record, int milliseconds) {
  if (!record.thread.joinable()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!record.ended.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (record.ended.load()) {
    record.thread.join();
  } else {
    record.thread.detach();
  }
  record.threadId = 0;
}

void StartListener(ListenerRecord& record, std::int32_t port, bool isHL7) {
  WakeListener(record);
  WaitForListener(record, g_ShutdownWaitMs);
  record.socket.store(-1);
  record.port = port;
  record.isHL7 = isHL7;
  record.stop.store(false);
  record.ended.store(false);
  record.bindResult.store(kListenerBindPending);
  record.thread = std::thread(ListenerThread, &record);
}

// A port that cannot be served must not fail silently on Linux, where nobody sees a tray icon: one
// line on standard error, and the cause for whoever started the listener.
void ReportListenFailure(ListenerRecord& record, int error) {
  std::fprintf(stderr, "%s: cannot listen on %s port %d: %s\n", g_ServerStrings[kServerName].c_str(),
               record.isHL7 ? "HL7" : "DICOM", static_cast<int>(record.port), std::strerror(error));
  record.bindResult.store(error);
}

void StartDicomConnectionThread(ConnectionRecord* connection) {
  const bool started = RunOnConnectionThread([connection] {
    connection->threadId = CurrentThreadId();
    DicomConnectionThread(connection);
  });
  if (!started) {
    ::close(connection->socket);
    delete connection;
  }
}

// A place for the connection under the caps; null, the connection closed and the refusal counted,
// when it has none. A connection of either port that made way for it ends on its own thread, which
// tells of it as of any connection that ended before its set-up.
std::unique_ptr<ConnectionAdmission> Admit(int accepted, const sockaddr_in& peer, const char* port) {
  std::string refusal;
  std::unique_ptr<ConnectionAdmission> admission =
      ConnectionAdmission::Admit(peer.sin_addr, accepted, refusal);
  if (!admission) {
    ReportClosedByService(port, peer.sin_addr, " at once: " + refusal);
    ::close(accepted);
  }
  return admission;
}

// An HL7 connection gets no thread until its first message arrives. One from an address not allowed
// is closed at once, before a byte of it is read.
void KeepHL7Connection(int accepted, const sockaddr_in& peer, const ServerAccess& access) {
  const std::string address = DottedAddress(peer.sin_addr);
  if (!access.hl7Hosts.Allows(peer.sin_addr)) {
    if (RefusalTrace::Count(peer.sin_addr))
      ReportRefusal(
          Format("the HL7 connection from %s is refused: the address is not in \"Allowed HL7 Hosts\"",
                 address.c_str()));
    ::close(accepted);
    return;
  }
  std::unique_ptr<ConnectionAdmission> admission = Admit(accepted, peer, "HL7");
  if (!admission) return;
  std::unique_ptr<HL7Connection> connection(
      new (std::nothrow) HL7Connection(accepted, access.hl7Tls, address, std::move(admission)));
  if (connection == nullptr) {
    ::close(accepted);
    return;
  }
  HL7KeptConnections::Accept(std::move(connection));
}

}  // namespace

bool RunOnConnectionThread(std::function<void()> serve) {
  ConnectionThreadCount::Started();
  const bool started = ConnectionThreads::Run([serve = std::move(serve)] {
    serve();
    ConnectionThreadCount::Ended();
  });
  if (!started) ConnectionThreadCount::Ended();
  return started;
}

int RunningConnectionThreads() {
  std::lock_guard<std::mutex> lock(g_ThreadsMutex);
  return g_ConnectionThreads;
}

void ListenerThread(ListenerRecord* record) {
  record->threadId = CurrentThreadId();
  // A port the text of a setting made too large or negative names no port at all.
  if (record->port < 1 || record->port > 65535) {
    ReportListenFailure(*record, ERANGE);
    record->ended.store(true);
    return;
  }
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening < 0) {
    record->bindResult.store(errno);
    record->ended.store(true);
    return;
  }
  record->socket.store(listening);
  const int yes = 1;
  ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(record->port));
  const bool bound = ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Linux drops the handshake of a peer that finds the accept queue full, and the peer tries again
  // only a second later: a queue of five made modalities connecting at once wait seconds.
  if (!bound || ::listen(listening, SOMAXCONN) != 0) {
    ReportListenFailure(*record, errno);
  } else {
    record->bindResult.store(0);
    while (!record->stop.load() && record->socket.load() != -1) {
      sockaddr_in peer{};
      socklen_t peerLength = sizeof peer;
      const int accepted =
          ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
      if (accepted < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      // After settings that could not be used, nothing is served.
      std::shared_ptr<const ServerAccess> access = CurrentServerAccess();
      if (!access) {
        ::close(accepted);
        continue;
      }
      SetNoDelay(accepted);
      if (record->isHL7) {
        KeepHL7Connection(accepted, peer, *access);
        continue;
      }
      std::unique_ptr<ConnectionAdmission> admission = Admit(accepted, peer, "DICOM");
      if (!admission) continue;
      ConnectionRecord* connection = new (std::nothrow) ConnectionRecord{};
      if (connection == nullptr) {
        ::close(accepted);
        continue;
      }
      connection->admission = std::move(admission);
      connection->socket = accepted;
      connection->peerAddress = peer;
      connection->access = std::move(access);
      StartDicomConnectionThread(connection);
    }
  }
  int expected = listening;
  record->socket.compare_exchange_strong(expected, -1);
  ::close(listening);
  record->ended.store(true);
}

void DicomConnectionThread(ConnectionRecord* connection) {
  ConnectionAdmission* const admission = connection->admission.get();
  MCServiceWLCP* service = new MCServiceWLCP(connection->socket, connection);
  service->Close();
  // Closed on the wire: the place is the next peer's, whatever is left to write.
  if (admission != nullptr) admission->LeaveWire();
  // The association leaves the live list only in its destructor, after its final log lines are in
  // its record: leaving it earlier lets the periodic pass store the record without them. What its
  // text file still lacks the log writers write behind it.
  delete service;
  delete connection;
}

bool ConfigureServerAccess(const ServerAccessSettings& settings, std::string& error) {
  std::shared_ptr<const ServerAccess> access = ServerAccess::Make(settings, error);
  std::lock_guard<std::mutex> lock(g_AccessMutex);
  g_ServerAccess = std::move(access);
  return g_ServerAccess != nullptr;
}

std::shared_ptr<const ServerAccess> CurrentServerAccess() {
  std::lock_guard<std::mutex> lock(g_AccessMutex);
  return g_ServerAccess;
}

bool StartServer(const std::string& name, const std::string& version, std::int32_t dicomPort,
                 const std::string& aeTitle, std::int32_t hl7Port, std::uint8_t alwaysAcknowledge,
                 const std::string& databasePath) {
  std::signal(SIGPIPE, SIG_IGN);
  if (!CurrentServerAccess()) return false;
  InitServer(name, version, aeTitle, databasePath);
  if (dicomPort != 0) StartListener(g_DicomListener, dicomPort, false);
  if (hl7Port != 0) {
    g_AlwaysAcknowledge.store(alwaysAcknowledge != 0);
    StartListener(g_HL7Listener, hl7Port, true);
  }
  return true;
}

void StopServer() {
  WakeListener(g_DicomListener);
  WakeListener(g_HL7Listener);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ManageLiveServices(LiveServicesCloseAll, nullptr, 0);
  HL7KeptConnections::CloseAll();
  // A listener that made its socket during the pause is woken too.
  WakeListener(g_DicomListener);
  WakeListener(g_HL7Listener);
}

void StopListener(ListenerRecord& record) {
  WakeListener(record);
  WaitForListener(record, g_ShutdownWaitMs);
}

int WaitForListenerBind(const ListenerRecord& record, int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  int result = record.bindResult.load();
  while (result == kListenerBindPending && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    result = record.bindResult.load();
  }
  return result;
}

std::string ListenerFailure::Text() const {
  const std::string cause =
      error == kListenerBindPending ? "it was not listening in time" : std::strerror(error);
  return Format("%s port %d: %s", kind, port, cause.c_str());
}

std::vector<ListenerFailure> FailedListeners(std::int32_t dicomPort, std::int32_t hl7Port, int milliseconds) {
  std::vector<ListenerFailure> failures;
  const struct {
    const char* kind;
    std::int32_t port;
    const ListenerRecord& listener;
  } listeners[] = {{"DICOM", dicomPort, g_DicomListener}, {"HL7", hl7Port, g_HL7Listener}};
  for (const auto& entry : listeners) {
    if (entry.port == 0) continue;
    const int result = WaitForListenerBind(entry.listener, milliseconds);
    if (result != 0) failures.push_back({entry.kind, entry.port, result});
  }
  return failures;
}

void ShutdownServer() {
  StopServer();
  WaitForListener(g_DicomListener, g_ShutdownWaitMs);
  WaitForListener(g_HL7Listener, g_ShutdownWaitMs);
  // With the listeners and the HL7 waiter gone, no connection thread starts any more.
  HL7KeptConnections::EndWaiting();
  // A connection thread must not use a server mutex after it has been closed, nor run on into the
  // process's end, where the libraries it uses are torn down under it.
  ConnectionThreads::EndWaiting(g_ShutdownWaitMs);
  KeptWorklistConnections::CloseAll();
  // The text files of the associations that ended are written, on a slow disk for a while: past it
  // their records are stored as they are.
  if (!LogWriteQueue::WaitUntilWritten(std::chrono::steady_clock::now() +
                                       std::chrono::milliseconds(g_ShutdownWaitMs)))
    LogWriteQueue::GiveUpWaiting();
  // The associations that ended during the stop are stored too, not lost with the process.
  FlushServiceRecords();
  CloseServerMutexes();
}

std::atomic<bool> g_AlwaysAcknowledge{false};
