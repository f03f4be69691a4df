// A manager back end in a folder of its own: HOME, the XDG folders and the machine's settings, unit
// and systemctl places all point into a temporary folder, the service manager is a fake unless a test
// picks the systemd one, and messages are answered and kept by a recording sink. Everything the back
// end sets process-wide goes back to its start-up value afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dicom/CharacterSets.h"
#include "manager/app/CRerazWorklistServerApp.h"
#include "manager/app/ManagerSettings.h"
#include "manager/app/MessageSink.h"
#include "manager/app/ProgramInfo.h"
#include "manager/app/RunMode.h"
#include "manager/ui/Localisation.h"
#include "net/ServerRuntime.h"
#include "net/ServiceRegistry.h"
#include "net/hl7/HL7OrderIntake.h"
#include "platform/FakeServiceControl.h"
#include "platform/ServerState.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"
#include "tests/support/WidgetFixture.h"
#include "worklist/HL7FieldMapping.h"
#include "worklist/HL7OrderBuilder.h"
#include "worklist/WorklistCleanup.h"
#include "worklist/WorklistDatabase.h"
#include "worklist/WorklistMatching.h"

struct ShownMessage {
  std::string text;
  std::string caption;
  MessageIcon icon;
};

class RecordingMessageSink : public MessageSink {
 public:
  std::vector<ShownMessage> shown;

  int ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                  MessageButtons buttons) override {
    shown.push_back({text, caption, icon});
    return buttons == MessageButtons::YesNo || buttons == MessageButtons::YesNoCancel ? IDYES : IDOK;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const ShownMessage& message : shown) texts.push_back(message.text);
    return texts;
  }
};

// For its scope, the data folder is read-only to a user who is not root (0555, the folders above it
// in the test's folder open to enter, 0755): a save into it fails for such a user, and for a test
// run as root on a thread within FileAccessOfAnotherUser (tests/support/AnotherUser.h).
class ReadOnlyDataFolder {
 public:
  ReadOnlyDataFolder(const std::string& testFolder, const std::string& dataFolder) : folder_(dataFolder) {
    for (const std::string& above : {testFolder, testFolder + "/data"}) ::chmod(above.c_str(), 0755);
    ::chmod(folder_.c_str(), 0555);
  }
  ~ReadOnlyDataFolder() { ::chmod(folder_.c_str(), 0700); }
  ReadOnlyDataFolder(const ReadOnlyDataFolder&) = delete;
  ReadOnlyDataFolder& operator=(const ReadOnlyDataFolder&) = delete;

 private:
  const std::string folder_;
};

class ManagerTest : public testing::Test {
 protected:
  ManagerTest() {
    for (const char* folder : {"home", "config", "data", "etc", "units", "bin"})
      std::filesystem::create_directories(folder_.File(folder));
  }

