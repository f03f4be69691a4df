// The manager's start-up against real files: the data folder, the two databases, the profile, the
// service's key and the in-process server a start in mode 0 brings up.
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include <csignal>

#include "manager/app/AETitlesConfig.h"
#include "manager/ui/TerminationSignals.h"
#include "net/ServiceRegistry.h"
#include "tests/manager/ManagerTestFixture.h"
#include "tests/support/CaseNames.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/SqliteToolLock.h"
#include "tests/support/WaitForState.h"
#include "worklist/AETitlesFile.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/HL7FieldMapping.h"

namespace {

// Every row of a query's first column, as text.
std::vector<std::string> QueryColumn(const std::string& path, const std::string& sql, int column = 0) {
  std::vector<std::string> values;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, column);
        values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return values;
}

void Execute(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

class StartupSequenceTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    // No listener unless a test asks for one.
    WriteProfileIntFor("DICOM Port", 0);
    WriteProfileIntFor("HL7 Port", 0);
  }
  void WriteProfileIntFor(const std::string& name, int value,
                          const std::string& program = "RerazWorklistServer") {
    g_ProgramName.Set(program);
    ASSERT_TRUE(WriteProfileInt(kSettingsSection, name, value));
  }
  void WriteProfileTextFor(const std::string& name, const std::string& value) {
    g_ProgramName.Set("RerazWorklistServer");
    ASSERT_TRUE(WriteProfileString(kSettingsSection, name, value));
  }
  bool Start(const std::string& program = "RerazWorklistServer") {
    return theApp.InitInstance(Startup(program));
  }
};

struct ProgramFileCase {
  const char* what;
  const char* program;
  const char* service;
};
void PrintTo(const ProgramFileCase& c, std::ostream* out) { *out << c.what; }

class StartupProgramNames : public StartupSequenceTest,
                            public testing::WithParamInterface<ProgramFileCase> {};

