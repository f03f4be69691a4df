// The run mode over the fake service manager: which server core calls, which service changes and
// which messages each situation gives; then with real listeners.
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "net/MCService.h"
#include "net/ServerRuntime.h"
#include "platform/SettingsStore.h"
#include "platform/SystemdServiceControl.h"
#include "tests/manager/ManagerTestFixture.h"
#include "tests/support/CaseNames.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"

namespace {

// A language with translations of the run mode's messages, so that a message passed untranslated
// shows.
constexpr int kFixtureLanguage = 2;

enum class Operation { StartUp, Apply };

struct RunModeCase {
  const char* what;
  Operation operation;
  int mode;
  bool installed;
  bool running;
  void (*arrange)(FakeServiceControl&);  // the fake's answers; may be null
  bool settingsFail;
  bool executableMissing;
  std::vector<std::string> coreCalls;
  std::vector<std::string> serviceChanges;  // Stop, Delete, Create and Start, in order
  std::vector<std::string> messages;        // English; "<file>" stands for the executable's path
};

void PrintTo(const RunModeCase& c, std::ostream* out) { *out << c.what; }

const char* kNotAsService = "The server could not be started as service";
const char* kStopRights = "You must have administrator rights to stop the service";
const char* kInstallRights = "You must have administrator rights to install the service";

const RunModeCase kRunModeCases[] = {
    {"start-up, mode 0, nothing installed",
     Operation::StartUp,
     0,
     false,
     false,
     nullptr,
     false,
     false,
     {"StartServer"},
     {},
     {}},
    {"start-up, mode 0, a running service is removed first",
     Operation::StartUp,
     0,
     true,
     true,
     nullptr,
     false,
     false,
     {"StartServer"},
     {"Stop", "Delete"},
     {}},
    {"start-up, mode 0, the service cannot be opened",
     Operation::StartUp,
     0,
     true,
     true,
     [](FakeServiceControl& f) { f.openServiceForAllResult = ERROR_ACCESS_DENIED; },
     false,
     false,
     {"StartServer"},
     {},
     {kStopRights}},
    {"start-up, mode 0, stop denied",
     Operation::StartUp,
     0,
     true,
     true,
     [](FakeServiceControl& f) { f.stopResult = ERROR_ACCESS_DENIED; },
     false,
     false,
     {"InitServer"},
     {"Stop"},
     {kStopRights}},
    {"start-up, mode 0, stop refused",
     Operation::StartUp,
     0,
     true,
     true,
     [](FakeServiceControl& f) { f.stopResult = ERROR_SERVICE_CANNOT_ACCEPT_CTRL; },
     false,
     false,
     {"InitServer"},
     {"Stop"},
     {}},
    {"start-up, mode 0, a stopped service is only removed",
     Operation::StartUp,
     0,
     true,
     false,
     nullptr,
     false,
     false,
     {"StartServer"},
     {"Delete"},
     {}},
    {"start-up, mode 1 installs nothing",
     Operation::StartUp,
     1,
     false,
     false,
     nullptr,
     false,
     false,
     {"InitServer"},
     {},
     {}},
    {"start-up, mode 1, a settings failure says nothing",
     Operation::StartUp,
     1,
     true,
     true,
     nullptr,
     true,
     false,
     {"InitServer"},
     {},
     {}},
    {"apply, mode 1, installs and starts",
     Operation::Apply,
     1,
     false,
     false,
     nullptr,
     false,
     false,
     {"StopServer", "InitServer"},
     {"Create", "Start"},
     {}},
    {"apply, mode 1, reinstalls a running service",
     Operation::Apply,
     1,
     true,
     true,
     nullptr,
     false,
     false,
     {"StopServer", "InitServer"},
     {"Stop", "Delete", "Create", "Start"},
     {}},
    {"apply, mode 1, service manager cannot be opened",
     Operation::Apply,
     1,
     false,
     false,
     [](FakeServiceControl& f) { f.openManagerForReadResult = ERROR_ACCESS_DENIED; },
     false,
     false,
     {"StopServer", "StartServer"},
     {},
     {"The OpenSCManager failed", kNotAsService}},
    {"apply, mode 1, the executable is missing",
     Operation::Apply,
     1,
     false,
     false,
     nullptr,
     false,
     true,
     {"StopServer", "StartServer"},
     {},
     {"The file <file> not found", kNotAsService}},
    {"apply, mode 1, create denied",
     Operation::Apply,
     1,
     false,
     false,
     [](FakeServiceControl& f) { f.openManagerForCreateResult = ERROR_ACCESS_DENIED; },
     false,
     false,
     {"StopServer", "StartServer"},
     {},
     {kInstallRights, kNotAsService}},
    {"apply, mode 1, no service database",
     Operation::Apply,
     1,
     false,
     false,
     [](FakeServiceControl& f) { f.openManagerForCreateResult = ERROR_DATABASE_DOES_NOT_EXIST; },
     false,
     false,
     {"StopServer", "StartServer"},
     {},
     {"The specified database does not exist", kNotAsService}},
    {"apply, mode 1, the key cannot be written",
     Operation::Apply,
     1,
     false,
     false,
     nullptr,
     true,
     false,
     {"StopServer", "StartServer"},
     {},
     {"The parameters could not be written to HKEY_LOCL_MACINE\nYou must have administrator rights",
      kNotAsService}},
    {"apply, mode 1, create fails",
     Operation::Apply,
     1,
     false,
     false,
     [](FakeServiceControl& f) { f.createResult = ERROR_INVALID_SERVICE_ACCOUNT; },
     false,
     false,
     {"StopServer", "StartServer"},
     {"Create"},
     {"The CreateService failed", kNotAsService}},
    {"apply, mode 1, start fails on the account",
     Operation::Apply,
     1,
     false,
     false,
     [](FakeServiceControl& f) { f.startResult = ERROR_INVALID_SERVICE_ACCOUNT; },
     false,
     false,
     {"StopServer", "StartServer"},
     {"Create", "Start", "Delete"},
     {"The user account name specified in the lpServiceStartName parameter does not exist.", kNotAsService}},
    {"apply, mode 1, start fails without a message of its own",
     Operation::Apply,
     1,
     false,
     false,
     [](FakeServiceControl& f) { f.startResult = ERROR_SERVICE_SPECIFIC_ERROR; },
     false,
     false,
     {"StopServer", "StartServer"},
     {"Create", "Start", "Delete"},
     {kNotAsService}},
    {"apply, mode 1, a service outliving its removal is restarted",
     Operation::Apply,
     1,
     true,
     true,
     [](FakeServiceControl& f) { f.deleteLeavesInstalled = true; },
     false,
     false,
     {"StopServer", "InitServer"},
     {"Stop", "Delete", "Stop", "Start"},
     {}},
    {"apply, mode 1, its restart fails",
     Operation::Apply,
     1,
     true,
     true,
     [](FakeServiceControl& f) {
       f.deleteLeavesInstalled = true;
       f.startResult = ERROR_INVALID_SERVICE_ACCOUNT;
     },
     false,
     false,
     {"StopServer", "StartServer"},
     {"Stop", "Delete", "Stop", "Start"},
     {"The user account name specified in the lpServiceStartName parameter does not exist.", kNotAsService}},
    {"apply, mode 0, removes the service and serves",
     Operation::Apply,
     0,
     true,
     true,
     nullptr,
     false,
     false,
     {"StartServer"},
     {"Stop", "Delete"},
     {}},
    {"apply, mode 0, stop denied leaves everything",
     Operation::Apply,
     0,
     true,
     true,
     [](FakeServiceControl& f) { f.stopResult = ERROR_ACCESS_DENIED; },
     false,
     false,
     {},
     {"Stop"},
     {kStopRights}},
};

class RunModeTable : public ManagerTest, public testing::WithParamInterface<RunModeCase> {};

// Each core call is made under the wait cursor of the desktop, which is gone again at the end.
TEST_P(RunModeTable, CallsTheCoreChangesTheServiceAndSays) {
  const RunModeCase& c = GetParam();
  DesktopServicesDouble desktop;
  ManagerStartup startup = Startup();
  startup.waitCursor = &desktop;
  theApp.SetProgram(std::move(startup));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "Run Server As Service", c.mode));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "DICOM Port", 0));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "HL7 Port", 0));
  if (!c.executableMissing) MakeServiceExecutable();
  if (c.settingsFail) MakeMachineFolderUnwritable();
  control_.installed = c.installed;
  control_.running = c.running;
  if (c.arrange != nullptr) c.arrange(control_);
  std::vector<std::string> coreCalls;
  const auto record = [&](const std::string& call) {
    coreCalls.push_back(desktop.WaitCursorShown() ? call : call + " without the wait cursor");
  };
  g_ServerCoreOperations.startServer = [&](auto&&...) {
    record("StartServer");
    return true;
  };
  g_ServerCoreOperations.initServer = [&](auto&&...) {
    record("InitServer");
    return true;
  };
  g_ServerCoreOperations.stopServer = [&] { record("StopServer"); };
  SetInterfaceLanguage(kFixtureLanguage);

  if (c.operation == Operation::StartUp)
    theApp.StartServerByRunMode();
  else
    ApplyRunMode();

  EXPECT_EQ(coreCalls, c.coreCalls);
  EXPECT_EQ(desktop.waitCursorsShown, 1);
  EXPECT_FALSE(desktop.WaitCursorShown());
  std::vector<std::string> changes;
  for (const std::string& call : control_.calls)
    for (const char* change : {"Stop(", "Delete(", "Create(", "Start("})
      if (call.rfind(change, 0) == 0) changes.push_back(call.substr(0, call.find('(')));
  EXPECT_EQ(changes, c.serviceChanges);
  std::vector<std::string> expected;
  for (const std::string& english : c.messages) {
    if (english == "The file <file> not found")
      expected.push_back("The file " + theApp.ServiceExecutablePath + " not found");  // shown untranslated
    else
      expected.push_back(TranslateText(kFixtureLanguage, english));
  }
  EXPECT_EQ(messages_.Texts(), expected);
  for (const ShownMessage& message : messages_.shown) EXPECT_EQ(message.icon, MessageIcon::Error);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunModeTable, testing::ValuesIn(kRunModeCases), NameByWhat());