  void TearDown() override {
    ShutdownServer();
    g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());
    std::lock_guard lock(g_ServiceRecordsMutex);
    g_ServiceRecords.clear();  // the associations of one test are none of the next one's
  }

  // The start-up of a program file of that name in the test's bin folder, with the fake service
  // manager and the recording sink.
  ManagerStartup Startup(const std::string& programName = "RerazWorklistServer") {
    ManagerStartup startup;
    startup.programPath = root_ + "/bin/" + programName;
    startup.dataRoot = DefaultDataRoot();
    startup.serviceControl = &control_;
    startup.messages = &messages_;
    return startup;
  }

  // The service program beside the manager, as an empty executable file.
  void MakeServiceExecutable() {
    std::ofstream(theApp.ServiceExecutablePath) << "#!/bin/sh\n";
    ::chmod(theApp.ServiceExecutablePath.c_str(), 0755);
  }

  // Machine settings below a regular file: nothing can be written there, not even by root.
  void MakeMachineFolderUnwritable() {
    std::ofstream(root_ + "/not-a-folder") << "x";
    machineConfig_.Set((root_ + "/not-a-folder/etc").c_str());
  }

  void SetScenario(const std::string& lines) { std::ofstream(root_ + "/systemctl.scenario") << lines; }

  // The argument vectors systemctl was run with, one per call, the arguments joined by blanks.
  std::vector<std::string> SystemctlCalls() const {
    std::vector<std::string> calls;
    std::ifstream log(root_ + "/systemctl.log");
    for (std::string line; std::getline(log, line);) {
      for (char& c : line)
        if (c == '\t') c = ' ';
      calls.push_back(line);
    }
    return calls;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // The rows the statement selects in the server's worklist database, once there are `count` of
  // them (an order sent to the HL7 port lands a moment after its acknowledgement), or those there
  // are when the wait's deadline has passed.
  static std::vector<WorklistItem> WaitForWorklistRows(const WorklistSelect& select, std::size_t count = 1) {
    std::vector<WorklistItem> rows;
    WaitForState([&] {
      rows.clear();
      WorklistDatabase database;
      if (database.Open(g_ServerStrings[kServerDatabasePath])) database.SelectItems(select, rows);
      return rows.size() >= count;
    });
    return rows;
  }

  std::string DataFolder(const std::string& programName = "RerazWorklistServer") const {
    return root_ + "/data/" + programName + "/";
  }

  TemporaryFolder folder_{"reraz-manager"};
  const std::string root_ = folder_.Path();
  ScopedEnvironment home_{"HOME", folder_.File("home").c_str()};
  ScopedEnvironment configHome_{"XDG_CONFIG_HOME", folder_.File("config").c_str()};
  ScopedEnvironment dataHome_{"XDG_DATA_HOME", folder_.File("data").c_str()};
  ScopedEnvironment machineConfig_{"RERAZ_MACHINE_CONFIG_DIR", folder_.File("etc").c_str()};
  ScopedEnvironment unitFolder_{"RERAZ_SYSTEMD_UNIT_DIR", folder_.File("units").c_str()};
  ScopedEnvironment systemctl_{"RERAZ_SYSTEMCTL", RERAZ_SOURCE_DIR "/tests/support/fake-systemctl"};
  ScopedEnvironment systemctlLog_{"FAKE_SYSTEMCTL_LOG", folder_.File("systemctl.log").c_str()};
  ScopedEnvironment systemctlScenario_{"FAKE_SYSTEMCTL_SCENARIO", folder_.File("systemctl.scenario").c_str()};
  // Everything the back end sets process-wide, put back after the test.
  ScopedSetting<CRerazWorklistServerApp> app_{theApp, CRerazWorklistServerApp()};
  ScopedSetting<ServerCoreOperations> coreOperations_{g_ServerCoreOperations};
  ScopedSetting<std::atomic<int>> removalPause_{g_ServiceRemovalPauseMs, 0};
  ScopedSetting<ServerStrings> serverStrings_{g_ServerStrings};
  ScopedSetting<LockedValue<std::string>> programName_{g_ProgramName};
  ScopedSetting<LockedValue<std::string>> programVersion_{g_ProgramVersion};
  ScopedSetting<std::string> settingsKeyPath_{g_SettingsKeyPath};
  ScopedSetting<LockedValue<std::string>> studyUIDRoot_{g_StudyUIDRoot};
  ScopedSetting<LockedValue<std::vector<std::string>>> studyUIDTitles_{g_AutoStudyUIDAETitles};
  ScopedSetting<std::atomic<std::int32_t>> createStudyUID_{g_CreateStudyUID};
  ScopedSetting<std::atomic<bool>> createNewRecord_{g_CreateNewRecordIfUpdateFailed};
  ScopedSetting<std::atomic<std::int32_t>> defaultCharset_{g_DefaultCharsetIndex};
  ScopedSetting<std::atomic<std::int32_t>> autoDelete_{g_AutoDeleteRecords};
  ScopedSetting<std::atomic<bool>> useClientAETitle_{g_UseClientAETitle};
  ScopedSetting<std::atomic<bool>> debugMode_{g_DebugMode};
  ScopedSetting<std::string> sendingApplication_{g_SendingApplication};
  ScopedSetting<std::string> sendingFacility_{g_SendingFacility};
  // Languages are selected once per process; a test that selects one starts the engine afresh.
  struct LanguagesReset {
    ~LanguagesReset() { ResetLanguageDictionaries(); }
  } languagesReset_;
  FakeServiceControl control_;
  RecordingMessageSink messages_;
};

// A dialog over the back end: ManagerTest's folders, settings and fake service manager, the program
// named after its file in the bin folder, and the widget environment with its desktop double.
class ManagerDialogTest : public ManagerTest {
 protected:
  static constexpr int kFixtureLanguage = 1;

  // Makes the fixture language current with exactly these (English, translation) rows.
  static void UseFixtureLanguage(const std::vector<std::pair<std::string, std::string>>& rows) {
    WidgetEnvironment::UseFixtureLanguage(rows, kFixtureLanguage);
    SetInterfaceLanguage(kFixtureLanguage);
  }

  void SetUp() override {
    ManagerTest::SetUp();
    theApp.SetProgram(Startup());
  }

  WidgetEnvironment widgets_;
  DesktopServicesDouble& desktop = widgets_.desktop;
};
