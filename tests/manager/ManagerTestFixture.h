// A manager back end in a folder of its own: HOME, the XDG folders and the machine's settings, unit
// and systemctl places all point into a temporary folder, the service manager is a fake unless a test
// picks the systemd one, and messages are answered and kept by a recording sink. Everything the back
// end sets process-wide goes back to its start-up value afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

class ManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/reraz-manager-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* folder : {"home", "config", "data", "etc", "units", "bin"})
      std::filesystem::create_directories(root_ + "/" + folder);
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    setenv("RERAZ_MACHINE_CONFIG_DIR", (root_ + "/etc").c_str(), 1);
    setenv("RERAZ_SYSTEMD_UNIT_DIR", (root_ + "/units").c_str(), 1);
    setenv("RERAZ_SYSTEMCTL", RERAZ_SOURCE_DIR "/tests/support/fake-systemctl", 1);
    setenv("FAKE_SYSTEMCTL_LOG", (root_ + "/systemctl.log").c_str(), 1);
    setenv("FAKE_SYSTEMCTL_SCENARIO", (root_ + "/systemctl.scenario").c_str(), 1);
    g_ServiceRemovalPauseMs = 0;
  }

  void TearDown() override {
    ShutdownServer();
    {
      std::lock_guard lock(g_ServiceRecordsMutex);
      g_ServiceRecords.clear();  // the associations of one test are none of the next one's
    }
    theApp = CRerazWorklistServerApp();
    g_ServerCoreOperations = ServerCoreOperations{StartServer, InitServer, StopServer};
    g_ServiceRemovalPauseMs = 2000;
    g_ServerStrings.SetAll({});
    g_ProgramName.Set("");
    g_ProgramVersion.Set("");
    g_SettingsKeyPath = SettingsKeyPathFor("Reraz Worklist Service");
    g_StudyUIDRoot.Set("1.2.300.31415926.48261.1.3");
    g_AutoStudyUIDAETitles.Set({});
    g_CreateStudyUID = 1;
    g_CreateNewRecordIfUpdateFailed = false;
    g_DefaultCharsetIndex = 0;
    g_AutoDeleteRecords = 0;
    g_UseClientAETitle = false;
    g_DebugMode = false;
    g_SendingApplication = g_SendingFacility = "Corvane";
    g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());
    ResetLanguageDictionaries();
    std::filesystem::remove_all(root_);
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
    setenv("RERAZ_MACHINE_CONFIG_DIR", (root_ + "/not-a-folder/etc").c_str(), 1);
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

  std::string DataFolder(const std::string& programName = "RerazWorklistServer") const {
    return root_ + "/data/" + programName + "/";
  }

  std::string root_;
  FakeServiceControl control_;
  RecordingMessageSink messages_;
};