TEST_F(ManagerTest, TheFixtureLanguageTranslatesTheRunModeMessages) {
  SetInterfaceLanguage(kFixtureLanguage);
  for (const char* english : {kNotAsService, kStopRights, kInstallRights, "The CreateService failed"})
    EXPECT_NE(TranslateText(kFixtureLanguage, english), english) << english;
}

TEST_F(ManagerTest, TheServiceRunsAsTheLoggedOnUserOnlyWithoutItsPassword) {
  theApp.SetProgram(Startup());
  MakeServiceExecutable();
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);  // the user may reach the program and its settings
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "DICOM Port", 0));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "HL7 Port", 0));
  ASSERT_TRUE(WriteProfileString(kServiceSection, "Service user", ".\\nobody"));
  ASSERT_TRUE(WriteProfileString(kServiceSection, "Service password", "c2VjcmV0"));
  // A stored index outside the two radios is the Local System account, as the log-on dialog shows it.
  for (const auto& [logOn, account] :
       {std::pair<int, const char*>{0, ""}, {1, ".\\nobody"}, {-1, ""}, {2, ""}}) {
    control_ = FakeServiceControl();
    ASSERT_TRUE(WriteProfileInt(kServiceSection, "Service log on", logOn));
    EXPECT_TRUE(InstallAndStartService());
    EXPECT_EQ(control_.created.account, account);
    EXPECT_EQ(control_.created.executablePath, root_ + "/bin/RerazWorklistService");
  }
}

