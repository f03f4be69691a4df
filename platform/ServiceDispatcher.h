// The service frame's Linux form. The program stays in the foreground, as systemd expects; the
// dispatcher runs the service's main routine on its own thread, turns SIGTERM and SIGINT into the
// stop control, and reports the service's state to systemd's notify socket when there is one.
#pragma once

#include <cstdint>
#include <string>

enum : std::uint32_t {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
};
constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
constexpr std::uint32_t SERVICE_ACCEPT_STOP = 1;

struct ServiceStatus {
  std::uint32_t currentState = SERVICE_STOPPED;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;
};

using ServiceMainFunction = void (*)(int argc, char** argv);
using ServiceControlHandler = void (*)(std::uint32_t control);

// Blocks SIGTERM and SIGINT in the calling thread and every thread it starts afterwards, so only the
// dispatcher receives them. Call it first in main, before any thread exists.
void BlockStopSignals();

// For the work a program does at its start, before it runs the dispatcher: whether SIGTERM or SIGINT
// has come since BlockStopSignals (taken, and remembered: true from then on).
bool StopSignalArrived();

// Runs `serviceMain` on a thread of its own and returns when it has returned. Meanwhile SIGTERM and
// SIGINT call the registered control handler with SERVICE_CONTROL_STOP on the calling thread.
// Returns false, with nothing run, when the thread cannot be started.
bool RunServiceDispatcher(const std::string& serviceName, ServiceMainFunction serviceMain);

// Registers the handler that receives the controls; returns 0 when none can be registered.
std::uintptr_t RegisterServiceCtrlHandler(const std::string& serviceName, ServiceControlHandler handler);

// Passes the state on to systemd (READY=1 when running, STOPPING=1 when stop-pending; a no-op without
// NOTIFY_SOCKET). False when the handle is unknown or the notification could not be sent. A service
// that a stop has reached before it runs is not told ready: the stop it is handed at once is what
// systemd hears.
bool SetServiceStatus(std::uintptr_t handle, const ServiceStatus& status);

// Sends one notification text (lines of NAME=value) to the socket named by NOTIFY_SOCKET; true when
// none is set. STOPPING=1 is the last word of a stopping service: after it nothing more is sent. As
// systemd's own sd_notify, a send waits while the receiver's queue is full.
bool NotifySystemd(const std::string& state);

// The debugger-output channel of the service's traces: one line on standard error.
void DebugTrace(const std::string& text);
