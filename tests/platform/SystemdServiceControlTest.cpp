// The systemd form of the service manager against the committed fake systemctl and a unit folder of
// the test's own.
#include "platform/SystemdServiceControl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"

namespace {

const char* kFakeSystemctl = RERAZ_SOURCE_DIR "/tests/support/fake-systemctl";

std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[1024];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

class SystemdServiceControlTest : public testing::Test {
 protected:
  SystemdServiceControlTest() { std::filesystem::create_directories(root_ + "/units"); }

  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::ifstream log(root_ + "/log");
    for (std::string line; std::getline(log, line);) {
      for (char& c : line)
        if (c == '\t') c = ' ';
      calls.push_back(line);
    }
    return calls;
  }

  TemporaryFolder folder_{"reraz-systemd"};
  const std::string root_ = folder_.Path();
  ScopedEnvironment log_{"FAKE_SYSTEMCTL_LOG", folder_.File("log").c_str()};
  ScopedEnvironment scenario_{"FAKE_SYSTEMCTL_SCENARIO", folder_.File("scenario").c_str()};
  SystemdServiceControl control_{root_ + "/units", kFakeSystemctl};
};

TEST(SystemdUnitNames, AreEscapedAsSystemdEscapeDoes) {
  for (const char* name :
       {"RerazWorklistService", "Lab Service", "a-b.c", ".hidden", "x/y", "é%$\\", "Ward:7_b"}) {
    const std::string peer = RunCommand(std::string("systemd-escape --suffix=service -- '") + name + "'");
    EXPECT_EQ(SystemdServiceControl::UnitNameFor(name) + "\n", peer) << name;
  }
}

TEST(SystemdUnitText, QuotesAndEscapesThePathAndNamesTheUser) {
  std::string text;
  ASSERT_EQ(SystemdServiceControl::UnitText(
                {"Lab Service", "/opt/My \"Lab\" 100%/$HOME\\Lab Service", ".\\bob"}, text),
            ERROR_SUCCESS);
  EXPECT_EQ(text,
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/My \\\"Lab\\\" 100%%/$$HOME\\\\Lab Service\"\n"
            "User=bob\n"
            "LimitNOFILE=65536\n"
            "TasksMax=36864\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  ASSERT_EQ(SystemdServiceControl::UnitText({"S", "/opt/s/S", ""}, text), ERROR_SUCCESS);
  EXPECT_EQ(text.find("User="), std::string::npos);
}

TEST(SystemdUnitText, RefusesWhatUnitSyntaxCannotCarry) {
  const struct {
    const char* what;
    ServiceDefinition definition;
    int expected;
  } cases[] = {
      {"line break in the path", {"S", "/opt/a\nExecStartPre=/bin/evil", ""}, ERROR_INVALID_PARAMETER},
      {"tab in the path", {"S", "/opt/a\tb", ""}, ERROR_INVALID_PARAMETER},
      {"relative path", {"S", "opt/S", ""}, ERROR_INVALID_PARAMETER},
      {"domain account", {"S", "/opt/S", "CORP\\bob"}, ERROR_INVALID_SERVICE_ACCOUNT},
      {"blank in the account", {"S", "/opt/S", "bob smith"}, ERROR_INVALID_SERVICE_ACCOUNT},
      {"account after the dot is empty", {"S", "/opt/S", ".\\"}, ERROR_INVALID_SERVICE_ACCOUNT},
      {"account starting with a dash", {"S", "/opt/S", "-bob"}, ERROR_INVALID_SERVICE_ACCOUNT},
      {"line break in the account", {"S", "/opt/S", "bob\nUser=root"}, ERROR_INVALID_SERVICE_ACCOUNT},
      {"account of 33 bytes", {"S", "/opt/S", std::string(33, 'b')}, ERROR_INVALID_SERVICE_ACCOUNT},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(SystemdServiceControl::UnitText(c.definition, text), c.expected) << c.what;
  }
}

TEST_F(SystemdServiceControlTest, InstallsARootOwnedUnitThenReloadsAndEnables) {
  ASSERT_EQ(control_.OpenManager(ServiceManagerAccess::CreateService), ERROR_SUCCESS);  // tests run as root
  EXPECT_EQ(control_.OpenService("Lab Service", ServiceAccess::Read), ERROR_SERVICE_DOES_NOT_EXIST);
  ASSERT_EQ(control_.Create({"Lab Service", "/opt/lab/Lab Service", ""}), ERROR_SUCCESS);
  EXPECT_EQ(control_.Start("Lab Service"), ERROR_SUCCESS);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"daemon-reload", "enable Lab\\x20Service.service",
                                               "start Lab\\x20Service.service"}));
  const std::string unit = root_ + "/units/Lab\\x20Service.service";
  struct stat info {};
  ASSERT_EQ(::stat(unit.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_gid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(control_.OpenService("Lab Service", ServiceAccess::All), ERROR_SUCCESS);
  EXPECT_EQ(control_.Create({"Lab Service", "/opt/lab/Lab Service", ""}), ERROR_SERVICE_EXISTS);
}

TEST_F(SystemdServiceControlTest, AStartThatCannotTakeOnTheUserIsAnInvalidAccount) {
  std::ofstream(root_ + "/scenario") << "exit.start=1\nExecMainStatus=217\n";
  EXPECT_EQ(control_.Start("S"), ERROR_INVALID_SERVICE_ACCOUNT);
  std::ofstream(root_ + "/scenario") << "exit.start=1\nExecMainStatus=1\n";
  EXPECT_EQ(control_.Start("S"), ERROR_SERVICE_SPECIFIC_ERROR);
  std::ofstream(root_ + "/scenario") << "exit.start=4\n";
  EXPECT_EQ(control_.Start("S"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"start S.service", "show -p ExecMainStatus S.service",
                                               "start S.service", "show -p ExecMainStatus S.service",
                                               "start S.service"}));
}

