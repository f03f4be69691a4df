#include "manager/app/RunMode.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "manager/app/CRerazWorklistServerApp.h"
#include "manager/app/ManagerSettings.h"
#include "manager/app/ProgramInfo.h"
#include "manager/app/ServiceAccountFiles.h"
#include "net/ServerRuntime.h"
#include "net/hl7/HL7OrderIntake.h"
#include "platform/Text.h"
#include "worklist/WorklistDatabase.h"

std::atomic<int> g_ServiceRemovalPauseMs{2000};
std::atomic<int> g_ListenerBindWaitMs{2000};
ServerCoreOperations g_ServerCoreOperations{StartServer, InitServer, StopServer};

namespace {

ServiceControl& Control() { return *theApp.Startup().serviceControl; }

// The message of a failed start, by its error code; empty for codes that say nothing.
const char* StartFailureMessage(int error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return "You must have administrator rights to install the service";
    case ERROR_INVALID_HANDLE:
      return "The handle to the specified service control manager database is invalid.";
    case ERROR_INVALID_PARAMETER:
      return "A parameter that was specified is invalid.";
    case ERROR_INVALID_NAME:
      return "The specified service name is invalid.";
    case ERROR_INVALID_SERVICE_ACCOUNT:
      return "The user account name specified in the lpServiceStartName parameter does not exist.";
    case ERROR_CIRCULAR_DEPENDENCY:
      return "A circular service dependency was specified.";
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      return "The specified service already exists in this database and has been marked for deletion.";
    case ERROR_SERVICE_EXISTS:
      return "The specified service already exists in this database.";
    case ERROR_DUPLICATE_SERVICE_NAME:
      return "The display name already exists in the service control manager database either as a service "
             "name "
             "or as another display name.";
    default:
      return "";
  }
}

void ReportStartFailure(int error) {
  const std::string message = StartFailureMessage(error);
  if (!message.empty()) ShowTranslatedMessage(message, MessageIcon::Error);
}

// One message for the listeners that could not have their ports, naming each port and its cause.
void ReportFailedListeners(const RunModeSettings& settings) {
  std::string report;
  for (const ListenerFailure& failure :
       FailedListeners(settings.dicomPort, settings.hl7Port, g_ListenerBindWaitMs)) {
    // One still binding after the wait is not known to have failed.
    if (failure.error == kListenerBindPending) continue;
    if (!report.empty()) report += "\n";
    report += Format("The %s port %d could not be opened: %s", failure.kind, failure.port,
                     std::strerror(failure.error));
  }
  if (!report.empty()) ShowUntranslatedMessage(report, MessageIcon::Error);
}

// What the run mode starts with: the settings, and what of the site's files cannot be used (empty
// when all of them can).
struct RunModeStart {
  RunModeSettings settings;
  std::string siteFileFault;
};

void InitServerOnly(const RunModeSettings& settings);

// The in-process server with the settings: the listeners of the non-zero ports (re)started, and the
// listener of a port set to 0 stopped, its live associations left to end on their own.
void StartServerInProcess(const RunModeStart& start) {
  const RunModeSettings& settings = start.settings;
  // Settings or files that cannot be used serve nothing rather than less than was asked for, or
  // orders mapped otherwise than the site said, as the service does.
  std::string refusal = start.siteFileFault;
  if (!refusal.empty() || !ConfigureServerAccess(settings.access, refusal)) {
    StopListener(g_DicomListener);
    StopListener(g_HL7Listener);
    InitServerOnly(settings);
    ShowUntranslatedMessage("The server was not started: " + refusal, MessageIcon::Error);
    return;
  }
  g_ServerCoreOperations.startServer(kServerCoreName, g_ServerVersion, settings.dicomPort, settings.aeTitle,
                                     settings.hl7Port, settings.sendAcknowledgement ? 1 : 0,
                                     settings.databasePath);
  if (settings.dicomPort == 0) StopListener(g_DicomListener);
  if (settings.hl7Port == 0) StopListener(g_HL7Listener);
  g_CreateStudyUID = settings.createStudyUID ? 1 : 0;
  ReportFailedListeners(settings);
}