// The run mode over systemd, that is over the committed fake systemctl and a unit folder of the test.
class RunModeOverSystemd : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    // Made only now, once the environment points at the fake systemctl and the test's unit folder.
    systemd_.emplace();
    ManagerStartup startup = Startup("Lab Server");
    startup.serviceControl = &*systemd_;
    theApp.SetProgram(startup);
    MakeServiceExecutable();
    ASSERT_TRUE(WriteProfileInt(kSettingsSection, "DICOM Port", 0));
    ASSERT_TRUE(WriteProfileInt(kSettingsSection, "HL7 Port", 0));
  }
  // systemd's own judgement of every unit the test left: `systemd-analyze verify` loads it with
  // no word about it but its advice against the account nobody, which the tests log on as.
  void TearDown() override {
    if (!std::filesystem::exists(root_ + "/units")) return;
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/units")) {
      int status = -1;
      std::istringstream said(
          RunCommand("systemd-analyze verify '" + entry.path().string() + "' 2>&1", &status));
      std::string verified;
      for (std::string line; std::getline(said, line);)
        if (line.find("Special user nobody configured") == std::string::npos) verified += line + "\n";
      EXPECT_EQ(status, 0) << entry.path() << ": " << verified;
      EXPECT_EQ(verified.find(entry.path().filename().string()), std::string::npos) << verified;
    }
  }
  std::string Unit() const { return root_ + "/units/Lab\\x20Service.service"; }
  std::optional<SystemdServiceControl> systemd_;
};

