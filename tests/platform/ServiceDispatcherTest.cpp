#include "platform/ServiceDispatcher.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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
  const std::string path = "/tmp/reraz-notify-" + std::to_string(getpid());
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  unlink(path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ScopedEnvironment notifySocket("NOTIFY_SOCKET", path.c_str());

  const std::uintptr_t handle = RegisterServiceCtrlHandler("WL2", CountingHandler);
  ServiceStatus status;
  status.currentState = SERVICE_START_PENDING;
  EXPECT_TRUE(SetServiceStatus(handle, status));  // nothing to tell systemd
  status.currentState = SERVICE_RUNNING;
  EXPECT_TRUE(SetServiceStatus(handle, status));
  status.currentState = SERVICE_STOP_PENDING;
  EXPECT_TRUE(SetServiceStatus(handle, status));
  EXPECT_FALSE(SetServiceStatus(0, status));

  char buffer[64];
  ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "READY=1");
  n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "STOPPING=1");

  notifySocket.Set(nullptr);
  EXPECT_TRUE(NotifySystemd("READY=1"));  // no socket: a no-op
  close(fd);
  unlink(path.c_str());
}

namespace {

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

}  // namespace

// These two leave the process stopping: they come last.

// A stop that comes while the service starts was told STOPPING=1 and then READY=1, and a status sent
// by the worker after the stop followed STOPPING=1 too. Now nothing follows it, and a start that a
// stop has reached is never told ready.
TEST(ServiceDispatcher, AStartThatAStopReachedIsNotToldReady) {
  BlockStopSignals();
  const NotifySocket notify;
  const std::uintptr_t handle = RegisterServiceCtrlHandler("WL2", CountingHandler);
  kill(getpid(), SIGTERM);  // pending: the start has not yet looked
  ServiceStatus status;
  status.currentState = SERVICE_RUNNING;
  EXPECT_TRUE(SetServiceStatus(handle, status));
  EXPECT_TRUE(StopSignalArrived());
  EXPECT_TRUE(StopSignalArrived());  // taken once, known from then on
  EXPECT_EQ(notify.Told(), "");
}

TEST(ServiceDispatcher, NothingFollowsStopping) {
  const NotifySocket notify;
  EXPECT_TRUE(NotifySystemd("EXTEND_TIMEOUT_USEC=30000000\nSTATUS=making the indexes: 1 of 7 indexes done"));
  EXPECT_TRUE(NotifySystemd("STOPPING=1"));
  EXPECT_TRUE(NotifySystemd("READY=1"));
  EXPECT_TRUE(
      NotifySystemd("STATUS=removing the worklist rows dated before 20261209: 2000 of 90000 rows done"));
  EXPECT_EQ(notify.Told(),
            "EXTEND_TIMEOUT_USEC=30000000\nSTATUS=making the indexes: 1 of 7 indexes done;STOPPING=1;");
}
