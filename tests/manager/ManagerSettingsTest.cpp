// The manager's two settings stores: range-checked profile readers, the service's key as the manager
// writes it, and the real service program serving from that key.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "manager/app/AETitlesConfig.h"
#include "platform/SettingsStore.h"
#include "tests/manager/ManagerTestFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/TestAccount.h"
#include "tests/support/WaitForState.h"

namespace {

class ManagerSettingsTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    theApp.SetProgram(Startup());
  }
  std::optional<std::string> KeyText(const std::string& name) const {
    SettingsStore key(ServiceKeyFile());
    key.Load();
    return key.GetString(kSettingsSection, name);
  }
};

struct RangeCase {
  const char* value;
  std::uint32_t stored;
  int (*read)();
  int expected;
};

TEST_F(ManagerSettingsTest, SettingsOutsideTheirTablesReadAsTheFirstEntry) {
  const RangeCase cases[] = {
      {"Default Charset", 16, ReadDefaultCharsetSetting, 16},
      {"Default Charset", 17, ReadDefaultCharsetSetting, 0},
      {"Default Charset", 0xFFFFFFFF, ReadDefaultCharsetSetting, 0},
      {"Auto Delete Records", 4, ReadAutoDeleteRecordsSetting, 4},
      {"Auto Delete Records", 5, ReadAutoDeleteRecordsSetting, 0},
      {"Interface Language", 22, ReadInterfaceLanguageSetting, 22},
      {"Interface Language", 0xFFFFFFFF, ReadInterfaceLanguageSetting, -1},
      {"Interface Language", 23, ReadInterfaceLanguageSetting, -1},
      {"Interface Language", 0xFFFFFFFE, ReadInterfaceLanguageSetting, -1},
      {"Worklist Selected Modality", 54, ReadWorklistSelectedModalitySetting, 54},
      {"Worklist Selected Modality", 55, ReadWorklistSelectedModalitySetting, 0},
  };
  for (const RangeCase& c : cases) {
    ASSERT_TRUE(WriteProfileInt(kSettingsSection, c.value, static_cast<int>(c.stored)));
    EXPECT_EQ(c.read(), c.expected) << c.value << " = " << c.stored;
  }
  // Absent, the two process-wide values give the default.
  std::filesystem::remove(SettingsStore::UserFile(g_ProgramName.Get()));
  g_DefaultCharsetIndex = 5;
  g_AutoDeleteRecords = 2;
  EXPECT_EQ(ReadDefaultCharsetSetting(), 5);
  EXPECT_EQ(ReadAutoDeleteRecordsSetting(), 2);
  EXPECT_EQ(ReadInterfaceLanguageSetting(), -1);
}

struct KeyValueCase {
  const char* name;
  const char* profileValue;  // written into the profile first; null: left absent
  const char* keyValue;      // what the service's key then holds
};

// Each of the 16 values, some from the profile and some from their defaults.
const KeyValueCase kKeyValues[] = {
    {"Application Folder", nullptr, "<root>/bin/"},
    {"AE Titles File", nullptr, "<root>/data/RerazWorklistServer/AETitles.cfg"},
    {"Database File", "/srv/wl/Site.db", "/srv/wl/Site.db"},
    {"DICOM AE Title", "SITE_WL", "SITE_WL"},
    {"DICOM Port", nullptr, "11131"},
    {"HL7 Port", "2575", "2575"},
    {"Create New Record If Update Failed", "1", "1"},
    {"Send Acknowledgement", nullptr, "0"},
    {"Use Client AE Title", nullptr, "1"},
    {"Create Study UI", "2", "2"},
    {"Default Charset", nullptr, "3"},  // the current g_DefaultCharsetIndex
    {"Auto Delete Records", "4", "4"},
    {"Sending Application", nullptr, "Corvane"},
    {"Sending Facility", "Radiology", "Radiology"},
    {"Monitoring Folder", "/srv/wl/in/", "/srv/wl/in/"},
    {"Erase Inserted HL7 Messages", "1", "1"},
};

