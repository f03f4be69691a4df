// The association base class and the two lists: names and numbers, the association text file,
// dumps, the records and their way into SERVICE rows, the live list and the interrupt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "net/AssociationLog.h"
#include "net/MCService.h"
#include "net/ServerRuntime.h"
#include "net/ServiceRegistry.h"
#include "tests/support/ServerHarness.h"
#include "worklist/ServiceLog.h"

namespace {

using harness::ReadFile;

class AssociationRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    InitServer("RerazWorklistServer", "1.0", "OWNAE", folder + "WorklistDB.db");
    serviceLog = folder + ".Log Files/Service.log";
    std::filesystem::create_directories(folder + ".Log Files");
    CreateServiceLogDatabaseFile(serviceLog);
    std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
    g_ServiceRecords.clear();
  }
  void TearDown() override {
    {
      std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
      g_ServiceRecords.clear();
    }
  }

  std::string Sql(const std::string& query) const {
    return harness::Run("sqlite3 -separator '|' '" + serviceLog + "' \"" + query + "\"");
  }

  static MCServiceData RecordOf(std::int32_t sequenceNumber) {
    std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
    for (const MCServiceData& record : g_ServiceRecords)
      if (record.sequenceNumber == sequenceNumber) return record;
    return MCServiceData();
  }

  static std::size_t RecordCount() {
    std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
    return g_ServiceRecords.size();
  }

  const TemporaryFolder temporary_{"reraz-records"};
  const std::string folder = temporary_.Path() + "/";
  std::string serviceLog;
};

TEST_F(AssociationRecords, NamesNumbersAndTheRecordFollowTheAssociation) {
  auto first = std::make_unique<MCService>("PEER");
  auto second = std::make_unique<MCService>("PEER");
  EXPECT_EQ(second->sequenceNumber, first->sequenceNumber + 1);
  EXPECT_EQ(static_cast<std::uint16_t>(second->messageId), static_cast<std::uint16_t>(first->messageId + 1));
  const std::string suffix = Format(" - Service %04XH", static_cast<unsigned>(first->sequenceNumber));
  ASSERT_EQ(first->associationName.size(), 6 + suffix.size());
  EXPECT_EQ(first->associationName.substr(6), suffix);
  EXPECT_EQ(first->associationName.substr(0, 6), Format("%02d%02d%02d", first->startTime.tm_hour,
                                                        first->startTime.tm_min, first->startTime.tm_sec));

  const std::tm& start = first->startTime;
  static const char* months[] = {"01 - January",   "02 - February", "03 - March",    "04 - April",
                                 "05 - May",       "06 - June",     "07 - July",     "08 - August",
                                 "09 - September", "10 - October",  "11 - November", "12 - December"};
  EXPECT_EQ(first->logFolder, Format("%s.Log Files/%04d/%s/%02d/", folder.c_str(), start.tm_year + 1900,
                                     months[start.tm_mon], start.tm_mday));

  EXPECT_EQ(RecordOf(first->sequenceNumber).peerAETitle, "PEER");
  first->SetResult("Succeeded");
  first->AppendLog("# step\r\n");
  UpdateRecord(first.get());
  EXPECT_EQ(RecordOf(first->sequenceNumber).result, "Succeeded");
  std::string text = "untouched";
  GetServiceLogText(first->sequenceNumber, text);
  EXPECT_EQ(text, "# step\r\n");
  GetServiceLogText(-5, text);
  EXPECT_EQ(text, "# step\r\n");

  // The destructor leaves the closing line and the duration in the record.
  const std::int32_t number = first->sequenceNumber;
  first.reset();
  GetServiceLogText(number, text);
  EXPECT_EQ(text, "# step\r\n# Connection is closed (Service Duration: 0 sec)\n");
  EXPECT_EQ(ManageLiveServices(LiveServicesIsConnected, nullptr, number), 0);
}