TEST_P(StartupProgramNames, NameTheServiceItsKeyAndTheFolders) {
  const ProgramFileCase& c = GetParam();
  // Each program has a profile of its own: without these its listeners would take the default
  // ports, which the other cases, running beside it, take too.
  ASSERT_NO_FATAL_FAILURE(WriteProfileIntFor("DICOM Port", 0, c.program));
  ASSERT_NO_FATAL_FAILURE(WriteProfileIntFor("HL7 Port", 0, c.program));
  Start(c.program);
  EXPECT_EQ(g_ProgramName.Get(), c.program);
  EXPECT_EQ(theApp.ServiceName, c.service);
  EXPECT_EQ(theApp.ServiceExecutablePath, root_ + "/bin/" + c.service);
  EXPECT_EQ(g_SettingsKeyPath, std::string("SOFTWARE\\Corvane\\") + c.service + "\\Settings\\");
  EXPECT_EQ(g_ProgramVersion.Get(), "1.0.0.0");
  EXPECT_EQ(g_ServerVersion, "2.4.6.0");
  EXPECT_TRUE(std::filesystem::exists(DataFolder(c.program) + "WorklistDB.db"));
  EXPECT_TRUE(std::filesystem::exists(DataFolder(c.program) + ".Log Files/Service.log"));
  EXPECT_TRUE(std::filesystem::exists(root_ + "/config/Corvane/" + c.program + ".conf"));
  // The tests run as root, so the service's key is written too, under the service's name.
  const std::string key = ReadFile(root_ + "/etc/Corvane/" + std::string(c.service) + ".conf");
  EXPECT_NE(key.find("Database File=" + DataFolder(c.program) + "WorklistDB.db"), std::string::npos);
  EXPECT_TRUE(messages_.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StartupProgramNames,
    testing::Values(ProgramFileCase{"Server becomes Service", "Lab Server", "Lab Service"},
                    ProgramFileCase{"no Server kept", "worklist", "worklist"},
                    ProgramFileCase{"lower case server kept", "server", "server"},
                    ProgramFileCase{"every Server replaced", "ServerServer", "ServiceService"}),
    NameByWhat());

TEST_F(StartupSequenceTest, AFreshProfileGainsOnlyTheDatabaseFileAndItsVersion) {
  std::filesystem::remove(root_ + "/config/Corvane/RerazWorklistServer.conf");
  g_ServerCoreOperations.startServer = [](auto&&...) { return true; };  // the default ports stay free
  Start();
  EXPECT_EQ(ReadFile(root_ + "/config/Corvane/RerazWorklistServer.conf"),
            "[Settings]\nDatabase File=" + DataFolder() + "WorklistDB.db\nDB Version=2\n\n");
  // The key then holds every default.
  const std::string key = ReadFile(root_ + "/etc/Corvane/RerazWorklistService.conf");
  for (const char* line :
       {"DICOM AE Title=VELTOWL1", "DICOM Port=11131", "HL7 Port=787", "Use Client AE Title=1",
        "Create Study UI=1", "Sending Application=Corvane", "Monitoring Folder=\n"})
    EXPECT_NE(key.find(line), std::string::npos) << line;
}

TEST_F(StartupSequenceTest, UpgradesAFirstFormDatabaseOnceAndASecondStartChangesNothing) {
  const std::string path = root_ + "/first-form.db";
  ASSERT_TRUE(CreateWorklistDatabaseFile(path));
  ASSERT_EQ(QueryColumn(path, "PRAGMA table_info(WORKLIST)", 1).size(), 28u);
  // A row as that form's program stored it: padded, its date as typed.
  Execute(
      path,
      "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, START_DATE) VALUES ('P1 ', 'DOE^JOHN', '2026-12-24')");
  WriteProfileTextFor("Database File", path);

  Start();
  EXPECT_EQ(
      QueryColumn(path,
                  "SELECT PATIENT_ID || '|' || START_DATE || '|' || REFERRING_PHYSICIAN_NAME FROM WORKLIST"),
      std::vector<std::string>{"P1|20261224|"});
  EXPECT_EQ(QueryColumn(path, "PRAGMA user_version"), std::vector<std::string>{"1"});
  const std::vector<std::string> columns = QueryColumn(path, "PRAGMA table_info(WORKLIST)", 1);
  ASSERT_EQ(columns.size(), 33u);
  EXPECT_EQ(columns[18], "SCHEDULED_PERFORMING_PHYSICIAN_NAME");
  EXPECT_EQ(std::vector<std::string>(columns.begin() + 28, columns.end()),
            (std::vector<std::string>{"MESSAGE", "REFERRING_PHYSICIAN_NAME", "PATIENT_TELEPHONE_NUMBER",
                                      "STUDY_DESCRIPTION", "NAME_OF_PHYSICIAN_READING_STUDY"}));
  const auto schema = QueryColumn(path, "SELECT sql FROM sqlite_master ORDER BY name");

  ShutdownServer();
  theApp = CRerazWorklistServerApp();
  Start();
  EXPECT_EQ(QueryColumn(path, "SELECT sql FROM sqlite_master ORDER BY name"), schema);
  EXPECT_EQ(g_ServerStrings[kServerDatabasePath], path);
}

// A "Database File" that named no file (a share not yet mounted, a folder) was replaced by a new
// empty WorklistDB.db in the data folder, written into the profile and the service's settings, and
// served and filled with orders, without a word; a file that was no worklist was served as an
// empty one. Now the file the site set is made where it said, or the operator is told why not and
// no other path is written anywhere.
TEST_F(StartupSequenceTest, TheDatabaseFileTheSiteSetIsMadeThereOrTheOperatorIsToldWhyNot) {
  struct Case {
    const char* what;
    std::string path;
    std::function<void(const std::string&)> make;
    bool starts;
    std::string message;  // beneath the translated text: the path, then this
  };
  const std::string randomBytes(4096, '\x5a');
  const Case cases[] = {
      {"a missing file in an existing folder", root_ + "/site/Site.db",
       [](const std::string& path) { std::filesystem::create_directories(DatabaseFolder(path)); }, true, ""},
      {"a folder that is not there", root_ + "/share/Site.db", [](const std::string&) {}, false,
       "The database could not be created\n" + root_ + "/share/Site.db\nits folder " + root_ +
           "/share/ is not there"},
      {"a folder at the path", root_ + "/site/Folder.db",
       [](const std::string& path) { std::filesystem::create_directories(path); }, false,
       "The database could not be created\n" + root_ + "/site/Folder.db\nit is a folder"},
      {"random bytes", root_ + "/site/Random.db",
       [&](const std::string& path) {
         std::filesystem::create_directories(DatabaseFolder(path));
         std::ofstream(path, std::ios::binary) << randomBytes;
       },
       false, "The SQL database is not accessible\n" + root_ + "/site/Random.db\nfile is not a database"},
  };
  const std::string serviceKey = root_ + "/etc/Corvane/RerazWorklistService.conf";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteProfileTextFor("Database File", c.path);
    c.make(c.path);
    std::filesystem::remove(serviceKey);
    const std::string profileBefore = ReadFile(root_ + "/config/Corvane/RerazWorklistServer.conf");
    messages_.shown.clear();
    theApp = CRerazWorklistServerApp();
    bool windowRan = false;
    ManagerStartup startup = Startup();
    startup.runMainWindow = [&] { windowRan = true; };
    theApp.InitInstance(std::move(startup));
    EXPECT_EQ(windowRan, c.starts);
    EXPECT_FALSE(std::filesystem::exists(DataFolder() + "WorklistDB.db"));
    if (c.starts) {
      EXPECT_TRUE(messages_.shown.empty()) << messages_.shown.front().text;
      EXPECT_EQ(QueryColumn(c.path, "PRAGMA table_info(WORKLIST)", 1).size(), 33u);
      EXPECT_EQ(GetProfileString(kSettingsSection, "Database File", ""), c.path);
      EXPECT_NE(ReadFile(serviceKey).find("Database File=" + c.path + "\n"), std::string::npos);
      EXPECT_EQ(g_ServerStrings[kServerDatabasePath], c.path);
    } else {
      EXPECT_EQ(messages_.Texts(), std::vector<std::string>{c.message});
      EXPECT_EQ(ReadFile(root_ + "/config/Corvane/RerazWorklistServer.conf"), profileBefore);
      EXPECT_FALSE(std::filesystem::exists(serviceKey));
    }
    ShutdownServer();
  }
  EXPECT_EQ(ReadFile(root_ + "/site/Random.db"), randomBytes);
}

