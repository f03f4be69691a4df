// The run mode over the fake service manager: which server core calls, which service changes and
// which messages each situation gives; then with real listeners.
#include <cerrno>
#include <cstring>
#include <optional>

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
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "DICOM Port", 0));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "HL7 Port", 0));
  ASSERT_TRUE(WriteProfileString(kServiceSection, "Service user", ".\\bob"));
  ASSERT_TRUE(WriteProfileString(kServiceSection, "Service password", "c2VjcmV0"));
  // A stored index outside the two radios is the Local System account, as the log-on dialog shows it.
  for (const auto& [logOn, account] :
       {std::pair<int, const char*>{0, ""}, {1, ".\\bob"}, {-1, ""}, {2, ""}}) {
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
  std::string Unit() const { return root_ + "/units/Lab\\x20Service.service"; }
  std::optional<SystemdServiceControl> systemd_;
};

TEST_F(RunModeOverSystemd, AStartFailingOnTheAccountSaysSoAndRemovesTheUnit) {
  ASSERT_TRUE(WriteProfileInt(kServiceSection, "Service log on", 1));
  ASSERT_TRUE(WriteProfileString(kServiceSection, "Service user", ".\\nosuchuser"));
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