void InitServerOnly(const RunModeSettings& settings) {
  g_ServerCoreOperations.initServer(kServerCoreName, g_ServerVersion, settings.aeTitle,
                                    settings.databasePath);
  g_CreateStudyUID = settings.createStudyUID ? 1 : 0;
}

// Settings read, the flag the HL7 updates use set and the site's files loaded: the first steps of
// both run-mode operations.
RunModeStart PrepareRunMode() {
  theApp.WriteServiceSettings();
  RunModeStart start{ReadRunModeSettings(), {}};
  g_CreateNewRecordIfUpdateFailed = start.settings.createNewRecordIfUpdateFailed;
  LoadSiteFiles(start.siteFileFault);
  return start;
}

// The manager itself (imports, the order builder) goes on without the files it cannot use; the
// service refuses them at its own start.
void InitServerOnlyTelling(const RunModeStart& start) {
  InitServerOnly(start.settings);
  if (!start.siteFileFault.empty()) ShowFileMessage("The file could not be read", start.siteFileFault);
}

bool WriteServiceSettingsOrSay() {
  if (theApp.WriteServiceSettings()) return true;
  ShowTranslatedMessage(
      "The parameters could not be written to HKEY_LOCL_MACINE\nYou must have administrator rights",
      MessageIcon::Error);
  return false;
}

// A service that outlived its removal is restarted, so that it reads the key just written; its
// restart decides.
bool RestartExistingService() {
  if (!WriteServiceSettingsOrSay()) return false;
  Control().Stop(theApp.ServiceName);
  const int started = Control().Start(theApp.ServiceName);
  if (started != ERROR_SUCCESS) ReportStartFailure(started);
  return started == ERROR_SUCCESS;
}

bool IsPrivilegedPort(int port) { return port > 0 && port < 1024; }

// The service as the settings have it now: the account, when the log-on setting names one (systemd
// takes on a User= without its password), the folders it writes and whether a port needs
// CAP_NET_BIND_SERVICE. Written afresh at each installation, so the unit follows the settings.
ServiceDefinition ServiceDefinitionFromSettings() {
  const RunModeSettings settings = ReadRunModeSettings();
  ServiceDefinition definition{theApp.ServiceName, theApp.ServiceExecutablePath, ""};
  if (ReadServiceLogOnSetting() != 0)
    definition.account = GetProfileString(kServiceSection, "Service user", "");
  definition.databaseFolder = DatabaseFolder(settings.databasePath);
  definition.monitoringFolder = GetProfileString(kSettingsSection, "Monitoring Folder", "");
  definition.bindsPrivilegedPort = IsPrivilegedPort(settings.dicomPort) || IsPrivilegedPort(settings.hl7Port);
  return definition;
}

}  // namespace

RunModeSettings ReadRunModeSettings() {
  RunModeSettings s;
  s.runAsService = GetProfileInt(kSettingsSection, "Run Server As Service", 0);
  s.databasePath = GetProfileString(kSettingsSection, "Database File", "");
  s.aeTitle = GetProfileString(kSettingsSection, "DICOM AE Title", kDefaultAETitle);
  s.dicomPort = GetProfileInt(kSettingsSection, "DICOM Port", kDefaultDicomPort);
  s.hl7Port = GetProfileInt(kSettingsSection, "HL7 Port", kDefaultHL7Port);
  s.createNewRecordIfUpdateFailed =
      GetProfileInt(kSettingsSection, "Create New Record If Update Failed", 0) != 0;
  s.sendAcknowledgement = GetProfileInt(kSettingsSection, "Send Acknowledgement", 0) != 0;
  s.createStudyUID = ReadCreateStudyUISetting() != 0;
  s.access = ReadProfileAccessSettings();
  return s;
}

void CRerazWorklistServerApp::StartServerByRunMode() {
  // Seconds, at times: the pause after a removal and the waits for the listeners' ports.
  const ScopedWaitCursor wait(startup_.waitCursor);
  const RunModeStart start = PrepareRunMode();
  if (start.settings.runAsService == 0 && StopAndRemoveService())
    StartServerInProcess(start);
  else
    InitServerOnlyTelling(start);
}