// A file another program held in BEGIN EXCLUSIVE held the manager's start, and a signal, until
// the lock was let go. Now the start goes on with the file as it is, and a signal ends the wait.
// With the clean-up on, its run at the start waited for the lock under the busy rule, for as long
// as the lock was held, deaf to a signal.
TEST_F(StartupSequenceTest, AFileAnotherProgramHoldsLockedHoldsNeitherTheStartNorItsEnd) {
  const std::string path = root_ + "/site/Site.db";
  std::filesystem::create_directories(root_ + "/site");
  ASSERT_TRUE(CreateWorklistDatabaseFile(path));
  WriteProfileTextFor("Database File", path);
  WriteProfileIntFor("Auto Delete Records", 1);
  const ScopedSetting<std::atomic<std::int32_t>> autoDelete(g_AutoDeleteRecords);
  SqliteToolLock lock(path);
  ASSERT_TRUE(lock.Held());
  for (const bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "a signal while it waits" : "no signal");
    theApp = CRerazWorklistServerApp();
    bool windowRan = false;
    ManagerStartup startup = Startup();
    startup.runMainWindow = [&] { windowRan = true; };
    startup.endRequested = [signalled] { return signalled; };
    ::testing::internal::CaptureStderr();
    theApp.InitInstance(std::move(startup));
    const std::string journal = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(windowRan, !signalled);
    EXPECT_TRUE(messages_.shown.empty()) << messages_.shown.front().text;
    EXPECT_EQ(journal.find(" is locked by another program") != std::string::npos, !signalled) << journal;
    ShutdownServer();
  }
}

