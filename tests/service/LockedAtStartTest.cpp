// The service program over a worklist file that the sqlite3 tool, a process of its own, holds in
// BEGIN EXCLUSIVE across the start: an earlier version's file (its values padded) and a first-form
// one (the template's table before the column statements), both in the rollback journal's mode. The
// program is the real one with short waits (tests/service/waits/); the modality is dcmtk's findscu.
//
// Regression: the start waited its few seconds and then served the file as it was for as long as it
// ran. A padded patient's C-FIND and its station's were answered 0x0000 with no match, an update
// added a second row beside the padded one ("Create New Record If Update Failed"), and a first-form
// file failed every search and order and turned every monitored file into .ERR; a stop while another
// program held the file and a monitored file waited was heard only once the lock went.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/Text.h"
#include "tests/support/CaseNames.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/OlderWorklistDatabase.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/SqliteToolLock.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"
#include "worklist/DatabaseFiles.h"

namespace {

constexpr int kStationSteps = 4;

std::string Sql(const std::string& path, const std::string& sql) {
  return RunCommand("sqlite3 '" + path + "' \"" + sql + "\" 2>&1");
}

// A patient's step and the other steps of its station, as an earlier version stored them: padded.
// The columns are the first form's, which every older table has.
void FillPaddedRows(const std::string& path) {
  std::string rows;
  for (int i = 1; i <= kStationSteps; ++i)
    rows += Format("%s('STB000%d  ', 'DOE^JOHN%d ', 'ASTB000%d ', 'MR  ', 'MRSTB  ', 'RP1 ', '20261224')",
                   i == 1 ? "" : ", ", i, i, i);
  Sql(path,
      "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, ACCESSION_NUMBER, MODALITY, "
      "SCHEDULED_STATION_AE_TITLE, REQUESTED_PROCEDURE_ID, START_DATE) VALUES " +
          rows);
}

struct LockedFileCase {
  const char* what;
  std::function<bool(const std::string& path)> make;
};
void PrintTo(const LockedFileCase& c, std::ostream* out) { *out << c.what; }

const LockedFileCase kLockedFiles[] = {
    {"an earlier version's file", [](const std::string& path) { return MakeOlderWorklistDatabase(path); }},
    {"a first-form file", [](const std::string& path) { return CreateWorklistDatabaseFile(path); }},
};

// An order for the patient `id` of the rows above, its station name changed.
std::string OrderMessage(const std::string& control, const std::string& id, const std::string& controlId) {
  std::string text = "MSH|^~\\&|HIS|HOSP|WL|RAD|20261215101500||ORM^O01||P|2.3|||AL\rPID|1\rORC|\rOBR|1\r";
  const struct {
    const char* segment;
    std::size_t field;
    std::string value;
  } fields[] = {{"MSH", 9, controlId},     {"PID", 3, id},       {"PID", 5, "DOE^JOHN"},
                {"ORC", 1, control},       {"ORC", 2, "A" + id}, {"ORC", 15, "20261224101500"},
                {"OBR", 4, "RP1^MR HEAD"}, {"OBR", 18, "MR"},    {"OBR", 21, "MRSTB"},
                {"OBR", 24, "ROOM 9"}};
  for (const auto& f : fields) text = HL7IntakeFixture::WithField(text, f.segment, f.field, f.value);
  return text;
}

const std::string kFailed = "DIMSE Status                  : 0xc000: Failed: Unable to process";
const std::string kSucceeded = "DIMSE Status                  : 0x0000: Success";
const std::string kPending = "DIMSE Status                  : 0xff00: Pending";
const std::string kBeingBroughtUp =
    "(0000,0902) LO [worklist database is being brought up, try again shortly]";

// Whether an inotify watch told of an open of the entry `name` within `waitMs`.
bool OpenOf(int watch, const std::string& name, int waitMs) {
  pollfd ready{watch, POLLIN, 0};
  while (poll(&ready, 1, waitMs) == 1) {
    alignas(inotify_event) char events[4096];
    const ssize_t length = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && name == event->name) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class LockedAtStart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_ + "/data");
    std::filesystem::create_directories(folder_ + "/etc/Corvane");
    std::filesystem::create_directories(watched_);
    dicomPort_ = FreeLoopbackPort();
    hl7Port_ = FreeLoopbackPort();
    std::ofstream(folder_ + "/etc/Corvane/RerazWorklistService.conf")
        << "[Settings]\nDICOM AE Title=WLSRV\nDICOM Port=" << dicomPort_ << "\nHL7 Port=" << hl7Port_
        << "\nDatabase File=" << database_ << "\nSend Acknowledgement=1\nMonitoring Folder=" << watched_
        << "\nCreate New Record If Update Failed=1\n";
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Start() {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("RERAZ_MACHINE_CONFIG_DIR", (folder_ + "/etc").c_str(), 1);
      freopen(journal_.c_str(), "a", stderr);
      execl(RERAZ_SHORT_WAITS_SERVICE_EXE, "RerazWorklistService", nullptr);
      _exit(127);
    }
    ASSERT_TRUE(WaitForState([&] {
      return LoopbackPortAnswers(dicomPort_) && LoopbackPortAnswers(hl7Port_);
    })) << Journal();
  }

  // SIGTERM; the exit code, or -1 when the program had not ended within a bound far beyond a stop.
  int Terminate() {
    kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = WaitForState([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Journal() const {
    std::ifstream file(journal_);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  // findscu's account of a worklist C-FIND with these keys.
  std::string Find(const std::string& keys) const {
    return RunCommand("findscu -W -d -aet MODALITY -aec WLSRV " + keys + " -k PatientName 127.0.0.1 " +
                      std::to_string(dicomPort_) + " 2>&1");
  }
  std::string FindPatient() const { return Find("-k PatientID=STB0001"); }
  std::string FindStation() const {
    return Find(
        "-k 'ScheduledProcedureStepSequence[0].Modality=MR' "
        "-k 'ScheduledProcedureStepSequence[0].ScheduledStationAETitle=MRSTB'");
  }

  std::string Order(const std::string& message) const {
    MllpPeer sender(hl7Port_);
    if (!sender.Connected()) return "not connected";
    sender.Send("\x0b" + message + "\x1c\r");
    return sender.Answer();
  }

  // Written beside the folder and moved in whole: the only opens of it there are the service's.
  void Drop(const std::string& name, const std::string& message) const {
    std::ofstream(folder_ + "/" + name) << message;
    std::filesystem::rename(folder_ + "/" + name, watched_ + name);
  }

  const TemporaryFolder temporary_{"reraz-locked-at-start"};
  const std::string folder_ = temporary_.Path();
  const std::string database_ = folder_ + "/data/WorklistDB.db";
  const std::string watched_ = folder_ + "/watched/";
  const std::string journal_ = folder_ + "/journal.txt";
  int dicomPort_ = 0;
  int hl7Port_ = 0;
  pid_t pid_ = -1;
};

class LockedFileAtStart : public LockedAtStart, public ::testing::WithParamInterface<LockedFileCase> {};

// While the lock is held nothing is answered from the older rows: a C-FIND fails with its comment,
// an order is refused for it and the monitored file waits. Once it goes, the worker brings the file
// up, says so, and serves it: the patient's row, its station's steps, an update of the one row.
TEST_P(LockedFileAtStart, IsBroughtUpOnceTheLockGoesAndAnswersNothingFromTheOlderRowsBefore) {
  ASSERT_TRUE(GetParam().make(database_));
  FillPaddedRows(database_);
  SqliteToolLock lock(database_);
  ASSERT_TRUE(lock.Held());
  Start();
  const std::string locked = "the worklist database " + database_ +
                             " is locked by another program (database is locked): it is brought up as soon "
                             "as the lock goes, and until then searches and orders are answered that it is "
                             "being brought up\n";
  EXPECT_NE(Journal().find(locked), std::string::npos) << Journal();

  for (const std::string& answer : {FindPatient(), FindStation()}) {
    EXPECT_NE(answer.find(kFailed), std::string::npos) << answer;
    EXPECT_NE(answer.find(kBeingBroughtUp), std::string::npos) << answer;
    EXPECT_EQ(Count(answer, kPending), 0u) << answer;
  }
  const std::string refused = Order(OrderMessage("SC", "STB0001", "LOCKED1"));
  EXPECT_NE(refused.find("MSA|AE|LOCKED1|worklist database being brought up"), std::string::npos) << refused;
  Drop("update.hl7", OrderMessage("SC", "STB0002", "FILE1"));

  lock.Release();
  const std::string broughtUp = "the worklist database " + database_ +
                                " is brought up, now that the lock another program held on it is gone\n";
  ASSERT_TRUE(WaitForState([&] { return Journal().find(broughtUp) != std::string::npos; })) << Journal();
  const std::string journal = Journal();
  EXPECT_NE(journal.find("the worklist database " + database_ +
                         " was brought to today's stored forms: " + std::to_string(kStationSteps) + " of " +
                         std::to_string(kStationSteps) + " rows changed"),
            std::string::npos)
      << journal;
  EXPECT_EQ(Count(journal, locked), 1u) << journal;

  const std::string patient = FindPatient();
  EXPECT_EQ(Count(patient, kPending), 1u) << patient;
  EXPECT_NE(patient.find(kSucceeded), std::string::npos) << patient;
  const std::string station = FindStation();
  EXPECT_EQ(Count(station, kPending), static_cast<std::size_t>(kStationSteps)) << station;
  EXPECT_NE(station.find(kSucceeded), std::string::npos) << station;

  const std::string applied = Order(OrderMessage("SC", "STB0001", "UPDATE1"));
  EXPECT_NE(applied.find("MSA|AA|UPDATE1"), std::string::npos) << applied;
  ASSERT_TRUE(WaitForState([&] { return std::filesystem::exists(watched_ + "update.hl7.DON"); }))
      << Journal();
  EXPECT_FALSE(std::filesystem::exists(watched_ + "update.hl7.ERR"));
  EXPECT_EQ(Sql(database_,
                "SELECT PATIENT_ID || '|' || SCHEDULED_STATION_NAME FROM WORKLIST WHERE PATIENT_ID LIKE "
                "'STB0001%' OR PATIENT_ID LIKE 'STB0002%' ORDER BY PATIENT_ID"),
            "STB0001|ROOM 9\nSTB0002|ROOM 9\n");
  EXPECT_EQ(Sql(database_, "SELECT COUNT(*) FROM WORKLIST"), std::to_string(kStationSteps) + "\n");
  EXPECT_EQ(Terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, LockedFileAtStart, ::testing::ValuesIn(kLockedFiles), NameByWhat());

struct StopCase {
  const char* what;
  // Prepared before the start: in write-ahead-log mode, where the lock holds writers only.
  bool prepared;
};
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.what; }

const StopCase kStops[] = {
    {"a file brought up, locked once served", true},
    {"an earlier version's file locked across the start", false},
};

class StopWhileLocked : public LockedAtStart, public ::testing::WithParamInterface<StopCase> {};

// Another program holds the file and a monitored file waits (the pass that read it waits for the
// lock, or it waits for the file to be brought up), an order too: SIGTERM ends the program with
// code 0, and the file is taken by the next start once the lock is gone, never refused.
TEST_P(StopWhileLocked, EndsTheProgramWithCodeZeroAndLeavesTheFileForTheNextStart) {
  ASSERT_TRUE(MakeOlderWorklistDatabase(database_));
  FillPaddedRows(database_);
  if (GetParam().prepared) {
    ASSERT_TRUE(PrepareWorklistDatabase(database_));
  }
  std::optional<SqliteToolLock> lock;
  if (!GetParam().prepared) lock.emplace(database_);
  Start();
  if (GetParam().prepared) lock.emplace(database_);
  ASSERT_TRUE(lock->Held());

  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, watched_.c_str(), IN_OPEN), 0);
  Drop("update.hl7", OrderMessage("SC", "STB0002", "FILE1"));
  // The pass opens the file to read it; its commit then waits for the lock.
  if (GetParam().prepared) {
    EXPECT_TRUE(OpenOf(watch, "update.hl7", 30000));
  }
  close(watch);
  MllpPeer sender(hl7Port_);
  ASSERT_TRUE(sender.Send("\x0b" + OrderMessage("SC", "STB0001", "WAITS1") + "\x1c\r"));

  EXPECT_EQ(Terminate(), 0) << Journal();
  EXPECT_EQ(sender.Answer().find("MSA|AA|"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(watched_ + "update.hl7"));
  EXPECT_FALSE(std::filesystem::exists(watched_ + "update.hl7.ERR"));

  lock.reset();
  Start();
  ASSERT_TRUE(WaitForState([&] { return std::filesystem::exists(watched_ + "update.hl7.DON"); }))
      << Journal();
  EXPECT_EQ(Sql(database_, "SELECT SCHEDULED_STATION_NAME FROM WORKLIST WHERE PATIENT_ID = 'STB0002'"),
            "ROOM 9\n");
  EXPECT_EQ(Terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, StopWhileLocked, ::testing::ValuesIn(kStops), NameByWhat());

}  // namespace
