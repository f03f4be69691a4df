#include "platform/ServiceDispatcher.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/Text.h"
#include "tests/support/ScopedSetting.h"

namespace {

std::atomic<int> g_stops{0};
std::atomic<bool> g_running{false};
std::uintptr_t g_handle = 0;

std::atomic<int> g_stopsWhileStarting{0};

void CountingHandler(std::uint32_t control) {
  if (control != SERVICE_CONTROL_STOP) return;
  ++g_stops;
  if (!g_running) ++g_stopsWhileStarting;
}

void Report(std::uint32_t state, std::uint32_t controlsAccepted) {
  ServiceStatus status;
  status.currentState = state;
  status.controlsAccepted = controlsAccepted;
  SetServiceStatus(g_handle, status);
}

// Starts as the service's main does: register, report starting, then running and accepting stop.
void WaitingServiceMain(int, char**) {
  g_handle = RegisterServiceCtrlHandler("WL2", CountingHandler);
  Report(SERVICE_START_PENDING, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a stop that comes now must wait
  g_running = true;
  Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
  // A lost stop ends the wait after 10 s, so the test fails on the count instead of hanging.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_stops == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A notify socket of the test's own, and what reached it.
class NotifySocket {
 public:
  NotifySocket()
      : path_("/tmp/reraz-notify-" + std::to_string(getpid())), environment_("NOTIFY_SOCKET", path_.c_str()) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    unlink(path_.c_str());
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  ~NotifySocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  std::string Told() const {
    std::string all;
    char buffer[256];
    for (ssize_t n; (n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT)) >= 0;) all.append(buffer, n) += ";";
    return all;
  }

 private:
  std::string path_;
  ScopedEnvironment environment_;
  int fd_ = -1;
};

// What `body` reports when run in a child process of its own: a stop once signalled or said to
// systemd stays so for the rest of a process, so a test that leaves its process stopping must not
// leave it to the tests after it.
std::string ReportOfAChild(std::string (*body)()) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const std::string report = body();
    const ssize_t written = write(ends[1], report.data(), report.size());
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  close(ends[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof(buffer))) > 0;)
    report.append(buffer, static_cast<std::size_t>(n));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? report : "the child failed: " + report;
}

}  // namespace

TEST(ServiceDispatcher, TerminationSignalBecomesTheStopControl) {
  BlockStopSignals();  // before any thread starts, as main does
  g_stops = 0;
  g_running = false;
  std::thread signaller([] {
    while (!g_running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(getpid(), SIGTERM);
  });
  ASSERT_TRUE(RunServiceDispatcher("WL2", WaitingServiceMain));
  signaller.join();
  EXPECT_EQ(g_stops, 1);
  EXPECT_NE(g_handle, 0u);
}

// The service's listeners answer before the dispatcher runs, so systemd (or a peer's script) can stop
// it that early: the stop is held until the service accepts it, never dropped.
TEST(ServiceDispatcher, AStopBeforeTheServiceRunsWaitsForIt) {
  BlockStopSignals();
  g_stops = 0;
  g_stopsWhileStarting = 0;
  g_running = false;
  g_handle = RegisterServiceCtrlHandler("WL2", CountingHandler);
  Report(SERVICE_STOPPED, 0);  // as a fresh process starts: nothing accepts a stop yet
  kill(getpid(), SIGTERM);     // pending before the service main runs
  ASSERT_TRUE(RunServiceDispatcher("WL2", WaitingServiceMain));
  EXPECT_EQ(g_stops, 1);
  EXPECT_EQ(g_stopsWhileStarting, 0);
}

TEST(ServiceDispatcher, StatesReachTheNotifySocket) {
  const std::string report = ReportOfAChild([] {
    std::string said;
    {
      const NotifySocket notify;
      const std::uintptr_t handle = RegisterServiceCtrlHandler("WL2", CountingHandler);
      ServiceStatus status;
      status.currentState = SERVICE_START_PENDING;
      bool set = SetServiceStatus(handle, status);  // nothing to tell systemd
      status.currentState = SERVICE_RUNNING;
      set = SetServiceStatus(handle, status) && set;
      status.currentState = SERVICE_STOP_PENDING;
      set = SetServiceStatus(handle, status) && set;
      said = Format("set %d, unknown handle %d, told %s", set, SetServiceStatus(0, status),
                    notify.Told().c_str());
    }
    return said + Format(", without a socket %d", NotifySystemd("READY=1"));  // a no-op
  });
  EXPECT_EQ(report, "set 1, unknown handle 0, told READY=1;STOPPING=1;, without a socket 1");
}

// A stop that comes while the service starts was told STOPPING=1 and then READY=1, and a status sent
// by the worker after the stop followed STOPPING=1 too. Now nothing follows it, and a start that a
// stop has reached is never told ready.
TEST(ServiceDispatcher, AStartThatAStopReachedIsNotToldReady) {
  const std::string report = ReportOfAChild([] {
    BlockStopSignals();
    const NotifySocket notify;
    const std::uintptr_t handle = RegisterServiceCtrlHandler("WL2", CountingHandler);
    kill(getpid(), SIGTERM);  // pending: the start has not yet looked
    ServiceStatus status;
    status.currentState = SERVICE_RUNNING;
    const bool set = SetServiceStatus(handle, status);
    const bool arrived = StopSignalArrived();
    const bool stillArrived = StopSignalArrived();  // taken once, known from then on
    return Format("set %d, arrived %d then %d, told \"%s\"", set, arrived, stillArrived,
                  notify.Told().c_str());
  });
  EXPECT_EQ(report, "set 1, arrived 1 then 1, told \"\"");
}

TEST(ServiceDispatcher, NothingFollowsStopping) {
  const std::string report = ReportOfAChild([] {
    const NotifySocket notify;
    const bool sent =
        NotifySystemd("EXTEND_TIMEOUT_USEC=30000000\nSTATUS=making the indexes: 1 of 7 indexes done") &&
        NotifySystemd("STOPPING=1") && NotifySystemd("READY=1") &&
        NotifySystemd("STATUS=removing the worklist rows dated before 20261209: 2000 of 90000 rows done");
    return (sent ? "" : "a send failed; ") + notify.Told();
  });
  EXPECT_EQ(report,
            "EXTEND_TIMEOUT_USEC=30000000\nSTATUS=making the indexes: 1 of 7 indexes done;STOPPING=1;");
}
