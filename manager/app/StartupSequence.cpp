// The manager's start-up (InitInstance) and the files it prepares: the data folder, the worklist
// database, the network log and the default field mapping.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dicom/CharacterSets.h"
#include "manager/app/AETitlesConfig.h"
#include "manager/app/CRerazWorklistServerApp.h"
#include "manager/app/ManagerSettings.h"
#include "manager/app/ProgramInfo.h"
#include "manager/ui/Localisation.h"
#include "net/MCService.h"
#include "net/ServerRuntime.h"
#include "platform/Files.h"
#include "platform/PathTrust.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/HL7FieldMapping.h"
#include "worklist/HL7OrderBuilder.h"
#include "worklist/StoreFiles.h"
#include "worklist/WorklistCleanup.h"
#include "worklist/WorklistMatching.h"

CRerazWorklistServerApp theApp;

namespace {

bool IsFile(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

void SetDatabasePathString(const std::string& path) {
  auto strings = g_ServerStrings.GetAll();
  strings[kServerDatabasePath] = path;
  g_ServerStrings.SetAll(strings);
}

// Start-up step 14: the settings the server core and the dialogs read from process-wide values.
void ReadProcessWideSettings() {
  g_DefaultCharsetIndex = ReadDefaultCharsetSetting();
  g_AutoDeleteRecords = ReadAutoDeleteRecordsSetting();
  g_SendingApplication = GetProfileString(kSettingsSection, "Sending Application", kDefaultSendingParty);
  g_SendingFacility = GetProfileString(kSettingsSection, "Sending Facility", kDefaultSendingParty);
  g_UseClientAETitle = GetProfileInt(kSettingsSection, "Use Client AE Title", 1) != 0;
  g_DebugMode = GetProfileInt(kSettingsSection, "Enable Debug Mode", 0) != 0;
}

// A worklist database from the template at `path`, which names no file; false, and `why`, when its
// folder is not there, a folder is at the path, or the file cannot be made.
bool MakeWorklistDatabaseAt(const std::string& path, std::string& why) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    why = "it is a folder";
    return false;
  }
  const std::string folder = DatabaseFolder(path);
  if (!folder.empty() && (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
    why = "its folder " + folder + " is not there";
    return false;
  }
  return CreateWorklistDatabaseFile(path, &why);
}

// The start-up's work on the database, which a signal ends (as it ends the start-up).
class EndOfStart : public LongWork {
 public:
  explicit EndOfStart(std::function<bool()> ending) : ending_(std::move(ending)) {}
  bool StopRequested() override { return ending_ && ending_(); }
  void Progress(const WorkProgress&, bool) override {}
  void Ended() override {}

 private:
  std::function<bool()> ending_;
};

}  // namespace

std::string DefaultDataRoot() {
  // Run as root, neither is taken where another user may change it (EnvironmentPath).
  const std::string data = EnvironmentPath("XDG_DATA_HOME");
  if (!data.empty() && data[0] == '/') return WithSlash(data);
  const std::string home = HomeFolder();
  if (!home.empty() && home[0] == '/') return WithSlash(home) + ".local/share/";
  return {};
}

void ShowUntranslatedMessage(const std::string& text, MessageIcon icon) {
  MessageSink* sink = theApp.Startup().messages;
  if (sink != nullptr) sink->ShowMessage(text, g_ProgramName.Get(), icon, MessageButtons::Ok);
}

void ShowTranslatedMessage(const std::string& english, MessageIcon icon) {
  ShowUntranslatedMessage(TranslateText(g_InterfaceLanguage, english), icon);
}

void ShowFileMessage(const std::string& english, const std::string& beneath) {
  ShowUntranslatedMessage(TranslateText(g_InterfaceLanguage, english) + "\n" + beneath, MessageIcon::Error);
}

std::string GetApplicationFolder() { return ProgramFolderOf(theApp.Startup().programPath); }

bool GetDataFolder(std::string& folder) {
  const std::string root = theApp.Startup().dataRoot;
  if (root.empty()) return false;
  folder = WithSlash(root) + g_ProgramName.Get() + "/";
  // A folder that cannot be made fails the file operations that follow. The levels made here are
  // 0700, as the data they will hold.
  MakePrivateFolders(folder);
  return true;
}

void CRerazWorklistServerApp::SetProgram(ManagerStartup startup) {
  startup_ = std::move(startup);
  g_ProgramName.Set(ProgramBaseName(startup_.programPath));
  ServiceName = ServiceNameFor(g_ProgramName.Get());
  ServiceExecutablePath = ServiceExecutablePathFor(ProgramFolderOf(startup_.programPath), ServiceName);
  g_SettingsKeyPath = SettingsKeyPathFor(ServiceName);
  g_ProgramVersion.Set(BuildVersionText());
}

