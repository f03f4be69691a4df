// The systemd form of the service manager against the committed fake systemctl and a unit folder of
// the test's own.
#include "platform/SystemdServiceControl.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[1024];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int result = pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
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

  // An executable file at the path, made with the folders to it.
  static void MakeProgram(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), 0755);
  }

  // The unit as Create wrote it for the service `name`.
  std::string UnitFile(const std::string& name) const {
    return root_ + "/units/" + SystemdServiceControl::UnitNameFor(name);
  }

  TemporaryFolder folder_{"reraz-systemd"};
  const std::string root_ = folder_.Path();
  std::string refusal_;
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

// The unit had no confinement (exposure 9.6 as root), no Restart=, no Description= and no order
// after the network. It now confines the service to what it uses and comes back after a failure.
TEST(SystemdUnitText, ConfinesTheServiceToWhatItUsesAndRestartsIt) {
  std::string text;
  ASSERT_EQ(SystemdServiceControl::UnitText(
                {"Lab Service", "/opt/lab/Lab Service", "", "/var/lib/lab 1/", "/srv/in box", false}, text),
            ERROR_SUCCESS);
  EXPECT_EQ(text,
            "[Unit]\n"
            "Description=Lab Service\n"
            "After=network-online.target\n"
            "Wants=network-online.target\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/lab/Lab Service\"\n"
            "Restart=on-failure\n"
            "RestartSec=5s\n"
            "UMask=0027\n"
            "LimitNOFILE=65536\n"
            "TasksMax=36864\n"
            "NoNewPrivileges=yes\n"
            "ProtectSystem=strict\n"
            "ProtectHome=read-only\n"
            "PrivateTmp=yes\n"
            "PrivateDevices=yes\n"
            "PrivateMounts=yes\n"
            "ProtectKernelTunables=yes\n"
            "ProtectKernelModules=yes\n"
            "ProtectKernelLogs=yes\n"
            "ProtectControlGroups=yes\n"
            "ProtectClock=yes\n"
            "ProtectHostname=yes\n"
            "ProtectProc=invisible\n"
            "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
            "RestrictNamespaces=yes\n"
            "RestrictRealtime=yes\n"
            "RestrictSUIDSGID=yes\n"
            "LockPersonality=yes\n"
            "MemoryDenyWriteExecute=yes\n"
            "SystemCallArchitectures=native\n"
            "SystemCallFilter=@system-service\n"
            "ReadWritePaths=\"/var/lib/lab 1/\" \"-/srv/in box\"\n"
            "CapabilityBoundingSet=\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

// A log-on user could not bind the HL7 port 787: the unit granted no capability. It grants the one
// a port below 1024 needs, and root gets no other.
TEST(SystemdUnitText, GrantsOnlyTheBindCapabilityAndOnlyForAPortBelow1024) {
  const struct {
    const char* account;
    bool privileged;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  } cases[] = {
      {".\\bob",
       true,
       {"User=bob\n", "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n",
        "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"},
       {}},
      {"bob", false, {"User=bob\n", "CapabilityBoundingSet=\n"}, {"AmbientCapabilities="}},
      {"", true, {"CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"}, {"User=", "AmbientCapabilities="}},
      {"", false, {"CapabilityBoundingSet=\n"}, {"User=", "AmbientCapabilities=", "ReadWritePaths="}},
  };
  for (const auto& c : cases) {
    std::string text;
    ASSERT_EQ(SystemdServiceControl::UnitText({"S", "/opt/s/S", c.account, "", "", c.privileged}, text),
              ERROR_SUCCESS);
    for (const std::string& line : c.lines)
      EXPECT_NE(text.find("\n" + line), std::string::npos) << line << text;
    for (const std::string& line : c.absent)
      EXPECT_EQ(text.find("\n" + line), std::string::npos) << line << text;
  }
}

// A path with a quote or a backslash gave a unit systemd refuses, and a "$" was doubled, which
// systemd does not undo in the program's name. Each path is written so that systemd runs it.
TEST(SystemdUnitText, ExecStartCarriesEveryPathThePathsAllow) {
  const struct {
    const char* path;
    const char* execStart;
  } cases[] = {
      {"/opt/My Lab/S", "\"/opt/My Lab/S\""},
      {"/opt/$HOME/S", "\"/opt/$HOME/S\""},
      {"/opt/100%/S", "\"/opt/100%%/S\""},
      {"/opt/My \"Lab\"/S", "/usr/bin/env \"/opt/My \\\"Lab\\\"/S\""},
      {"/opt/O'Brien/S", "/usr/bin/env \"/opt/O'Brien/S\""},
      {"/opt/a\\b/$x %/S", "/usr/bin/env \"/opt/a\\\\b/$$x %%/S\""},
  };
  for (const auto& c : cases) {
    std::string text;
    ASSERT_EQ(SystemdServiceControl::UnitText({"S", c.path, ""}, text), ERROR_SUCCESS);
    EXPECT_NE(text.find(std::string("\nExecStart=") + c.execStart + "\n"), std::string::npos)
        << c.path << text;
  }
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
      {"line break in the database folder",
       {"S", "/opt/S", "", "/var/a\nExecStartPre=/bin/evil"},
       ERROR_INVALID_PARAMETER},
      {"relative monitored folder", {"S", "/opt/S", "", "/var/a/", "in/"}, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(SystemdServiceControl::UnitText(c.definition, text), c.expected) << c.what;
  }
}

TEST_F(SystemdServiceControlTest, InstallsARootOwnedUnitThenReloadsAndEnables) {
  ASSERT_EQ(control_.OpenManager(ServiceManagerAccess::CreateService), ERROR_SUCCESS);  // tests run as root
  const std::string program = root_ + "/opt/lab/Lab Service";
  MakeProgram(program);
  EXPECT_EQ(control_.OpenService("Lab Service", ServiceAccess::Read), ERROR_SERVICE_DOES_NOT_EXIST);
  ASSERT_EQ(control_.Create({"Lab Service", program, ""}, refusal_), ERROR_SUCCESS);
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
  EXPECT_EQ(control_.Create({"Lab Service", program, ""}, refusal_), ERROR_SERVICE_EXISTS);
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

// systemd's own judgement of the units Create writes: `systemd-analyze verify` accepts each, and
// `systemd-analyze security --offline=yes` scores it "OK" (2.5 at most), for root, for a log-on
// user and for program paths with blanks, "$", quotes and backslashes.
TEST_F(SystemdServiceControlTest, SystemdAcceptsEveryUnitAndScoresItsExposureOk) {
  ASSERT_EQ(RunCommand("systemd-analyze --version >/dev/null 2>&1 && echo yes"), "yes\n")
      << "systemd-analyze is missing: tools/install-deps.sh installs it (package systemd)";
  const struct {
    const char* what;
    std::string program;
    const char* account;
    bool privileged;
  } cases[] = {
      {"root, port 787", root_ + "/opt/lab/RerazWorklistService", "", true},
      {"a log-on user, port 787", root_ + "/opt/lab/RerazWorklistService", ".\\daemon", true},
      {"a log-on user, high ports", root_ + "/opt/lab/RerazWorklistService", "daemon", false},
      {"blanks and a dollar", root_ + "/opt/My Lab $HOME 100%/RerazWorklistService", "", false},
      {"quotes", root_ + "/opt/My \"Lab\" O'Brien/RerazWorklistService", "", false},
      {"a backslash", root_ + "/opt/Lab\\Ward $x/RerazWorklistService", "", true},
  };
  int number = 0;
  for (const auto& c : cases) {
    MakeProgram(c.program);
    const std::string name = "Lab" + std::to_string(++number);
    ASSERT_EQ(control_.Create({name, c.program, c.account, root_ + "/data dir/", root_ + "/in", c.privileged},
                              refusal_),
              ERROR_SUCCESS)
        << c.what << ": " << refusal_;
    const std::string unit = UnitFile(name);
    int status = -1;
    const std::string verified = RunCommand("systemd-analyze verify '" + unit + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << c.what << ": " << verified;
    EXPECT_EQ(verified.find(name), std::string::npos) << c.what << ": " << verified;
    const std::string security = RunCommand("systemd-analyze security --offline=yes '" + unit + "' 2>&1");
    const std::size_t at = security.find("Overall exposure level for " + name + ".service: ");
    ASSERT_NE(at, std::string::npos) << c.what << ": " << security;
    const double exposure = std::atof(security.c_str() + security.find(": ", at) + 2);
    EXPECT_LE(exposure, 2.5) << c.what << ": " << security;
    std::printf("%-24s exposure %.1f\n", c.what, exposure);
  }
}

// A root unit ran the program beside the manager wherever it was: when it or a folder above it
// belonged to another user, that user owned root. Such a unit is refused, naming the path and who
// may change it; one that only root can change is written.
TEST_F(SystemdServiceControlTest, ARootUnitOverAProgramOthersMayChangeIsRefused) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string owned = root_ + "/home/builder";
  MakeProgram(owned + "/bin/RerazWorklistService");
  ASSERT_EQ(::chown(owned.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  MakeProgram(root_ + "/group/bin/RerazWorklistService");
  ASSERT_EQ(::chown((root_ + "/group").c_str(), 0, nobody->pw_gid), 0);
  ASSERT_EQ(::chmod((root_ + "/group").c_str(), 0775), 0);
  MakeProgram(root_ + "/open/RerazWorklistService");
  ASSERT_EQ(::chmod((root_ + "/open/RerazWorklistService").c_str(), 0757), 0);
  MakeProgram(root_ + "/sticky/lab/RerazWorklistService");
  ASSERT_EQ(::chmod((root_ + "/sticky").c_str(), 01777), 0);
  std::filesystem::create_directories(root_ + "/links");
  std::filesystem::create_symlink(owned + "/bin", root_ + "/links/bin");
  const std::string group = ::getgrgid(nobody->pw_gid)->gr_name;
  const struct {
    const char* what;
    std::string program;
    std::string why;  // empty: written
  } cases[] = {
      {"a folder of another user", owned + "/bin/RerazWorklistService", owned + " belongs to nobody"},
      {"a folder its group may write", root_ + "/group/bin/RerazWorklistService",
       root_ + "/group may be changed by the group " + group},
      {"a program every user may write", root_ + "/open/RerazWorklistService",
       root_ + "/open/RerazWorklistService may be changed by every user"},
      {"a link into another user's folder", root_ + "/links/bin/RerazWorklistService",
       owned + " belongs to nobody"},
      {"a sticky folder above root's own", root_ + "/sticky/lab/RerazWorklistService", ""},
  };
  int number = 0;
  for (const auto& c : cases) {
    const std::string name = "Root" + std::to_string(++number);
    const int created = control_.Create({name, c.program, ""}, refusal_);
    if (c.why.empty()) {
      EXPECT_EQ(created, ERROR_SUCCESS) << c.what << ": " << refusal_;
      EXPECT_TRUE(std::filesystem::exists(UnitFile(name))) << c.what;
      continue;
    }
    EXPECT_EQ(created, ERROR_ACCESS_DENIED) << c.what;
    EXPECT_EQ(refusal_,
              "The service is not installed: it would run " + c.program + " as root, but " + c.why + ".")
        << c.what;
    EXPECT_FALSE(std::filesystem::exists(UnitFile(name))) << c.what;
    // Under a log-on user the program runs with that user's rights only.
    EXPECT_EQ(control_.Create({name, c.program, "nobody"}, refusal_), ERROR_SUCCESS) << c.what;
  }
}

}  // namespace
