// The manager's application object: the start-up from the program file to the main window, the data
// files, the copy of the settings into the service's key, and the run mode with the service it
// installs. There is one, theApp. The Qt main hands it the program file, the data root, the service
// control, the message sink, the wait cursor and the main window; tests hand it their own.
#pragma once

#include <functional>
#include <string>

#include "manager/app/MessageSink.h"
#include "manager/app/WaitIndicator.h"
#include "platform/ServiceControl.h"

struct HL7FieldMapping;

struct ManagerStartup {
  std::string programPath;  // the running program (RunningProgramPath())
  std::string dataRoot;     // DefaultDataRoot(); the data folder is <root><program name>/
  ServiceControl* serviceControl = nullptr;
  MessageSink* messages = nullptr;
  WaitIndicator* waitCursor = nullptr;  // shown during the run-mode steps; may be null
  std::function<void()> runMainWindow;  // runs the main window until it closes; may be empty
  // True once the program was asked to end from outside (SIGTERM, SIGINT): the start-up goes no
  // further than the step it is in. May be empty.
  std::function<bool()> endRequested;
};

// $XDG_DATA_HOME, else $HOME/.local/share, ending with "/"; empty when neither can be had.
std::string DefaultDataRoot();

class CRerazWorklistServerApp {
 public:
  std::string ServiceExecutablePath;  // the service program beside the manager
  std::string ServiceName;            // the name the service is installed and controlled under

  // The program's identity: g_ProgramName, the service name and path, g_SettingsKeyPath and
  // g_ProgramVersion, from the program file the start-up names.
  void SetProgram(ManagerStartup startup);
  // The start-up, main window included. Always false: the program ends when it returns.
  bool InitInstance(ManagerStartup startup);
  // Shuts the server core down; 0.
  int ExitInstance();

  // The worklist database named by "Database File", else WorklistDB.db in the data folder, made from
  // the template when missing and upgraded; its path becomes server string 3.
  bool CreateWorklistDatabase();
  // ".Log Files/Service.log" beside the worklist database in use, made from its template when missing.
  bool CreateServiceLogFile();

  // Values 1 to 16 of the service's key, each written on its own; false at the first that fails.
  bool WriteServiceSettings();
  bool WriteDatabaseFileSetting();

  // The run mode at start-up: copies the settings to the service's key, then serves in-process
  // (mode 0, the service removed) or only initialises the server core.
  void StartServerByRunMode();
  // False only when the service manager cannot be opened or the installed service refuses to stop.
  bool StopAndRemoveService();
  bool IsServiceInstalled();

  const ManagerStartup& Startup() const { return startup_; }

 private:
  ManagerStartup startup_;
};

extern CRerazWorklistServerApp theApp;

// The program's folder, ending with "/".
std::string GetApplicationFolder();
// The data folder <data root><g_ProgramName>/, created when missing; false without a data root.
bool GetDataFolder(std::string& folder);

// Saves the table as Worklist.hfm in the data folder (a new file renamed over the old one) and says
// how that went, with the reason beneath a failure: false then, and the file is as it was. Without a
// data folder nothing is saved, and nothing failed.
bool SaveDefaultMappingFile(const HL7FieldMapping& mapping);
// Worklist.hfm in the data folder; empty without a data folder.
std::string DefaultMappingFilePath();
// True when Worklist.hfm is in the data folder and was loaded (an entry that leaves its column
// empty leaves a warning line on standard error); when it is there and cannot be used (no mapping
// file, or unreadable), the mapping stays as it was and `fault`, when given, names the file and
// says what is wrong. Only a file that is not there is none.
bool LoadDefaultMappingFile(std::string* fault = nullptr);
// One warning line on standard error about a site's file: what of it is read otherwise than it
// was meant (a partial last record dropped, an entry that leaves its column empty).
void WarnOfSiteFile(const std::string& note);
// The site's files of the data folder, as the service takes its own at its start: the AE-titles
// file, then Worklist.hfm, each used whole when it is there. False when one of them is there and
// cannot be used, with `fault` naming each such file and what is wrong (a line each); it is left
// as it was, and nothing of it is used.
bool LoadSiteFiles(std::string& fault);

// Shows a message through theApp's sink under the program's name, with an OK button: the English
// text translated into the current interface language, or (Untranslated) as it stands.
void ShowTranslatedMessage(const std::string& english, MessageIcon icon);
void ShowUntranslatedMessage(const std::string& text, MessageIcon icon);
// An error message: the English text translated, with what names the file and its fault beneath.
void ShowFileMessage(const std::string& english, const std::string& beneath);