// As first written, Service.log was made in the data folder while the row writer looks beside the
// database in use: every association of a database kept elsewhere was lost.
TEST_F(StartupSequenceTest, AnEchoLandsInTheServiceLogBesideADatabaseOutsideTheDataFolder) {
  std::filesystem::create_directories(root_ + "/elsewhere");
  const std::string database = root_ + "/elsewhere/Site.db";
  ASSERT_TRUE(CreateWorklistDatabaseFile(database));
  WriteProfileTextFor("Database File", database);
  const int port = FreeLoopbackPort();
  WriteProfileIntFor("DICOM Port", port);

  Start();
  ASSERT_TRUE(messages_.shown.empty()) << messages_.shown.front().text;
  const std::string serviceLog = root_ + "/elsewhere/.Log Files/Service.log";
  ASSERT_TRUE(std::filesystem::exists(serviceLog));
  EXPECT_EQ(RunPeerCommand("echoscu -to 10 -aec VELTOWL1 127.0.0.1 " + std::to_string(port) + " 2>&1"), "");

  std::vector<std::string> services;
  WaitForState([&] {
    SaveFinishedServiceRecords();
    services = QueryColumn(serviceLog, "SELECT SERVICE FROM SERVICE");
    return !services.empty();
  });
  EXPECT_EQ(services, std::vector<std::string>{"C-ECHO"});
}

TEST_F(StartupSequenceTest, StartUpFailuresSpeakEnglishWhateverTheProfileSays) {
  WriteProfileIntFor("Interface Language", 1);
  SetInterfaceLanguage(1);  // the French table translates the message; the start-up must not use it
  SetInterfaceLanguage(0);
  const std::string english = "The database could not be created";
  ASSERT_NE(TranslateText(1, english), english);

  std::ofstream(root_ + "/data/RerazWorklistServer") << "a file where the data folder belongs";
  EXPECT_FALSE(Start());
  ASSERT_EQ(messages_.Texts().size(), 1u);
  EXPECT_EQ(messages_.Texts()[0].substr(0, messages_.Texts()[0].find('\n')), english);
  EXPECT_EQ(messages_.shown[0].caption, "RerazWorklistServer");
  EXPECT_EQ(messages_.shown[0].icon, MessageIcon::Error);
}

TEST_F(StartupSequenceTest, LoadsTheAETitlesFileBeforeTheRunMode) {
  g_ProgramName.Set("RerazWorklistServer");
  std::filesystem::create_directories(DataFolder());
  g_StudyUIDRoot.Set("1.2.826.0.1.3680043.10.999");
  g_AutoStudyUIDAETitles.Set({"CT1", "MR2"});
  ASSERT_TRUE(SaveAETitlesFile(DataFolder() + "AETitles.cfg"));
  g_StudyUIDRoot.Set("1.2.3");
  g_AutoStudyUIDAETitles.Set({});

  std::string rootWhenServing;
  g_ServerCoreOperations.startServer = [&](auto&&... arguments) {
    rootWhenServing = g_StudyUIDRoot.Get();
    return StartServer(arguments...);
  };
  Start();
  EXPECT_EQ(rootWhenServing, "1.2.826.0.1.3680043.10.999");
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), (std::vector<std::string>{"CT1", "MR2"}));
}

// A cut Worklist.hfm was read part-way at the start and the in-process server served with the
// reset mapping; an AE-titles file of another header was passed over. The manager names the file and why, and
// its server serves nothing, as the service does at its start.
TEST_F(StartupSequenceTest, ASiteFileThatCannotBeUsedIsNamedAndTheInProcessServerServesNothing) {
  g_ProgramName.Set("RerazWorklistServer");
  std::filesystem::create_directories(DataFolder());
  ASSERT_EQ(SaveFieldMapping(DataFolder() + "Worklist.hfm"), HFM_DONE);
  const std::string mapping = ReadFile(DataFolder() + "Worklist.hfm");
  g_StudyUIDRoot.Set("1.2.826.0.1.3680043.10.999");
  ASSERT_TRUE(SaveAETitlesFile(DataFolder() + "AETitles.cfg"));
  const std::string titles = ReadFile(DataFolder() + "AETitles.cfg");
  g_StudyUIDRoot.Set("1.2.3");
  struct Case {
    const char* what;
    std::string file;  // cut; the other one is sound, and used
    std::string bytes;
    std::string fault;
  };
  const Case cases[] = {
      {"a cut field mapping", "Worklist.hfm", mapping.substr(0, 128),
       "the field mapping " + DataFolder() + "Worklist.hfm cannot be used: cut after 10 of 29 entries"},
      {"an AE-titles file of another header", "AETitles.cfg", "ACFX" + titles.substr(4),
       "the AE-titles file " + DataFolder() +
           "AETitles.cfg cannot be used: its header is not \"ACFG\" and four zero bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = DataFolder() + c.file;
    const std::string sound = ReadFile(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    g_HL7FieldMapping.Publish(HL7FieldMapping::ResetValues());
    g_StudyUIDRoot.Set("1.2.3");
    bool served = false;
    g_ServerCoreOperations.startServer = [&](auto&&... arguments) {
      served = true;
      return StartServer(arguments...);
    };
    messages_.shown.clear();
    Start();
    EXPECT_FALSE(served);
    EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"The server was not started: " + c.fault});
    const bool mappingCut = c.file == "Worklist.hfm";
    EXPECT_EQ(*g_HL7FieldMapping.Snapshot(),
              mappingCut ? HL7FieldMapping::ResetValues() : HL7FieldMapping::StartUpValues());
    EXPECT_EQ(g_StudyUIDRoot.Get(), mappingCut ? "1.2.826.0.1.3680043.10.999" : "1.2.3");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << sound;
  }
}