void ApplyRunMode() {
  const ScopedWaitCursor wait(theApp.Startup().waitCursor);
  const RunModeStart start = PrepareRunMode();
  if (start.settings.runAsService != 0) {
    g_ServerCoreOperations.stopServer();
    theApp.StopAndRemoveService();
    if (InstallAndStartService()) {
      InitServerOnlyTelling(start);
    } else {
      ShowTranslatedMessage("The server could not be started as service", MessageIcon::Error);
      StartServerInProcess(start);
    }
  } else if (theApp.StopAndRemoveService()) {
    StartServerInProcess(start);
  }
}

bool CRerazWorklistServerApp::IsServiceInstalled() {
  return Control().OpenManager(ServiceManagerAccess::Read) == ERROR_SUCCESS &&
         Control().OpenService(ServiceName, ServiceAccess::Read) == ERROR_SUCCESS;
}

bool CRerazWorklistServerApp::StopAndRemoveService() {
  if (!IsServiceInstalled()) return true;
  if (Control().OpenManager(ServiceManagerAccess::Read) != ERROR_SUCCESS) return false;
  if (const int opened = Control().OpenService(ServiceName, ServiceAccess::All); opened != ERROR_SUCCESS) {
    if (opened == ERROR_ACCESS_DENIED)
      ShowTranslatedMessage("You must have administrator rights to stop the service", MessageIcon::Error);
    return true;
  }
  ServiceState state = ServiceState::Stopped;
  Control().QueryState(ServiceName, state);
  if (state != ServiceState::Stopped) {
    if (const int stopped = Control().Stop(ServiceName); stopped != ERROR_SUCCESS) {
      if (stopped == ERROR_ACCESS_DENIED)
        ShowTranslatedMessage("You must have administrator rights to stop the service", MessageIcon::Error);
      return false;
    }
  }
  Control().Delete(ServiceName);
  std::this_thread::sleep_for(std::chrono::milliseconds(g_ServiceRemovalPauseMs.load()));
  return true;
}

bool InstallAndStartService() {
  ServiceControl& control = Control();
  if (control.OpenManager(ServiceManagerAccess::Read) != ERROR_SUCCESS) {
    ShowTranslatedMessage("The OpenSCManager failed", MessageIcon::Error);
    return false;
  }
  if (control.OpenService(theApp.ServiceName, ServiceAccess::Read) == ERROR_SUCCESS)
    return RestartExistingService();
  if (::access(theApp.ServiceExecutablePath.c_str(), F_OK) != 0) {
    ShowUntranslatedMessage(Format("The file %s not found", theApp.ServiceExecutablePath.c_str()),
                            MessageIcon::Error);
    return false;
  }
  if (const int opened = control.OpenManager(ServiceManagerAccess::CreateService); opened != ERROR_SUCCESS) {
    if (opened == ERROR_ACCESS_DENIED)
      ShowTranslatedMessage("You must have administrator rights to install the service", MessageIcon::Error);
    else if (opened == ERROR_DATABASE_DOES_NOT_EXIST)
      ShowTranslatedMessage("The specified database does not exist", MessageIcon::Error);
    return false;
  }
  if (!WriteServiceSettingsOrSay()) return false;

  const ServiceDefinition definition = ServiceDefinitionFromSettings();
  // An account that cannot write what the service writes would serve nothing: the manager's data
  // is handed to it, or the log-on is refused, naming what it cannot reach.
  std::string refusal;
  if (!PrepareServiceAccountFiles(definition, refusal)) {
    ShowUntranslatedMessage(refusal, MessageIcon::Error);
    return false;
  }
  if (control.Create(definition, refusal) != ERROR_SUCCESS) {
    if (refusal.empty())
      ShowTranslatedMessage("The CreateService failed", MessageIcon::Error);
    else
      ShowUntranslatedMessage(refusal, MessageIcon::Error);
    return false;
  }
  const int started = control.Start(theApp.ServiceName);
  if (started == ERROR_SUCCESS) return true;
  ReportStartFailure(started);
  control.Delete(theApp.ServiceName);
  return false;
}