bool CRerazWorklistServerApp::InitInstance(ManagerStartup startup) {
  SetProgram(std::move(startup));
  // It says why itself, beneath the text of the failure.
  if (!CreateWorklistDatabase()) return false;
  if (!CreateServiceLogFile()) {
    ShowTranslatedMessage("The sevice log file could not be created", MessageIcon::Error);
    return false;
  }
  // SIGTERM or SIGINT ends the start-up at its next step, as Exit ends the window.
  const auto ending = [this] { return startup_.endRequested && startup_.endRequested(); };
  if (ending()) return false;
  ReadProcessWideSettings();
  // The run mode loads the AE-titles file and the field mapping first: an in-process server serves
  // only with them.
  StartServerByRunMode();
  if (ending()) return false;
  if (g_AutoDeleteRecords != 0) {
    // A signal ends it between batches, and another program's lock holds it a few seconds at most.
    EndOfStart work(startup_.endRequested);
    DeleteOldWorklistItems(&work, CleanupLockWait::AtStart);
  }
  if (startup_.runMainWindow && !ending()) startup_.runMainWindow();
  return false;
}

int CRerazWorklistServerApp::ExitInstance() {
  ShutdownServer();
  return 0;
}

bool CRerazWorklistServerApp::CreateWorklistDatabase() {
  std::string path = GetProfileString(kSettingsSection, "Database File", "");
  if (path.empty()) {
    // A first start: the default in the data folder.
    std::string folder;
    if (!GetDataFolder(folder)) {
      ShowTranslatedMessage("The database could not be created", MessageIcon::Error);
      return false;
    }
    path = folder + "WorklistDB.db";
  }
  // The file the site set, made where it said when it is missing: never another in its place, and
  // then no other path in the profile or the service's settings.
  if (!IsFile(path)) {
    std::string why;
    if (!MakeWorklistDatabaseAt(path, why)) {
      ShowFileMessage("The database could not be created", path + "\n" + why);
      return false;
    }
  }
  // A file that is no worklist is left as it is and named, and the start writes nothing; one
  // another program holds locked is brought up by the main window's timer once the lock goes, as
  // the service's worker brings it up. A signal ends the wait for the lock.
  EndOfStart work(startup_.endRequested);
  if (WorklistFileFault fault; !PrepareWorklistDatabase(path, &work, &fault)) {
    ShowFileMessage("The SQL database is not accessible", path + "\n" + fault.Reason());
    return false;
  }
  WriteProfileString(kSettingsSection, "Database File", path);
  WriteProfileInt(kSettingsSection, "DB Version", 2);
  WriteDatabaseFileSetting();
  SetDatabasePathString(path);
  return true;
}

bool CRerazWorklistServerApp::CreateServiceLogFile() {
  // Beside the database in use, where the row writer and the network report look for it.
  const std::string logFolder = DatabaseFolder(g_ServerStrings[kServerDatabasePath]) + ".Log Files/";
  MakePrivateFolder(logFolder);
  const std::string path = logFolder + "Service.log";
  return IsFile(path) || CreateServiceLogDatabaseFile(path);
}

bool SaveDefaultMappingFile(const HL7FieldMapping& mapping) {
  const std::string path = DefaultMappingFilePath();
  if (path.empty()) return true;
  const int saved = SaveFieldMapping(path, mapping);
  const std::string why = path + ": " + std::strerror(errno);
  switch (saved) {
    case HFM_DONE:
      ShowTranslatedMessage("The file saved successfully", MessageIcon::Information);
      WriteMappingFileSetting();
      WriteAETitlesFileSetting();
      return true;
    case HFM_CANNOT_OPEN:
      ShowFileMessage("The file could not be created", why);
      break;
    case HFM_WRITE_FAILED:
      ShowFileMessage("The file could not be written", why);
      break;
    default:
      break;
  }
  return false;
}

std::string DefaultMappingFilePath() {
  std::string folder;
  return GetDataFolder(folder) ? folder + "Worklist.hfm" : std::string();
}

void WarnOfSiteFile(const std::string& note) {
  std::fprintf(stderr, "%s: warning: %s\n", g_ProgramName.Get().c_str(), note.c_str());
}

bool LoadDefaultMappingFile(std::string* fault) {
  const std::string path = DefaultMappingFilePath();
  if (path.empty() || SiteFileIsMissing(path)) return false;
  std::vector<std::string> notes;
  if (LoadFieldMapping(path, fault, &notes) != HFM_DONE) return false;
  for (const std::string& note : notes) WarnOfSiteFile(note);
  return true;
}

bool LoadSiteFiles(std::string& fault) {
  std::string titlesFault;
  const bool titles = LoadAETitlesConfig(titlesFault);
  std::string mappingFault;
  const bool mapping = LoadDefaultMappingFile(&mappingFault) || mappingFault.empty();
  fault = titlesFault + (titles || mapping ? "" : "\n") + mappingFault;
  return titles && mapping;
}
