#include "service/ServiceProgram.h"

#include <cstdio>
#include <string>
#include <vector>

#include "net/ServerRuntime.h"
#include "net/hl7/HL7OrderIntake.h"
#include "platform/DescriptorLimit.h"
#include "platform/Files.h"
#include "platform/ServerState.h"
#include "platform/ServiceDispatcher.h"
#include "service/ServiceDatabases.h"
#include "service/ServiceFrame.h"
#include "service/ServiceProgress.h"
#include "service/ServiceSettings.h"
#include "worklist/LockWaits.h"

namespace {

// How long the start waits for a listener to have its port; binding takes a moment, this bound is
// for a machine under load.
constexpr int kListenWaitMs = 30000;

// A stop that came while the start was still at work ends it there, before the service is ready:
// what the work did stays done, and the next start goes on with the rest.
int StoppedBeforeReady() {
  NotifySystemd("STOPPING=1");
  ServiceTrace("Main: stopped before the start was complete");
  ServiceTrace("Main: Exit");
  return 0;
}

// A setting or a file that cannot be used ends the start before anything is served, and says so.
int NotStarted(const std::string& why) {
  std::fprintf(stderr, "%s: not started: %s\n", g_ServiceName.c_str(), why.c_str());
  ServiceTrace(("Main: not started: " + why).c_str());
  return 1;
}

}  // namespace

int RunServiceProgram(int, char** argv) {
  BlockStopSignals();  // before any thread exists, so only the dispatcher receives the stop signals
  RaiseDescriptorLimit();

  SetServiceNameFromProgram(argv[0]);
  if (std::string settingsError; !CheckSettingsFile(settingsError)) {
    std::fprintf(stderr, "%s: not started: %s\n", g_ServiceName.c_str(), settingsError.c_str());
    return 1;
  }
  // The site's files are used whole or not at all: nothing is served with a root, a list or a
  // mapping the site did not set.
  std::string fileError;
  if (!ReadAETitlesFile(fileError)) return NotStarted(fileError);
  g_ServiceFileIntake = true;
  ReadNetworkSettings();
  if (!ReadFieldMappingFiles(fileError)) return NotStarted(fileError);
  // The first open of a large file written before takes minutes (its upgrade, its indexes): told
  // to systemd as it goes, and ended by a stop between two of its steps.
  ServiceProgress startProgress(ServiceProgress::Phase::Starting, StopSignalArrived);
  PrepareServiceDatabases(g_ServiceSettings.databasePath, &startProgress);
  if (StopSignalArrived()) return StoppedBeforeReady();

  ServiceTrace("Main: Entry");
  ReportRepeatedSettings();
  ReportUnknownSettings();
  ReportStudyUIDRoot();
  // Nothing is served when the access settings cannot be used: not in the clear, not to everyone.
  std::string accessError;
  if (!ConfigureServerAccess(ReadAccessSettings(), accessError)) return NotStarted(accessError);
  const ServiceNetworkSettings& s = g_ServiceSettings;
  StartServer(g_ServiceName, g_ServiceVersionText, s.dicomPort, s.aeTitle, s.hl7Port,
              s.sendAcknowledgement != 0 ? 1 : 0, s.databasePath);
  // Ready for systemd only once every port set is served: a port that cannot be had ends the start
  // before READY=1, so that systemd shows the failure (and its Restart= tries again), instead of a
  // service that looks active and takes no order.
  const std::vector<ListenerFailure> failures = FailedListeners(s.dicomPort, s.hl7Port, kListenWaitMs);
  if (!failures.empty()) {
    for (const ListenerFailure& failure : failures) {
      std::fprintf(stderr, "%s: not started: cannot listen on %s\n", g_ServiceName.c_str(),
                   failure.Text().c_str());
      ServiceTrace(("Main: not started: cannot listen on " + failure.Text()).c_str());
    }
    ShutdownServer();
    return 1;
  }
  if (StopSignalArrived()) {
    EndLockWaits();  // a connection already served waits for no lock
    ShutdownServer();
    return StoppedBeforeReady();
  }
  ReadCreateStudyUID();

  if (!RunServiceDispatcher(g_ServiceName, ServiceMain)) {
    ShutdownServer();
    ServiceTrace("Main: StartServiceCtrlDispatcher returned error");
    return 1;
  }
  ShutdownServer();
  ServiceTrace("Main: Exit");
  return 0;
}