TEST_F(AssociationRecords, TextFileIsUtf8WithCrLfAndCarriesServiceRoleAndResult) {
  std::string logFolder, name;
  {
    MCService service("MODALITY");
    service.SetRole("SCP");
    service.SetServiceName("C-FIND");
    service.SetResult("Succeeded");
    service.AppendLog("# Patient M\xC3\xBCller\r\n    - lone line feed\nlast");
    logFolder = service.logFolder;
    name = service.associationName;
    service.Close();
  }
  // The log writers make the dated folder with the first file that goes there.
  ASSERT_TRUE(harness::WaitForLogFiles());
  EXPECT_TRUE(std::filesystem::is_directory(logFolder));
  const std::string path = logFolder + name + " (C-FIND-SCP) - Succeeded.txt";
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_FALSE(std::filesystem::exists(logFolder + name + ".txt"));
  EXPECT_EQ(ReadFile(path),
            "# Patient M\xC3\xBCller\r\n    - lone line feed\r\nlast# Connection is closed (Service "
            "Duration: 0 sec)\r\n");

  // An association whose role is still empty leaves no file.
  {
    MCService service("MODALITY");
    name = service.associationName;
  }
  for (const auto& entry : std::filesystem::directory_iterator(logFolder))
    EXPECT_EQ(entry.path().filename().string().find(name), std::string::npos);
}

TEST_F(AssociationRecords, DumpIsWrittenByteForByte) {
  MCService service("PEER");
  const std::uint8_t pdu[] = {0x02, 0x00, 0x0A, 0x0D, 0x0A, 0xFF};
  service.WriteDump("AAssociateAC", pdu, sizeof pdu);
  service.WriteDump("Nothing", nullptr, 4);
  const std::string path = service.logFolder + "AAssociateAC-" + service.associationName + "-2.dump";
  EXPECT_EQ(ReadFile(path), std::string(reinterpret_cast<const char*>(pdu), sizeof pdu));
}

TEST_F(AssociationRecords, DatabaseFolderIsThePathUpToItsLastSlash) {
  EXPECT_EQ(DatabaseFolder("/data/WorklistDB.db"), "/data/");
  EXPECT_EQ(DatabaseFolder("WorklistDB.db"), "");
  EXPECT_EQ(DatabaseFolder(""), "");
  EXPECT_EQ(LogFolder("/data/WorklistDB.db"), "/data/.Log Files/");
  EXPECT_EQ(LogFolder("WorklistDB.db"), ".Log Files/");
  EXPECT_EQ(LogFolder(), DatabaseFolder() + ".Log Files/");
}

// The folder made last is not made again for every association; it still is for a new day, after
// it was removed, and beside another database.
TEST_F(AssociationRecords, LogFolderIsMadeAgainForANewDayAfterRemovalAndForAnotherDatabase) {
  std::tm newYearsEve{};
  newYearsEve.tm_year = 2026 - 1900;
  newYearsEve.tm_mon = 11;
  newYearsEve.tm_mday = 31;
  std::tm newYear{};
  newYear.tm_year = 2027 - 1900;
  newYear.tm_mon = 0;
  newYear.tm_mday = 1;

  const std::string eve = folder + ".Log Files/2026/12 - December/31/";
  EXPECT_EQ(MCService::MakeLogFolderFor(newYearsEve), eve);
  EXPECT_TRUE(std::filesystem::is_directory(eve));
  EXPECT_EQ(MCService::MakeLogFolderFor(newYearsEve), eve);

  std::filesystem::remove_all(folder + ".Log Files/2026");
  EXPECT_EQ(MCService::MakeLogFolderFor(newYearsEve), eve);
  EXPECT_TRUE(std::filesystem::is_directory(eve));

  const std::string day = folder + ".Log Files/2027/01 - January/01/";
  EXPECT_EQ(MCService::MakeLogFolderFor(newYear), day);
  EXPECT_TRUE(std::filesystem::is_directory(day));

  const TemporaryFolder other("reraz-records-other");
  InitServer("RerazWorklistServer", "1.0", "OWNAE", other.Path() + "/WorklistDB.db");
  EXPECT_EQ(MCService::MakeLogFolderFor(newYear), other.Path() + "/.Log Files/2027/01 - January/01/");
  EXPECT_TRUE(std::filesystem::is_directory(other.Path() + "/.Log Files/2027/01 - January/01"));
}

