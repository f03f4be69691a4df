// The systemd form of the service manager against the committed fake systemctl and a unit folder of
// the test's own.
#include "platform/SystemdServiceControl.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestAccount.h"

namespace {

const char* kFakeSystemctl = RERAZ_SOURCE_DIR "/tests/support/fake-systemctl";

// Gives the user write on the folder through its access control list, as `setfacl -m u:<uid>:rwx`
// does, written as the attribute the kernel keeps it in: entries of a tag, permissions and an id.
void GrantWriteThroughAcl(const std::string& folder, uid_t uid) {
  const std::uint32_t none = 0xFFFFFFFF;
  const std::uint32_t entries[][3] = {
      {0x01, 7, none}, {0x02, 7, uid}, {0x04, 5, none}, {0x10, 7, none}, {0x20, 5, none}};
  std::vector<unsigned char> bytes = {2, 0, 0, 0};
  for (const auto& entry : entries)
    for (const auto& [value, size] : {std::pair{entry[0], 2}, std::pair{entry[1], 2}, std::pair{entry[2], 4}})
      for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
  ASSERT_EQ(::setxattr(folder.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0), 0)
      << folder << ": " << std::strerror(errno);
}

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

  // systemd's own judgement of every unit the test left: `systemd-analyze verify` loads each with
  // no word about it (it passes a unit whose setting it ignored, saying only that it did).
  void TearDown() override {
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/units")) {
      const std::string unit = entry.path().string();
      int status = -1;
      const std::string verified = RunCommand("systemd-analyze verify '" + unit + "' 2>&1", &status);
      EXPECT_EQ(status, 0) << unit << ": " << verified;
      EXPECT_EQ(verified.find(entry.path().filename().string()), std::string::npos)
          << unit << ": " << verified;
    }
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

// A path of `length` bytes in names of 100 bytes, which systemd takes one by one.
std::string LongPath(std::size_t length) {
  std::string path;
  while (path.size() < length) path += (path.size() % 101 == 0 ? "/" : "a");
  return path;
}

// A service name with a line feed wrote directives into [Service] (which `systemd-analyze verify`
// passed), a carriage return or a backslash at the end merged lines, and a path systemd cannot take
// (not UTF-8, too long, a folder of "/") gave a unit that lost its setting or opened the system. Each
// is refused, naming what and why.
struct UnitRefusal {
  const char* what;
  ServiceDefinition definition;
  const char* why;  // the reason's end
};
const UnitRefusal kUnitRefusals[] = {
    {"line feed in the name",
     {"S\nExecStartPre=/bin/evil", "/opt/S", ""},
     "the service name \"S\\x0AExecStartPre=/bin/evil\" holds a control character"},
    {"carriage return in the name", {"S\rB", "/opt/S", ""}, "holds a control character"},
    {"backslash ending the name", {"S\\", "/opt/S", ""}, "the service name \"S\\\" ends in a backslash"},
    {"name not UTF-8", {"S\xC3(", "/opt/S", ""}, "is not UTF-8"},
    {"name of 5,000 characters",
     {std::string(5000, 'S'), "/opt/S", ""},
     "its unit name is 5008 bytes long, and systemd takes 255 at most"},
    {"empty name", {"", "/opt/S", ""}, "the service name is empty"},
    {"line feed in the program", {"S", "/opt/a\nExecStartPre=/bin/evil", ""}, "holds a control character"},
    {"carriage return in the program", {"S", "/opt/a\rb", ""}, "holds a control character"},
    {"tab in the program", {"S", "/opt/a\tb", ""}, "holds a control character"},
    {"backslash ending the program", {"S", "/opt/S\\", ""}, "the program \"/opt/S\\\" ends in a backslash"},
    {"program not UTF-8", {"S", "/opt/\xFF/S", ""}, "is not UTF-8"},
    {"program of 5,000 bytes", {"S", LongPath(5000), ""}, "is longer than the 4095 bytes systemd takes"},
    {"program with a name of 300 bytes",
     {"S", "/opt/" + std::string(300, 'a'), ""},
     "has a name longer than the 255 bytes systemd takes"},
    {"relative program", {"S", "opt/S", ""}, "is no absolute path"},
    {"line feed in the database folder",
     {"S", "/opt/S", "", "/var/a\nExecStartPre=/bin/evil"},
     "the database folder \"/var/a\\x0AExecStartPre=/bin/evil\" holds a control character"},
    {"carriage return in the database folder", {"S", "/opt/S", "", "/var/a\r/"}, "holds a control character"},
    {"backslash ending the database folder", {"S", "/opt/S", "", "/var/a\\"}, "ends in a backslash"},
    {"database folder not UTF-8", {"S", "/opt/S", "", "/var/\xE9t\xE9/"}, "is not UTF-8"},
    {"database folder of 5,000 bytes", {"S", "/opt/S", "", LongPath(5000)}, "is longer than the 4095 bytes"},
    {"database folder /",
     {"S", "/opt/S", "", "/"},
     "the database folder \"/\" is the root folder, which would open the whole system to the service"},
    {"database folder //", {"S", "/opt/S", "", "//"}, "is the root folder"},
    {"database folder with ..", {"S", "/opt/S", "", "/var/../etc/"}, "is not normalised (\".\" or \"..\")"},
    {"line feed in the monitored folder",
     {"S", "/opt/S", "", "/var/a/", "/in\n"},
     "holds a control character"},
    {"monitored folder not UTF-8", {"S", "/opt/S", "", "/var/a/", "/in\x80"}, "is not UTF-8"},
    {"monitored folder /",
     {"S", "/opt/S", "", "/var/a/", "/"},
     "the monitored folder \"/\" is the root folder"},
    {"relative monitored folder", {"S", "/opt/S", "", "/var/a/", "in/"}, "is no absolute path"},
};

TEST(SystemdUnitText, RefusesWhatSystemdWouldNotReadBackAsGiven) {
  for (const UnitRefusal& c : kUnitRefusals) {
    std::string text;
    std::string why;
    EXPECT_EQ(SystemdServiceControl::UnitText(c.definition, text, &why), ERROR_INVALID_PARAMETER) << c.what;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
  }
  const struct {
    const char* what;
    ServiceDefinition definition;
  } accounts[] = {
      {"domain account", {"S", "/opt/S", "CORP\\bob"}},
      {"blank in the account", {"S", "/opt/S", "bob smith"}},
      {"account after the dot is empty", {"S", "/opt/S", ".\\"}},
      {"account starting with a dash", {"S", "/opt/S", "-bob"}},
      {"line break in the account", {"S", "/opt/S", "bob\nUser=root"}},
      {"account of 33 bytes", {"S", "/opt/S", std::string(33, 'b')}},
  };
  for (const auto& c : accounts) {
    std::string text;
    EXPECT_EQ(SystemdServiceControl::UnitText(c.definition, text), ERROR_INVALID_SERVICE_ACCOUNT) << c.what;
  }
  // Within the bounds, as long as systemd takes.
  std::string text;
  EXPECT_EQ(
      SystemdServiceControl::UnitText({std::string(247, 'S'), LongPath(4095), "", LongPath(4095)}, text),
      ERROR_SUCCESS);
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
  std::ofstream(root_ + "/units/S.service") << "[Service]\nExecStart=/bin/true\n";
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
  // What `setfacl -m u:nobody:rwx` sets: the mode stays 0775 with root's group, the list grants nobody.
  MakeProgram(root_ + "/acl/bin/RerazWorklistService");
  GrantWriteThroughAcl(root_ + "/acl", nobody->pw_uid);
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
      {"a folder a user may write through its access control list", root_ + "/acl/bin/RerazWorklistService",
       root_ + "/acl may be changed by the user nobody"},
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
    EXPECT_EQ(control_.Create({name, c.program, "daemon"}, refusal_), ERROR_SUCCESS) << c.what;
  }
}