// SIGTERM during the start-up once ended the process by the default action, the in-process server
// with it. Now the start-up goes no further than its step, the window never runs, and the server
// that did start is stopped by ExitInstance: its port refuses the next peer.
TEST_F(StartupSequenceTest, ASignalEndsTheStartUpAtItsStepAndTheServerStopsInOrder) {
  struct Case {
    const char* what;
    bool beforeStart;  // else while the run mode starts the in-process server
    bool serverStarted;
  };
  for (const Case& c : {Case{"before the start-up", true, false}, Case{"during the run mode", false, true}}) {
    SCOPED_TRACE(c.what);
    const int port = FreeLoopbackPort();
    WriteProfileIntFor("DICOM Port", port);
    const TerminationSignals endOnSignal;
    bool started = false;
    g_ServerCoreOperations.startServer = [&](auto&&... arguments) {
      started = StartServer(arguments...);
      ::raise(SIGTERM);
      return started;
    };
    if (c.beforeStart) ::raise(SIGTERM);
    ManagerStartup startup = Startup();
    startup.endRequested = [] { return TerminationRequested(); };
    bool windowRan = false;
    startup.runMainWindow = [&] { windowRan = true; };
    EXPECT_FALSE(theApp.InitInstance(std::move(startup)));
    EXPECT_FALSE(windowRan);
    EXPECT_EQ(started, c.serverStarted);
    EXPECT_EQ(theApp.ExitInstance(), 0);
    EXPECT_NE(RunPeerCommand("echoscu -to 5 -aec VELTOWL1 127.0.0.1 " + std::to_string(port) + " 2>&1"), "")
        << "the port still answers";
  }
}

struct CleanUpCase {
  const char* what;
  int autoDelete;
  bool deletes;
};
void PrintTo(const CleanUpCase& c, std::ostream* out) { *out << c.what; }

class StartupCleanUp : public StartupSequenceTest, public testing::WithParamInterface<CleanUpCase> {};

TEST_P(StartupCleanUp, RunsOnlyForThePeriodsOneToFour) {
  const std::string database = DataFolder() + "WorklistDB.db";
  std::filesystem::create_directories(DataFolder());
  ASSERT_TRUE(CreateWorklistDatabaseFile(database));
  ASSERT_TRUE(PrepareWorklistDatabase(database));
  Execute(database, "INSERT INTO WORKLIST (PATIENT_NAME, START_DATE) VALUES ('OLD^ROW', '20000101')");
  WriteProfileIntFor("Auto Delete Records", GetParam().autoDelete);

  Start();
  EXPECT_EQ(QueryColumn(database, "SELECT PATIENT_NAME FROM WORKLIST").empty(), GetParam().deletes);
  EXPECT_EQ(g_AutoDeleteRecords, GetParam().deletes ? GetParam().autoDelete : 0);
}

INSTANTIATE_TEST_SUITE_P(Periods, StartupCleanUp,
                         testing::Values(CleanUpCase{"period 0 keeps", 0, false},
                                         CleanUpCase{"period 1 deletes", 1, true},
                                         CleanUpCase{"period 4 deletes", 4, true},
                                         CleanUpCase{"period 5 keeps", 5, false},
                                         CleanUpCase{"period minus 1 keeps", -1, false}),
                         NameByWhat());

}  // namespace