TEST_F(RunModeOverSystemd, AStartFailingOnTheAccountSaysSoAndRemovesTheUnit) {
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_TRUE(WriteProfileInt(kServiceSection, "Service log on", 1));
  ASSERT_TRUE(WriteProfileString(kServiceSection, "Service user", ".\\nobody"));
  SetScenario("exit.start=1\nExecMainStatus=217\n");
  EXPECT_FALSE(InstallAndStartService());
  EXPECT_EQ(messages_.Texts(),
            std::vector<std::string>{
                "The user account name specified in the lpServiceStartName parameter does not exist."});
  EXPECT_FALSE(std::filesystem::exists(Unit()));
  EXPECT_EQ(SystemctlCalls(), (std::vector<std::string>{
                                  "daemon-reload",
                                  "enable Lab\\x20Service.service",
                                  "start Lab\\x20Service.service",
                                  "show -p ExecMainStatus Lab\\x20Service.service",
                                  "disable Lab\\x20Service.service",
                                  "daemon-reload",
                              }));

  // An account that does not exist is named before any unit is written.
  std::filesystem::remove(root_ + "/systemctl.log");
  messages_.shown.clear();
  ASSERT_TRUE(WriteProfileString(kServiceSection, "Service user", ".\\nosuchuser"));
  EXPECT_FALSE(InstallAndStartService());
  EXPECT_EQ(messages_.Texts(),
            std::vector<std::string>{
                "The user account name specified in the lpServiceStartName parameter does not exist."});
  EXPECT_TRUE(SystemctlCalls().empty());
}