TEST_F(ManagerSettingsTest, WriteServiceSettingsCopiesTheSixteenValues) {
  g_DefaultCharsetIndex = 3;
  const auto numeric = [](const char* text) {
    return std::string(text).find_first_not_of("0123456789") == std::string::npos;
  };
  for (const KeyValueCase& c : kKeyValues) {
    if (c.profileValue == nullptr) continue;
    if (numeric(c.profileValue))
      ASSERT_TRUE(WriteProfileInt(kSettingsSection, c.name, std::stoi(c.profileValue)));
    else
      ASSERT_TRUE(WriteProfileString(kSettingsSection, c.name, c.profileValue));
  }
  ASSERT_TRUE(theApp.WriteServiceSettings());
  for (const KeyValueCase& c : kKeyValues) {
    std::string expected = c.keyValue;
    if (expected.rfind("<root>", 0) == 0) expected.replace(0, 6, root_);
    EXPECT_EQ(KeyText(c.name).value_or("<absent>"), expected) << c.name;
  }
  EXPECT_FALSE(KeyText("Default Mapping File"));  // only after the mapping file was saved
  EXPECT_FALSE(KeyText("Service password"));
}

TEST_F(ManagerSettingsTest, AnUnwritableMachineFolderFailsEveryWriterSilently) {
  MakeMachineFolderUnwritable();
  EXPECT_FALSE(theApp.WriteServiceSettings());
  EXPECT_FALSE(theApp.WriteDatabaseFileSetting());
  EXPECT_FALSE(WriteAETitlesFileSetting());
  EXPECT_FALSE(WriteMappingFileSetting());

  // The start-up goes on as if nothing happened.
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "DICOM Port", 0));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "HL7 Port", 0));
  theApp.InitInstance(Startup());
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_EQ(g_ServerStrings[kServerDatabasePath], DataFolder() + "WorklistDB.db");
}

TEST_F(ManagerSettingsTest, SavingTheMappingFileNamesItInTheKey) {
  EXPECT_TRUE(SaveDefaultMappingFile(HL7FieldMapping::ResetValues()));
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"The file saved successfully"});
  EXPECT_EQ(KeyText("Default Mapping File").value_or(""), DataFolder() + "Worklist.hfm");
  EXPECT_TRUE(LoadDefaultMappingFile());
  EXPECT_EQ(*g_HL7FieldMapping.Snapshot(), HL7FieldMapping::ResetValues()) << "the table given, saved";
}

// The real service program, started on the key the manager wrote; Stop ends it and says whether it
// ended cleanly.
class RunningService {
 public:
  RunningService(const std::string& tracesFile, int dicomPort, int hl7Port, const std::string& aeTitle)
      : traces(tracesFile) {
    pid = fork();
    if (pid == 0) {
      freopen(traces.c_str(), "a", stderr);
      execl(RERAZ_SERVICE_EXE, RERAZ_SERVICE_EXE, nullptr);
      _exit(127);
    }
    const std::string echo =
        "echoscu -to 5 -aec " + aeTitle + " 127.0.0.1 " + std::to_string(dicomPort) + " 2>&1";
    // A busy machine is slow to start it: a minute for each port.
    WaitForState(
        [&] {
          echoed = RunPeerCommand(echo);
          return echoed.empty();
        },
        std::chrono::minutes(1));
    // The HL7 port has a listener of its own, which may bind after the DICOM one answered.
    WaitForState([hl7Port] { return LoopbackPortAnswers(hl7Port); }, std::chrono::minutes(1));
  }
  ~RunningService() {
    if (pid > 0) Stop();
  }
  bool Stop() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Sends one framed order to the HL7 port and returns the answer.
  static std::string SendOrder(int hl7Port, const std::string& framed) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(hl7Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return "not connected";
    }
    ::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    char buffer[1024];
    for (ssize_t n;
         answer.find('\x1c') == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
  }

  std::string traces;
  std::string echoed = "not tried";  // empty once echoscu was answered
  pid_t pid = -1;
};

// OBR-21 carries the scheduled station AE title.
std::string FramedOrder(const std::string& id, const std::string& station) {
  return "\x0bMSH|^~\\&|HIS|HOSP|WL|RAD|20261215101500||ORM^O01|" + id + "|P|2.3\rPID|1||" + id +
         "||DOE^JANE||19700101|F\rORC|NW|" + id + "\rOBR|1|" + id + "||CT^Head" + std::string(16, '|') + "|" +
         station + "\r\x1c\r";
}

