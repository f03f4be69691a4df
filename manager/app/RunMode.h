// Who serves the DICOM and HL7 ports. "Run Server As Service" 0: the manager's own server core, an
// installed service stopped and removed first. Any other value: the installed service, the manager
// only initialising its core. The service is controlled through theApp's ServiceControl.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "net/ServerAccess.h"

// The pause after a service was removed, so that it has let go of its ports. Tests lower it.
extern std::atomic<int> g_ServiceRemovalPauseMs;
// How long the run mode waits for an in-process listener to have its port before it reports it.
extern std::atomic<int> g_ListenerBindWaitMs;

// The server core operations the run mode calls, the core's own unless a test wraps them to see
// the calls in order.
struct ServerCoreOperations {
  std::function<bool(const std::string& name, const std::string& version, std::int32_t dicomPort,
                     const std::string& aeTitle, std::int32_t hl7Port, std::uint8_t alwaysAcknowledge,
                     const std::string& databasePath)>
      startServer;
  std::function<bool(const std::string& name, const std::string& version, const std::string& aeTitle,
                     const std::string& databasePath)>
      initServer;
  std::function<void()> stopServer;
};
extern ServerCoreOperations g_ServerCoreOperations;

// The settings the run mode reads afresh each time it runs.
struct RunModeSettings {
  int runAsService = 0;
  std::string databasePath;
  std::string aeTitle;
  int dicomPort = 0;
  int hl7Port = 0;
  bool createNewRecordIfUpdateFailed = false;
  bool sendAcknowledgement = false;
  bool createStudyUID = true;
  // Who may connect to the in-process server ("DICOM TLS" to "Allowed HL7 Hosts").
  ServerAccessSettings access;
};
RunModeSettings ReadRunModeSettings();

// Applies the run mode after the settings were edited: in service mode the in-process server stops
// and the service is installed afresh and started; when that fails the manager serves in-process.
void ApplyRunMode();
// True when the service runs with the settings just written: found and restarted, or created and
// started. Each failure is reported once.
bool InstallAndStartService();