// A log-on account written "root" or "0" gave User=root over a program in another user's folder,
// unchecked: root is root whatever its name, and a number is the uid it names, as systemd reads it.
TEST_F(SystemdServiceControlTest, ALogOnAccountThatIsRootGetsTheRootChecks) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string owned = root_ + "/home/builder";
  const std::string program = owned + "/bin/RerazWorklistService";
  MakeProgram(program);
  ASSERT_EQ(::chown(owned.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const struct {
    const char* account;
    bool refused;
  } cases[] = {{"root", true},
               {".\\root", true},
               {"0", true},
               {"00", true},
               {"daemon", false},
               {"1", false},
               {"rerazt63bnosuchuser", false}};
  int number = 0;
  for (const auto& c : cases) {
    const std::string name = "Account" + std::to_string(++number);
    const int created = control_.Create({name, program, c.account}, refusal_);
    if (!c.refused) {
      EXPECT_EQ(created, ERROR_SUCCESS) << c.account << ": " << refusal_;
      continue;
    }
    EXPECT_EQ(created, ERROR_ACCESS_DENIED) << c.account;
    EXPECT_EQ(refusal_, "The service is not installed: it would run " + program + " as root, but " + owned +
                            " belongs to nobody.")
        << c.account;
    EXPECT_FALSE(std::filesystem::exists(UnitFile(name))) << c.account;
  }
}

TEST_F(SystemdServiceControlTest, AUnitThatCannotCarryItsDefinitionIsRefusedNamingWhy) {
  for (const UnitRefusal& c : kUnitRefusals) {
    EXPECT_EQ(control_.Create(c.definition, refusal_), ERROR_INVALID_PARAMETER) << c.what;
    EXPECT_TRUE(refusal_.starts_with("The service is not installed: ") && refusal_.ends_with(".") &&
                refusal_.find(c.why) != std::string::npos)
        << c.what << ": " << refusal_;
  }
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/units"));
  EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// A root manager ran the systemctl and read the unit folder another user's environment named.
TEST(SystemdEnvironment, RootTakesNoUnitFolderOrSystemctlAnotherUserMayChange) {
  TestAccount account("rerazt63b");
  if (!account.Made()) GTEST_SKIP() << TestAccount::WhyNotMade();
  const TemporaryFolder folder("reraz-systemd-env");
  const std::string theirs = folder.File("theirs");
  std::filesystem::create_directories(theirs + "/units");
  std::ofstream(theirs + "/units/RerazT63bPlanted.service") << "[Service]\nExecStart=/bin/true\n";
  const std::string ran = folder.File("ran");
  std::ofstream(theirs + "/systemctl") << "#!/bin/sh\ntouch '" << ran << "'\n";
  ::chmod((theirs + "/systemctl").c_str(), 0755);
  ASSERT_EQ(::chown(theirs.c_str(), account.Uid(), account.Gid()), 0);

  const ScopedEnvironment units("RERAZ_SYSTEMD_UNIT_DIR", (theirs + "/units").c_str());
  const ScopedEnvironment systemctl("RERAZ_SYSTEMCTL", (theirs + "/systemctl").c_str());
  testing::internal::CaptureStderr();
  SystemdServiceControl control;
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("RERAZ_SYSTEMD_UNIT_DIR=" + theirs + "/units is ignored"), std::string::npos) << said;
  EXPECT_NE(said.find("RERAZ_SYSTEMCTL=" + theirs + "/systemctl is ignored"), std::string::npos) << said;
  EXPECT_EQ(control.OpenService("RerazT63bPlanted", ServiceAccess::Read), ERROR_SERVICE_DOES_NOT_EXIST);
  control.RunSystemctl({"--version"});
  EXPECT_FALSE(std::filesystem::exists(ran));

  // Root's own folders are taken, as the tests take theirs.
  const std::string ours = folder.File("ours");
  std::filesystem::create_directories(ours);
  std::filesystem::copy_file(theirs + "/systemctl", ours + "/systemctl");
  const ScopedEnvironment ownSystemctl("RERAZ_SYSTEMCTL", (ours + "/systemctl").c_str());
  SystemdServiceControl own;
  EXPECT_EQ(own.RunSystemctl({"--version"}), 0);
  EXPECT_TRUE(std::filesystem::exists(ran));
}

}  // namespace