class RealServiceTest : public ManagerSettingsTest {
 protected:
  void SetUp() override {
    ManagerSettingsTest::SetUp();
    const std::string serviceFolder = ProgramFolderOf(RERAZ_SERVICE_EXE);
    theApp.SetProgram([&] {
      ManagerStartup startup = Startup();
      startup.programPath = serviceFolder + "RerazWorklistServer";
      return startup;
    }());
    ASSERT_EQ(theApp.ServiceExecutablePath, RERAZ_SERVICE_EXE);
    ASSERT_TRUE(WriteProfileInt(kSettingsSection, "DICOM Port", dicomPort));
    ASSERT_TRUE(WriteProfileInt(kSettingsSection, "HL7 Port", hl7Port));
    ASSERT_TRUE(WriteProfileString(kSettingsSection, "DICOM AE Title", "SITEWL"));
    ASSERT_TRUE(WriteProfileInt(kSettingsSection, "Send Acknowledgement", 1));
    ASSERT_TRUE(theApp.CreateWorklistDatabase());
    ASSERT_TRUE(theApp.CreateServiceLogFile());
  }

  std::string Rows(const std::string& database, const std::string& select) const {
    return RunPeerCommand("sqlite3 '" + database + "' \"" + select + "\"");
  }

  const int dicomPort = FreeLoopbackPort();
  const int hl7Port = FreeLoopbackPort();
  const std::string traces = root_ + "/service-traces.txt";
};

// The key the manager wrote is the one the service reads: the real service program serves on the
// written ports and gives a listed station's order a Study Instance UID under the saved root.
TEST_F(RealServiceTest, TheRealServiceServesFromTheKeyTheManagerWrote) {
  g_StudyUIDRoot.Set("1.2.826.0.1.3680043.10.4242");
  g_AutoStudyUIDAETitles.Set({"CT_ROOM1"});
  SaveAETitlesConfig();
  ASSERT_TRUE(theApp.WriteServiceSettings());

  RunningService service(traces, dicomPort, hl7Port, "SITEWL");
  EXPECT_EQ(service.echoed, "");
  for (const char* id : {"LISTED", "OTHER"}) {
    const std::string answer = RunningService::SendOrder(
        hl7Port, FramedOrder(id, std::string(id) == "LISTED" ? "CT_ROOM1" : "MR_ROOM2"));
    EXPECT_NE(answer.find(std::string("MSA|AA|") + id), std::string::npos) << answer;
  }
  const std::string uids = Rows(DataFolder() + "WorklistDB.db",
                                "SELECT PATIENT_ID || '=' || IFNULL(STUDY_INSTANCE_UID, '') FROM "
                                "WORKLIST ORDER BY PATIENT_ID");
  EXPECT_NE(uids.find("LISTED=1.2.826.0.1.3680043.10.4242."), std::string::npos) << uids;
  EXPECT_NE(uids.find("OTHER=\n"), std::string::npos) << uids;
  EXPECT_TRUE(service.Stop()) << ReadFile(traces);
}

// Regression: a monitoring folder named "in\nDatabase File=..." was copied into the service's key
// as two lines, and the service then served a database that nobody chose.
TEST_F(RealServiceTest, AFolderNameWithALineBreakNeverReachesTheServiceKey) {
  const std::string chosen = root_ + "/chosen.db";
  const std::string profileBefore = ReadFile(SettingsStore::UserFile(g_ProgramName.Get()));
  EXPECT_FALSE(WriteProfileString(kSettingsSection, "Monitoring Folder", "in\nDatabase File=" + chosen));
  EXPECT_FALSE(WriteProfileString(kSettingsSection, "Monitoring Folder", "in\r\n[Other]"));
  EXPECT_EQ(ReadFile(SettingsStore::UserFile(g_ProgramName.Get())), profileBefore);
  ASSERT_TRUE(theApp.WriteServiceSettings());

  const std::string key = ReadFile(ServiceKeyFile());
  std::size_t databaseLines = 0;
  for (std::size_t at = key.find("Database File="); at != std::string::npos;
       at = key.find("Database File=", at + 1))
    ++databaseLines;
  EXPECT_EQ(databaseLines, 1u) << key;
  EXPECT_EQ(key.find("[Other]"), std::string::npos) << key;

  RunningService service(traces, dicomPort, hl7Port, "SITEWL");
  EXPECT_EQ(service.echoed, "");
  const std::string answer = RunningService::SendOrder(hl7Port, FramedOrder("NAMED", "CT_ROOM1"));
  EXPECT_NE(answer.find("MSA|AA|NAMED"), std::string::npos) << answer;
  EXPECT_EQ(Rows(DataFolder() + "WorklistDB.db", "SELECT PATIENT_ID FROM WORKLIST"), "NAMED\n");
  EXPECT_FALSE(std::filesystem::exists(chosen));
  EXPECT_TRUE(service.Stop()) << ReadFile(traces);
}

}  // namespace

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

}  // namespace