TEST_F(SystemdServiceControlTest, QueriesStopsAndRemoves) {
  std::ofstream(root_ + "/units/S.service") << "[Service]\n";
  const struct {
    const char* active;
    ServiceState state;
  } states[] = {{"active", ServiceState::Running},
                {"activating", ServiceState::StartPending},
                {"deactivating", ServiceState::StopPending},
                {"failed", ServiceState::Stopped},
                {"inactive", ServiceState::Stopped}};
  for (const auto& s : states) {
    std::ofstream(root_ + "/scenario") << "ActiveState=" << s.active << "\n";
    ServiceState state{};
    ASSERT_EQ(control_.QueryState("S", state), ERROR_SUCCESS);
    EXPECT_EQ(state, s.state) << s.active;
  }
  std::filesystem::remove(root_ + "/log");
  std::ofstream(root_ + "/scenario") << "exit.stop=1\n";
  EXPECT_EQ(control_.Stop("S"), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  std::ofstream(root_ + "/scenario") << "";
  EXPECT_EQ(control_.Stop("S"), ERROR_SUCCESS);
  EXPECT_EQ(control_.Delete("S"), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/units/S.service"));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"stop S.service", "stop S.service", "disable S.service",
                                               "daemon-reload"}));
  EXPECT_EQ(control_.Delete("S"), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(SystemdServiceControlTest, WithoutAUnitFolderThereIsNoServiceDatabase) {
  SystemdServiceControl missing(root_ + "/no-such-folder", kFakeSystemctl);
  EXPECT_EQ(missing.OpenManager(ServiceManagerAccess::Read), ERROR_DATABASE_DOES_NOT_EXIST);
  EXPECT_EQ(missing.OpenManager(ServiceManagerAccess::CreateService), ERROR_DATABASE_DOES_NOT_EXIST);
}

}  // namespace