// A log-on user could not serve: the data the manager made as root (0600 in a 0700 folder) was not
// its own, so every C-FIND was "unable to process" and every order "database unavailable". The
// manager hands the user what the service writes, or refuses the log-on naming what it cannot reach.
TEST_F(RunModeOverSystemd, ALogOnUserIsHandedTheDataOrRefusedNamingWhatItCannotReach) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_TRUE(theApp.CreateWorklistDatabase());
  ASSERT_TRUE(theApp.CreateServiceLogFile());
  const std::string database = GetProfileString(kSettingsSection, "Database File", "");
  ASSERT_EQ(database, DataFolder("Lab Server") + "WorklistDB.db");
  const std::string dayFolder = MCService::MakeLogFolder();
  std::ofstream(dayFolder + "120000 - Message 0001H.txt") << "MSH|";
  ASSERT_TRUE(WriteProfileInt(kServiceSection, "Service log on", 1));
  ASSERT_TRUE(WriteProfileString(kServiceSection, "Service user", "nobody"));

  // The test's folder is root's, 0700, as /root is: the user cannot pass through it.
  EXPECT_FALSE(InstallAndStartService());
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"The service cannot run as nobody: it may not pass "
                                                        "through " +
                                                        root_ + " (mode 0700, owner root)."});
  EXPECT_FALSE(std::filesystem::exists(Unit()));

  // A watched folder of another user that the user may not write.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  const std::string watched = root_ + "/watched";
  std::filesystem::create_directories(watched);
  ASSERT_EQ(::chown(watched.c_str(), 1, 1), 0);
  ASSERT_TRUE(WriteProfileString(kSettingsSection, "Monitoring Folder", watched));
  messages_.shown.clear();
  EXPECT_FALSE(InstallAndStartService());
  const passwd* owner = ::getpwuid(1);
  EXPECT_EQ(messages_.Texts(),
            std::vector<std::string>{"The service cannot run as nobody: it may not write " + watched +
                                     " (mode 0755, owner " + owner->pw_name + ")."});

  ASSERT_EQ(::chown(watched.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  messages_.shown.clear();
  EXPECT_TRUE(InstallAndStartService());
  EXPECT_TRUE(messages_.shown.empty()) << messages_.Texts().front();
  for (const std::string& handed :
       {DataFolder("Lab Server"), database, LogFolder(database), LogFolder(database) + "Service.log",
        dayFolder, dayFolder + "120000 - Message 0001H.txt"}) {
    struct stat status {};
    ASSERT_EQ(::stat(handed.c_str(), &status), 0) << handed;
    EXPECT_EQ(status.st_uid, nobody->pw_uid) << handed;
  }
  const std::string unit = ReadFile(Unit());
  EXPECT_NE(unit.find("\nUser=nobody\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nReadWritePaths=\"" + DataFolder("Lab Server") + "\" \"-" + watched + "\"\n"),
            std::string::npos)
      << unit;
  // The manager's own files stay root's: only what the service writes is handed.
  struct stat settings {};
  ASSERT_EQ(::stat(ServiceKeyFile().c_str(), &settings), 0);
  EXPECT_EQ(settings.st_uid, 0u);
}

// The unit is written afresh from the settings at each installation: a watched folder or a port
// changed in the setup follows into ReadWritePaths= and the capabilities.
TEST_F(RunModeOverSystemd, TheUnitFollowsTheFoldersAndPortsOfTheSettings) {
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "Run Server As Service", 1));
  std::filesystem::create_directories(root_ + "/in1");
  std::filesystem::create_directories(root_ + "/in2");
  ASSERT_TRUE(WriteProfileString(kSettingsSection, "Monitoring Folder", root_ + "/in1/"));
  ApplyRunMode();
  std::string unit = ReadFile(Unit());
  EXPECT_NE(unit.find("\"-" + root_ + "/in1/\""), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nCapabilityBoundingSet=\n"), std::string::npos) << unit;

  ASSERT_TRUE(WriteProfileString(kSettingsSection, "Monitoring Folder", root_ + "/in2/"));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "HL7 Port", 787));
  SetScenario("ActiveState=active\n");
  ApplyRunMode();
  unit = ReadFile(Unit());
  EXPECT_EQ(unit.find("/in1/"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\"-" + root_ + "/in2/\""), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"), std::string::npos) << unit;
  EXPECT_TRUE(messages_.shown.empty()) << messages_.Texts().front();
}

