#include "platform/ServiceDispatcher.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/Text.h"

namespace {

constexpr std::uintptr_t kServiceHandle = 1;
std::atomic<ServiceControlHandler> g_ControlHandler{nullptr};
// Whether the last status reported accepts the stop control. A stop signal that comes earlier (the
// listeners answer before the service main has registered its handler) waits for it, as a stop
// request waits for a service that is still starting, instead of being lost.
std::atomic<bool> g_AcceptsStop{false};
// A stop signal has come (taken by the dispatcher or by the start's own look).
std::atomic<bool> g_StopSignalled{false};

// The dispatcher sleeps until a signal comes: a stop signal, or this one, which tells it that the
// service main has ended or has begun to accept the stop.
const int kDispatcherWakeUp = SIGRTMIN;
std::atomic<bool> g_Dispatching{false};
pthread_t g_DispatcherThread{};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void WakeDispatcher() {
  if (g_Dispatching.load()) pthread_kill(g_DispatcherThread, kDispatcherWakeUp);
}

// A stop signal has come, or waits to be taken.
bool StopSignalledOrPending() {
  if (g_StopSignalled) return true;
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool StopSignalArrived() {
  if (g_StopSignalled) return true;
  const sigset_t set = StopSignals();
  const timespec now{0, 0};
  const int received = sigtimedwait(&set, nullptr, &now);
  if (received == SIGTERM || received == SIGINT) g_StopSignalled = true;
  return g_StopSignalled;
}

bool RunServiceDispatcher(const std::string& serviceName, ServiceMainFunction serviceMain) {
  BlockStopSignals();
  sigset_t set = StopSignals();
  sigaddset(&set, kDispatcherWakeUp);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  g_DispatcherThread = pthread_self();
  g_Dispatching = true;
  std::atomic<bool> finished{false};
  std::thread mainThread;
  try {
    mainThread = std::thread([&] {
      std::string name = serviceName;
      char* argv[] = {name.data(), nullptr};
      serviceMain(1, argv);
      finished = true;
      WakeDispatcher();
    });
  } catch (const std::system_error&) {
    g_Dispatching = false;
    return false;
  }
  // The controls arrive on this thread, as the dispatcher of the original design delivers them.
  bool stopRequested = g_StopSignalled;
  while (!finished) {
    const int received = sigwaitinfo(&set, nullptr);
    if (received == SIGTERM || received == SIGINT) stopRequested = g_StopSignalled = true;
    const ServiceControlHandler handler = g_ControlHandler.load();
    if (stopRequested && handler != nullptr && g_AcceptsStop) {
      stopRequested = false;
      handler(SERVICE_CONTROL_STOP);
    }
  }
  mainThread.join();
  g_Dispatching = false;
  g_StopSignalled = false;  // the stop it came for is over
  return true;
}

std::uintptr_t RegisterServiceCtrlHandler(const std::string&, ServiceControlHandler handler) {
  if (handler == nullptr) return 0;
  g_ControlHandler = handler;
  return kServiceHandle;
}

bool SetServiceStatus(std::uintptr_t handle, const ServiceStatus& status) {
  if (handle != kServiceHandle) return false;
  g_AcceptsStop = (status.controlsAccepted & SERVICE_ACCEPT_STOP) != 0;
  // A stop that came before the service accepted it is handed on now.
  if (g_AcceptsStop) WakeDispatcher();
  switch (status.currentState) {
    case SERVICE_RUNNING:
      // Stopped before it ran: the stop control follows at once, and systemd hears STOPPING=1 alone.
      if (StopSignalledOrPending()) return true;
      return NotifySystemd("READY=1");
    case SERVICE_STOP_PENDING:
      return NotifySystemd("STOPPING=1");
    case SERVICE_STOPPED:
      return status.win32ExitCode == 0 ? true : NotifySystemd(Format("ERRNO=%u", status.win32ExitCode));
    default:
      return true;
  }
}

bool NotifySystemd(const std::string& state) {
  const char* socketName = std::getenv("NOTIFY_SOCKET");
  if (socketName == nullptr || *socketName == '\0') return true;
  // One notification at a time, so that none passes STOPPING=1.
  static std::mutex sendMutex;
  static bool stoppingSaid = false;
  std::lock_guard<std::mutex> lock(sendMutex);
  if (stoppingSaid) return true;
  if (("\n" + state + "\n").find("\nSTOPPING=1\n") != std::string::npos) stoppingSaid = true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(socketName);
  if (length >= sizeof(address.sun_path) || (socketName[0] != '/' && socketName[0] != '@')) return false;
  std::memcpy(address.sun_path, socketName, length);
  if (socketName[0] == '@') address.sun_path[0] = '\0';  // abstract namespace
  const socklen_t addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), addressLength);
  close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

void DebugTrace(const std::string& text) {
  static std::mutex lineMutex;
  std::lock_guard<std::mutex> lock(lineMutex);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}