TEST_F(AssociationRecords, SavedRecordBecomesOneServiceRowWithItsTextUnchanged) {
  MCServiceData record;
  record.sequenceNumber = 0x1A2B3;
  record.serviceName = "C-ECHO";
  record.role = "SCP";
  record.peerAETitle = "O'BRIEN";
  record.result = "Succeeded";
  record.state = "Disconnected";
  record.duration = 7;
  // Four UTF-16 units for "ü" and the clef (a surrogate pair), apostrophes and line breaks kept.
  record.logText = "it's\r\n\xC3\xBC\xF0\x9D\x84\x9E\n'";
  {
    std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
    g_ServiceRecords.push_back(record);
  }
  SaveServiceRecord(record);
  EXPECT_EQ(RecordCount(), 0u);
  EXPECT_EQ(
      Sql("SELECT SERVICE_ID, SERVICE, SERVICE_ROLE, AE_TITLE, PEER_AE_TITLE, SERVICE_RESULT, "
          "SERVICE_DURATION, SERVICE_TEXT_SIZE, length(SERVICE_DATE), length(SERVICE_TIME) FROM SERVICE"),
      "1A2B3H|C-ECHO|SCP|OWNAE|O'BRIEN|Succeeded|7|11|8|6\n");
  EXPECT_EQ(Sql("SELECT hex(SERVICE_MESSAGE) FROM SERVICE"),
            "69742773"
            "0D0A"
            "C3BC"
            "F09D849E"
            "0A"
            "27"
            "\n");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(Sql("SELECT SERVICE_DATE FROM SERVICE"),
            Format("%04d%02d%02d\n", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
}

TEST_F(AssociationRecords, WithoutServiceLogTheRecordIsDroppedAndNoFileMade) {
  std::filesystem::remove(serviceLog);
  MCServiceData record;
  record.sequenceNumber = 42;
  {
    std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
    g_ServiceRecords.push_back(record);
  }
  SaveServiceRecord(record);
  EXPECT_EQ(RecordCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(serviceLog));
}

TEST_F(AssociationRecords, PeriodicPassStoresDisconnectedRecordsOnly) {
  {
    std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
    for (int i = 1; i <= 4; ++i) {
      MCServiceData record;
      record.sequenceNumber = i;
      record.state = i == 3 ? "Connected" : "Disconnected";
      g_ServiceRecords.push_back(record);
    }
  }
  // Neighbours both finished: a record may wait for the next pass, never longer.
  SaveFinishedServiceRecords();
  SaveFinishedServiceRecords();
  EXPECT_EQ(Sql("SELECT SERVICE_ID FROM SERVICE ORDER BY SERVICE_ID"), "0001H\n0002H\n0004H\n");
  ASSERT_EQ(RecordCount(), 1u);
  EXPECT_EQ(RecordOf(3).state, "Connected");

  // A pass entered while its own thread is inside an operation on the list does nothing.
  {
    std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
    g_ServiceRecords.front().state = "Disconnected";
    ++g_ServiceRecordsBusy;
    SaveFinishedServiceRecords();
    --g_ServiceRecordsBusy;
  }
  EXPECT_EQ(RecordCount(), 1u);
}

// What an update costs at the end of a long log is UpdateAtTheEndOfALongLog's (tests/benchmarks).
TEST_F(AssociationRecords, UpdatesAtTheEndOfALongLogKeepTheRecordCurrentAndTheRowIsTheRecordsText) {
  auto service = std::make_unique<MCService>("LONG");
  service->SetRole("SCP");
  service->AppendLog(std::string(1 << 20, 'x') + "\r\n");
  UpdateRecord(service.get());
  for (int i = 0; i < 20000; ++i) {
    service->AppendLog(Format("# step %d\r\n", i));
    UpdateRecord(service.get());
  }
  std::string text;
  GetServiceLogText(service->sequenceNumber, text);
  EXPECT_TRUE(text == service->LogText()) << text.size() << " against " << service->LogText().size();

  // Disconnected but still owned: the record waits for its association's last lines.
  service->Close();
  SaveFinishedServiceRecords();
  EXPECT_EQ(Sql("SELECT count(*) FROM SERVICE"), "0\n");
  const std::int32_t number = service->sequenceNumber;
  service.reset();
  // Its record is stored once its text file is written.
  ASSERT_TRUE(harness::WaitForLogFiles());
  std::string expected;
  GetServiceLogText(number, expected);
  EXPECT_NE(expected.find("# step 19999\r\n# Connection is closed (Service Du"), std::string::npos);
  SaveFinishedServiceRecords();
  std::vector<ServiceLogRecord> rows;
  ReadServiceLog("", "", "", rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].SERVICE_ID, Format("%04XH", static_cast<unsigned>(number)));
  EXPECT_TRUE(rows[0].SERVICE_MESSAGE == expected)
      << rows[0].SERVICE_MESSAGE.size() << " against " << expected.size();
  EXPECT_EQ(rows[0].SERVICE_TEXT_SIZE, static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(RecordCount(), 0u);
}

// An answer of any size costs the association bounded memory: its text file receives every line as
// the association runs, and the record and the row hold the beginning and the end, with a line that
// names the file for the rest.
TEST_F(AssociationRecords, ALongLogGoesWholeToItsFileAndItsRecordHoldsItsBeginningAndEnd) {
  std::string logFolder, name, whole, raw;
  std::int32_t number = 0;
  {
    MCService service("MODALITY");
    service.SetRole("SCP");
    service.SetServiceName("C-FIND");
    service.SetResult("Succeeded");
    logFolder = service.logFolder;
    name = service.associationName;
    number = service.sequenceNumber;
    // A CR at the very end of a write and its LF at the start of the next stay one line end.
    const std::string first(AssociationLog::kWriteBehindBytes - 1, 'a');
    service.AppendLog(first + "\r");
    service.AppendLog("\nlone line feed\n");
    whole = first + "\r\nlone line feed\r\n";
    raw = first + "\r\nlone line feed\n";
    for (int i = 0; whole.size() < 3 * (AssociationLog::kHeadBytes + 2 * AssociationLog::kTailBytes); ++i) {
      const std::string line = Format("    - response %d: M\xC3\xBCller\r\n", i);
      service.AppendLog(line);
      whole += line;
      raw += line;
    }
    // Written as it runs, not held until the end.
    ASSERT_TRUE(harness::WaitForLogFiles());
    EXPECT_GE(std::filesystem::file_size(logFolder + name + ".txt"),
              whole.size() - AssociationLog::kWriteBehindBytes);
    UpdateRecord(&service);
    EXPECT_LE(RecordOf(number).logText.size(),
              AssociationLog::kHeadBytes + 2 * AssociationLog::kTailBytes + 512);
    service.Close();
  }
  ASSERT_TRUE(harness::WaitForLogFiles());
  const std::string finalPath = logFolder + name + " (C-FIND-SCP) - Succeeded.txt";
  const std::string file = ReadFile(finalPath);
  ASSERT_EQ(file.substr(0, whole.size()), whole);
  EXPECT_EQ(file.substr(whole.size(), 37), "# Connection is closed (Service Durat");

  const std::string held = RecordOf(number).logText;
  EXPECT_LE(held.size(), AssociationLog::kHeadBytes + 2 * AssociationLog::kTailBytes + 512);
  const std::string omission =
      " bytes of this log are left out here: the whole log is in the file \"" + finalPath + "\"]\r\n";
  const std::size_t at = held.find(omission);
  ASSERT_NE(at, std::string::npos) << held.substr(AssociationLog::kHeadBytes - 100, 400);
  // The beginning ends on a line end, and the line naming the file stands on its own.
  const std::size_t lineStart = held.rfind("\n# [", at);
  ASSERT_NE(lineStart, std::string::npos);
  EXPECT_LE(lineStart + 1, AssociationLog::kHeadBytes);
  EXPECT_EQ(held.substr(0, lineStart + 1), raw.substr(0, lineStart + 1));
  // The end part begins on a line of its own and runs to the closing line.
  const std::string end = held.substr(at + omission.size());
  EXPECT_EQ(end.rfind("    - response ", 0), 0u) << end.substr(0, 80);
  // However long the run took on a busy machine.
  const std::string closing = held.substr(held.rfind("# Connection is closed (Service Duration: "));
  EXPECT_EQ(closing.substr(closing.size() - 6), " sec)\n");
  EXPECT_EQ(raw.substr(raw.size() - (end.size() - closing.size())),
            end.substr(0, end.size() - closing.size()));

  SaveFinishedServiceRecords();
  EXPECT_EQ(Sql("SELECT SERVICE_TEXT_SIZE = length(SERVICE_MESSAGE), length(CAST(SERVICE_MESSAGE AS BLOB)) "
                "FROM SERVICE"),
            Format("1|%zu\n", held.size()));
}

TEST_F(AssociationRecords, AnAssociationThatLeavesNoTraceRemovesTheFileItBegan) {
  std::string logFolder, name;
  {
    MCService service("FLOOD");
    service.SetRole("SCP");
    logFolder = service.logFolder;
    name = service.associationName;
    service.AppendLog(std::string(2 * AssociationLog::kWriteBehindBytes, 'z'));
    ASSERT_TRUE(harness::WaitForLogFiles());
    ASSERT_TRUE(std::filesystem::exists(logFolder + name + ".txt"));
    service.LeaveNoTrace();
    service.Close();
  }
  ASSERT_TRUE(harness::WaitForLogFiles());
  for (const auto& entry : std::filesystem::directory_iterator(logFolder))
    EXPECT_EQ(entry.path().filename().string().find(name), std::string::npos);
}

// The thread that stores the records sleeps until there is something to store: an association that
// ends wakes it, as does the stop; neither wake is lost when it comes before the wait.
TEST_F(AssociationRecords, TheWaitForFinishedRecordsEndsWhenAnAssociationEndsOrOnTheWake) {
  const std::pair<const char*, std::function<void()>> wakes[] = {
      {"an association ends", [] { MCService("ENDS").Close(); }},
      {"the wake", [] { WakeFinishedRecordsWaiter(); }},
  };
  for (const auto& [what, wake] : wakes) {
    SCOPED_TRACE(what);
    WaitForFinishedRecords(std::chrono::steady_clock::now());  // what earlier tests left
    for (const bool before : {true, false}) {
      if (before) wake();
      auto waiting = std::async(std::launch::async, [] {
        WaitForFinishedRecords(std::chrono::steady_clock::now() + std::chrono::minutes(2));
      });
      if (!before) wake();
      EXPECT_EQ(waiting.wait_for(std::chrono::seconds(90)), std::future_status::ready);
    }
  }
  SaveFinishedServiceRecords();
  EXPECT_EQ(Sql("SELECT PEER_AE_TITLE FROM SERVICE"), "ENDS\nENDS\n");
}

TEST_F(AssociationRecords, PastTheBoundTheOldestFinishedRecordsAreDroppedAndTold) {
  const std::size_t maxRecords = g_MaxFinishedRecords;
  const std::size_t maxBytes = g_MaxFinishedLogBytes;
  const int reportMs = g_DroppedRecordsReportMs;
  g_MaxFinishedRecords = 3;
  g_DroppedRecordsReportMs = 0;
  auto live = std::make_unique<MCService>("LIVE");  // the oldest record, never dropped while owned
  std::vector<std::int32_t> numbers;
  auto finishOne = [&](const std::string& log) {
    MCService service("DONE");
    service.AppendLog(log);
    service.Close();
    numbers.push_back(service.sequenceNumber);
  };

  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) finishOne("# short\r\n");
  std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 2) << told;
  EXPECT_NE(told.find(": 1 association record(s) dropped without a row in Service.log"), std::string::npos)
      << told;
  EXPECT_EQ(RecordCount(), 4u);
  EXPECT_EQ(RecordOf(numbers[0]).sequenceNumber, 0);
  EXPECT_EQ(RecordOf(numbers[2]).sequenceNumber, numbers[2]);
  EXPECT_EQ(RecordOf(live->sequenceNumber).peerAETitle, "LIVE");

  // Within the report period the drops are counted, and the last pass tells them at once. The
  // size bound holds as well: one long log pushes the others out.
  g_DroppedRecordsReportMs = 60000;
  g_MaxFinishedLogBytes = 1000;
  ::testing::internal::CaptureStderr();
  finishOne(std::string(900, 'y'));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  FlushServiceRecords();
  told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find(": 3 association record(s) dropped"), std::string::npos) << told;
  EXPECT_EQ(Sql("SELECT SERVICE_ID FROM SERVICE"), Format("%04XH\n", static_cast<unsigned>(numbers[5])));

  g_MaxFinishedRecords = maxRecords;
  g_MaxFinishedLogBytes = maxBytes;
  g_DroppedRecordsReportMs = reportMs;
}