// A root unit over a program that another user may change is refused, and the manager says why;
// a log-on account written "root" or "0" is root too (it gave User=root unchecked).
TEST_F(RunModeOverSystemd, ARootUnitOverAProgramOthersMayChangeIsRefusedWithItsReason) {
  ASSERT_EQ(::chown((root_ + "/bin").c_str(), 1, 1), 0);
  const passwd* owner = ::getpwuid(1);
  for (const auto& [logOn, account] : {std::pair<int, const char*>{0, ""}, {1, ".\\root"}, {1, ".\\0"}}) {
    messages_.shown.clear();
    ASSERT_TRUE(WriteProfileInt(kServiceSection, "Service log on", logOn));
    ASSERT_TRUE(WriteProfileString(kServiceSection, "Service user", account));
    EXPECT_FALSE(InstallAndStartService());
    EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"The service is not installed: it would run " +
                                                          root_ + "/bin/Lab Service as root, but " + root_ +
                                                          "/bin belongs to " + owner->pw_name + "."})
        << account;
    EXPECT_FALSE(std::filesystem::exists(Unit())) << account;
  }
}

// A folder systemd cannot take gave a unit that lost its ReadWritePaths= and was reported installed.
TEST_F(RunModeOverSystemd, AUnitThatCannotCarryAFolderIsRefusedWithItsReason) {
  const std::string watched = root_ + "/in\xFF";
  std::filesystem::create_directories(watched);
  ASSERT_TRUE(WriteProfileString(kSettingsSection, "Monitoring Folder", watched));
  EXPECT_FALSE(InstallAndStartService());
  EXPECT_EQ(messages_.Texts(),
            std::vector<std::string>{"The service is not installed: the monitored folder \"" + watched +
                                     "\" is not UTF-8."});
  EXPECT_FALSE(std::filesystem::exists(Unit()));
}

TEST_F(RunModeOverSystemd, InstallsStartsAndRemovesARunningService) {
  ASSERT_TRUE(InstallAndStartService());
  EXPECT_NE(ReadFile(Unit()).find("ExecStart=\"" + root_ + "/bin/Lab Service\"\n"), std::string::npos);
  EXPECT_TRUE(theApp.IsServiceInstalled());

  std::filesystem::remove(root_ + "/systemctl.log");
  SetScenario("ActiveState=active\n");
  EXPECT_TRUE(theApp.StopAndRemoveService());
  EXPECT_FALSE(std::filesystem::exists(Unit()));
  EXPECT_EQ(SystemctlCalls(), (std::vector<std::string>{
                                  "show -p ActiveState Lab\\x20Service.service",
                                  "stop Lab\\x20Service.service",
                                  "disable Lab\\x20Service.service",
                                  "daemon-reload",
                              }));
  EXPECT_TRUE(messages_.shown.empty());
}

// The run mode with the core's real listeners and the fake service manager.
class RunModeListeners : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    theApp.SetProgram(Startup());
    MakeServiceExecutable();
    port_ = FreeLoopbackPort();
    ASSERT_TRUE(WriteProfileInt(kSettingsSection, "DICOM Port", port_));
    ASSERT_TRUE(WriteProfileInt(kSettingsSection, "HL7 Port", 0));
  }
  static bool Echoes(int port) {
    return RunPeerCommand("echoscu -to 5 127.0.0.1 " + std::to_string(port) + " 2>&1").empty();
  }
  int port_ = 0;
};

// As first written, a port set to 0 left the old listener serving in mode 0, and a port beyond
// 65535 was cut to 16 bits into another port.
TEST_F(RunModeListeners, APortSetToZeroOrOutOfRangeStopsTheOldListener) {
  theApp.StartServerByRunMode();
  ASSERT_TRUE(Echoes(port_));

  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "DICOM Port", 0));
  ApplyRunMode();
  EXPECT_FALSE(Echoes(port_));
  EXPECT_TRUE(messages_.shown.empty());

  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "DICOM Port", port_));
  ApplyRunMode();
  ASSERT_TRUE(Echoes(port_));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "DICOM Port", 65536 + port_));
  ApplyRunMode();
  EXPECT_FALSE(Echoes(port_));
  EXPECT_EQ(g_DicomListener.bindResult.load(), ERANGE);
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"The DICOM port " + std::to_string(65536 + port_) +
                                                        " could not be opened: " + std::strerror(ERANGE)});
}