// Under umask 000 the service's key was 0666 in a folder 0777, which let any user point the root
// service's database into a folder of theirs; the profile, which holds the log-on password, was 0666.
TEST_F(ManagerSettingsTest, TheKeyAndTheProfileKeepTheirModesUnderUmask000) {
  const mode_t saved = ::umask(0);
  const bool written =
      theApp.WriteServiceSettings() && WriteProfileString(kServiceSection, "Service user", ".\\bob");
  ::umask(saved);
  ASSERT_TRUE(written);
  const std::string key = ServiceKeyFile();
  const std::string profile = SettingsStore::UserFile(g_ProgramName.Get());
  EXPECT_EQ(ModeOf(key), 0644u);
  EXPECT_EQ(ModeOf(std::filesystem::path(key).parent_path()), 0755u);
  EXPECT_EQ(ModeOf(profile), 0600u);
  EXPECT_EQ(ModeOf(std::filesystem::path(profile).parent_path()), 0700u);
}

// A root manager given another user's XDG_CONFIG_HOME wrote its profile through that user's link
// (a root file overwritten with a line shaped as a passwd entry), and took its data folder from
// their XDG_DATA_HOME. Root takes its own home's instead, and writes nothing of theirs.
TEST_F(ManagerSettingsTest, ARootManagerWritesNothingThroughAnotherUsersEnvironment) {
  const TestAccount account("rerazt63b");
  if (!account.Made()) GTEST_SKIP() << TestAccount::WhyNotMade();
  const std::string theirs = root_ + "/theirs";
  const std::string victim = root_ + "/victim";
  std::ofstream(victim) << "root's own\n";
  std::filesystem::create_directories(theirs + "/config/Corvane");
  std::filesystem::create_directories(theirs + "/data");
  std::filesystem::create_symlink(victim, theirs + "/config/Corvane/RerazWorklistServer.conf");
  for (int pid = ::getpid() - 2; pid <= ::getpid() + 2; ++pid)
    std::filesystem::create_symlink(
        victim, theirs + "/config/Corvane/RerazWorklistServer.conf.tmp." + std::to_string(pid));
  RunCommand("chown -R -h " + account.Name() + ": '" + theirs + "'");
  const ScopedEnvironment configHome("XDG_CONFIG_HOME", (theirs + "/config").c_str());
  const ScopedEnvironment dataHome("XDG_DATA_HOME", (theirs + "/data").c_str());

  testing::internal::CaptureStderr();
  EXPECT_TRUE(WriteProfileString(kSettingsSection, "DICOM AE Title", "root:x:0:0::/root:/bin/bash"));
  EXPECT_EQ(DefaultDataRoot(), root_ + "/home/.local/share/");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("XDG_CONFIG_HOME=" + theirs + "/config is ignored"), std::string::npos) << said;
  EXPECT_NE(said.find("XDG_DATA_HOME=" + theirs + "/data is ignored"), std::string::npos) << said;
  EXPECT_EQ(ReadFile(victim), "root's own\n");
  EXPECT_TRUE(std::filesystem::is_empty(theirs + "/data"));
  EXPECT_EQ(GetProfileString(kSettingsSection, "DICOM AE Title", ""), "root:x:0:0::/root:/bin/bash");
  EXPECT_TRUE(std::filesystem::exists(root_ + "/home/.config/Corvane/" + g_ProgramName.Get() + ".conf"));
}