TEST_F(AssociationRecords, LiveListOperations) {
  EXPECT_EQ(ManageLiveServices(77, nullptr, 0), 0);
  EXPECT_EQ(ManageLiveServices(LiveServicesInterrupt, nullptr, -1), 0);
  EXPECT_EQ(ManageLiveServices(LiveServicesIsConnected, nullptr, -1), 0);
  EXPECT_EQ(ManageLiveServices(LiveServicesExitCleanup, nullptr, 0), 0);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  auto service = std::make_unique<MCService>("CT1");
  service->SetSocket(pair[0]);
  service->SetState("Connected");
  EXPECT_EQ(ManageLiveServices(LiveServicesIsConnected, nullptr, service->sequenceNumber), 1);

  // The interrupt comes from another thread: it may shut the connection down and mark the
  // association, but the descriptor stays the owner's to close.
  std::thread([&] {
    EXPECT_EQ(ManageLiveServices(LiveServicesInterrupt, nullptr, service->sequenceNumber), 1);
  }).join();
  EXPECT_TRUE(service->Interrupted());
  EXPECT_EQ(service->Result(), "Failed");
  EXPECT_EQ(service->State(), "Disconnected");
  EXPECT_EQ(service->LogText(), "# The connection with \"CT1\" has been interrupted \r\n");
  EXPECT_EQ(ManageLiveServices(LiveServicesIsConnected, nullptr, service->sequenceNumber), 0);
  EXPECT_NE(::fcntl(pair[0], F_GETFD), -1);
  char byte;
  EXPECT_EQ(::recv(pair[1], &byte, 1, 0), 0);  // the peer sees the shutdown
  service->Close();
  EXPECT_EQ(::fcntl(pair[0], F_GETFD), -1);
  ::close(pair[1]);

  const std::int32_t number = service->sequenceNumber;
  service.reset();
  EXPECT_EQ(ManageLiveServices(LiveServicesInterrupt, nullptr, number), 0);
  EXPECT_EQ(RecordOf(number).state, "Disconnected");
}

}  // namespace
