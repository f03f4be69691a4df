#include "service/ServiceFrame.h"

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "net/ServiceRegistry.h"
#include "net/hl7/HL7OrderIntake.h"
#include "platform/ServiceDispatcher.h"
#include "service/FolderScanThread.h"
#include "service/ServiceProgress.h"
#include "service/ServiceSettings.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/LockWaits.h"
#include "worklist/WorklistCleanup.h"

ManualResetEvent* g_ServiceStopEvent = nullptr;
std::atomic<int> g_ServiceSlowWorkMs{kServiceSlowWorkMs};

namespace {

std::uintptr_t g_StatusHandle = 0;
std::atomic<std::uint32_t> g_CurrentState{SERVICE_STOPPED};

void ReportStatus(std::uint32_t state, std::uint32_t controlsAccepted, std::uint32_t exitCode,
                  std::uint32_t checkPoint, const char* place) {
  ServiceStatus status;
  status.currentState = state;
  status.controlsAccepted = controlsAccepted;
  status.win32ExitCode = exitCode;
  status.checkPoint = checkPoint;
  g_CurrentState = state;
  if (!SetServiceStatus(g_StatusHandle, status))
    ServiceTrace((std::string(place) + ": SetServiceStatus returned error").c_str());
}

}  // namespace

void ServiceTrace(const char* placeAndEvent) {
  DebugTrace(std::string("Reraz Worklist Service: ") + placeAndEvent);
}

void ServiceMain(int, char**) {
  ServiceTrace("ServiceMain: Entry");
  g_StatusHandle = RegisterServiceCtrlHandler(g_ServiceName, ServiceCtrlHandler);
  if (g_StatusHandle == 0) {
    ServiceTrace("ServiceMain: RegisterServiceCtrlHandler returned error");
    ServiceTrace("ServiceMain: Exit");
    return;
  }
  ReportStatus(SERVICE_START_PENDING, 0, 0, 0, "ServiceMain");

  ServiceTrace("ServiceMain: Performing Service Start Operations");
  g_ServiceStopEvent = new (std::nothrow) ManualResetEvent;
  if (g_ServiceStopEvent == nullptr) {
    ServiceTrace("ServiceMain: CreateEvent(g_ServiceStopEvent) returned error");
    ReportStatus(SERVICE_STOPPED, 0, static_cast<std::uint32_t>(ENOMEM), 1, "ServiceMain");
    ServiceTrace("ServiceMain: Exit");
    return;
  }
  ReportStatus(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, "ServiceMain");

  std::thread worker(ServiceWorkerThread);
  ServiceTrace("ServiceMain: Waiting for Worker Thread to complete");
  worker.join();
  ServiceTrace("ServiceMain: Worker Thread Stop Event signaled");
  ServiceTrace("ServiceMain: Performing Cleanup Operations");
  ManualResetEvent* stopEvent = g_ServiceStopEvent;
  g_ServiceStopEvent = nullptr;
  delete stopEvent;

  ReportStatus(SERVICE_STOPPED, 0, 0, 3, "ServiceMain");
  ServiceTrace("ServiceMain: Exit");
}

void ServiceCtrlHandler(std::uint32_t control) {
  ServiceTrace("ServiceCtrlHandler: Entry");
  if (control == SERVICE_CONTROL_STOP) {
    ServiceTrace("ServiceCtrlHandler: SERVICE_CONTROL_STOP Request");
    if (g_CurrentState == SERVICE_RUNNING) {
      ReportStatus(SERVICE_STOP_PENDING, 0, 0, 4, "ServiceCtrlHandler");
      if (g_ServiceStopEvent != nullptr) g_ServiceStopEvent->Set();
      // Whatever another program holds, no wait for its lock holds the stop.
      EndLockWaits();
      // The worker sleeps until there is work; the stop is work too.
      WakeFinishedRecordsWaiter();
    }
  }
  ServiceTrace("ServiceCtrlHandler: Exit");
}

std::uint32_t ServiceWorkerThread() {
  ServiceTrace("ServiceWorkerThread: Entry");
  const FolderScanThread folderScans(g_ServiceSettings.monitoringFolder,
                                     g_ServiceSettings.eraseInsertedMessages != 0,
                                     std::chrono::milliseconds(g_MonitoredFolderPassMs.load()));
  // A clean-up of many rows (a site's first, or one after a long pause) ends at the stop, between
  // two of its batches, and so does the preparation the start left for another program's lock,
  // done at the first period after the lock goes; the next one goes on.
  ServiceProgress slowWorkProgress(ServiceProgress::Phase::Running,
                                   [] { return g_ServiceStopEvent->IsSet(); });
  const std::string& database = g_ServiceSettings.databasePath;
  const auto period = std::chrono::milliseconds(g_ServiceSlowWorkMs.load());
  auto last = std::chrono::steady_clock::now();
  while (!g_ServiceStopEvent->IsSet()) {
    SaveFinishedServiceRecords();
    if (std::chrono::steady_clock::now() - last > period) {
      // The clean-up reads the dates in today's forms, by the index on them.
      const bool prepared = FinishWorklistPreparation(database, &slowWorkProgress);
      if (prepared && g_AutoDeleteRecords != 0) DeleteOldWorklistItems(&slowWorkProgress);
      last = std::chrono::steady_clock::now();
    }
    // Asleep until an association ends, the stop comes or the slow work is due: an idle service
    // wakes once in five seconds, and a finished association is stored at once.
    WaitForFinishedRecords(last + period + std::chrono::milliseconds(1));
  }
  ServiceTrace("ServiceWorkerThread: Exit");
  return 0;
}