TEST_F(RunModeListeners, APortInUseGivesOneMessageNamingPortAndCause) {
  int held = 0;
  const int holder = ListenOnLoopback(held);
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "HL7 Port", held));
  theApp.StartServerByRunMode();
  ::close(holder);
  EXPECT_TRUE(Echoes(port_));
  EXPECT_EQ(messages_.Texts(),
            std::vector<std::string>{"The HL7 port " + std::to_string(held) +
                                     " could not be opened: " + std::strerror(EADDRINUSE)});
}

// As first written, a service still present after its removal counted as installed and started,
// though it was neither restarted nor serving with the new settings; the manager served nothing.
TEST_F(RunModeListeners, AServiceThatCannotBeRestartedLeavesTheManagerServing) {
  theApp.StartServerByRunMode();
  ASSERT_TRUE(Echoes(port_));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "Run Server As Service", 1));
  control_.installed = control_.running = true;
  control_.deleteLeavesInstalled = true;
  control_.startResult = ERROR_SERVICE_SPECIFIC_ERROR;
  ApplyRunMode();
  EXPECT_TRUE(Echoes(port_));
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{kNotAsService});

  // Restarted, the service serves and the manager's own listener stays stopped.
  control_.startResult = ERROR_SUCCESS;
  messages_.shown.clear();
  ApplyRunMode();
  EXPECT_FALSE(Echoes(port_));
  EXPECT_TRUE(control_.running);
  EXPECT_TRUE(messages_.shown.empty());
}

// Who may connect is read from the profile by the in-process server and copied to the service's key;
// a list that cannot be read serves nothing, and says which setting and why.
TEST_F(RunModeListeners, AnUnusableAccessSettingServesNothingAndNamesIt) {
  struct OpenAgainAtTheEnd {
    ~OpenAgainAtTheEnd() {
      std::string ignored;
      ConfigureServerAccess({}, ignored);
    }
  } openAgain;
  theApp.StartServerByRunMode();
  ASSERT_TRUE(Echoes(port_));
  ASSERT_TRUE(WriteProfileString(kSettingsSection, "Allowed DICOM Hosts", "127.0.0.0/8, 10.1"));
  ApplyRunMode();
  EXPECT_FALSE(Echoes(port_));
  EXPECT_EQ(
      messages_.Texts(),
      std::vector<std::string>{"The server was not started: \"Allowed DICOM Hosts\": \"10.1\" is not an IPv4 "
                               "address or CIDR range"});
  SettingsStore key(ServiceKeyFile());
  ASSERT_TRUE(key.Load());
  EXPECT_EQ(key.GetString(kSettingsSection, "Allowed DICOM Hosts").value_or("absent"), "127.0.0.0/8, 10.1");

  // Mended, the port serves again; taken back, the key holds no list either.
  messages_.shown.clear();
  ASSERT_TRUE(WriteProfileString(kSettingsSection, "Allowed DICOM Hosts", "127.0.0.0/8"));
  ApplyRunMode();
  EXPECT_TRUE(Echoes(port_));
  ASSERT_TRUE(RemoveProfileValue(kSettingsSection, "Allowed DICOM Hosts"));
  ApplyRunMode();
  EXPECT_TRUE(Echoes(port_));
  EXPECT_TRUE(messages_.shown.empty());
  ASSERT_TRUE(key.Load());
  EXPECT_FALSE(key.GetString(kSettingsSection, "Allowed DICOM Hosts"));
}

}  // namespace
