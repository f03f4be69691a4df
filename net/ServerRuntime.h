// The server runtime: one TCP listener thread per configured port (DICOM and HL7), one thread per
// accepted DICOM connection, the kept HL7 connections (net/hl7/HL7KeptConnections.h), and the
// start, stop and shut-down of all of it.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/ConnectionAdmission.h"
#include "net/ServerAccess.h"
#include "platform/ServerState.h"

// Set by StartServer from its acknowledgement argument when the HL7 port is not 0: every accepted
// HL7 message is then acknowledged.
extern std::atomic<bool> g_AlwaysAcknowledge;

// Made by a listener for every accepted connection and handed to the connection thread, which owns
// it from then on.
struct ConnectionRecord {
  int socket = -1;
  std::uint32_t threadId = 0;
  sockaddr_in peerAddress{};
  // When it was accepted: its set-up deadline runs from here.
  std::chrono::steady_clock::time_point acceptedAt = std::chrono::steady_clock::now();
  // Who may connect, as it stood when the connection was accepted.
  std::shared_ptr<const ServerAccess> access;
  // Its place under the caps of open connections; given back once its socket closes.
  std::unique_ptr<ConnectionAdmission> admission;
};

inline constexpr int kListenerBindPending = -1;

struct ListenerRecord {
  std::thread thread;
  std::atomic<int> socket{-1};
  std::uint32_t threadId = 0;
  std::int32_t port = 0;
  bool isHL7 = false;
  std::atomic<bool> stop{false};
  // Set by the listener thread as its last step, so that a shut-down can wait for it with a bound.
  std::atomic<bool> ended{true};
  // kListenerBindPending until the listener has its port or has given up; then 0 when it listens,
  // else the errno of the failure (ERANGE for a port outside 1 to 65535, which is never cut to
  // 16 bits into another port).
  std::atomic<int> bindResult{kListenerBindPending};
};

// The DICOM listener and the HL7 listener.
extern ListenerRecord g_DicomListener;
extern ListenerRecord g_HL7Listener;

// How long ShutdownServer waits for the listener threads and for the connection threads that are
// still ending, in milliseconds.
extern int g_ShutdownWaitMs;

// Checks the access settings and makes them those of every connection accepted from now on. False,
// with `error` naming the setting and the cause, when one cannot be used: the listeners then take
// no connection, and StartServer starts none, until settings that can be used are given.
bool ConfigureServerAccess(const ServerAccessSettings& settings, std::string& error);
// What ConfigureServerAccess made; open access (everyone, in the clear) until it is first called,
// null after it failed.
std::shared_ptr<const ServerAccess> CurrentServerAccess();

// False, starting nothing, after the access settings could not be used.
bool StartServer(const std::string& name, const std::string& version, std::int32_t dicomPort,
                 const std::string& aeTitle, std::int32_t hl7Port, std::uint8_t alwaysAcknowledge,
                 const std::string& databasePath);
void StopServer();
void ShutdownServer();

// Stops one listener and waits for its thread; the connections it accepted go on.
void StopListener(ListenerRecord& record);
// The listener's bindResult once it is no longer pending, waiting at most `milliseconds` for it;
// kListenerBindPending when it still is.
int WaitForListenerBind(const ListenerRecord& record, int milliseconds);

// A listener that was set a port and does not listen on it.
struct ListenerFailure {
  const char* kind;  // "DICOM" or "HL7"
  int port;
  int error;  // an errno, or kListenerBindPending when the wait ended first
  // "<kind> port <port>: <cause>"
  std::string Text() const;
};
// The listeners of the ports that are not 0, each waited for at most `milliseconds`, that do not
// listen; empty when every port set is served.
std::vector<ListenerFailure> FailedListeners(std::int32_t dicomPort, std::int32_t hl7Port, int milliseconds);

void ListenerThread(ListenerRecord* record);
// Serves one accepted DICOM connection and frees the record.
void DicomConnectionThread(ConnectionRecord* connection);

// Runs `serve` on a connection thread, counted until it returns, so that a shut-down waits for it.
// False when no thread could be started; `serve` has then not run.
bool RunOnConnectionThread(std::function<void()> serve);
// Connection threads that have started and not yet ended.
int RunningConnectionThreads();
