// The service program over a worklist database that SQLite cannot read, one small damaged file a
// case: it still answers C-ECHO and answers an order AE without writing it, a modality's C-FIND is
// answered "unable to process" (0xC000) with an Error Comment that names what is wrong, read back
// with dcmtk's findscu, and the journal names the file and the fault once, not at every C-FIND. A
// sound copy put back is served at the next C-FIND, without a restart. Files SQLite reads as they
// are (it rebuilds a garbage -shm, and reads a -wal it may not write) are served whole.
//
// Regression: each of these files was answered 0x0000 with no match, an empty worklist as if nothing
// were scheduled, and the journal said nothing or that the rows could not be upgraded.
//
// RERAZ_SERVICE_UNDER_TEST names another build of the program to run the table against (a release
// build's).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/CaseNames.h"
#include "tests/support/DamagedWorklists.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"

namespace {

constexpr int kRows = 403;

struct DamageCase {
  const char* what;
  damaged::Damage damage;
  // The Error Comment of the C-FIND's final response; empty: the file is served whole.
  std::string comment;
  // What the journal says behind "the worklist database <path>".
  std::string journal;
  // A file served whole that may be written takes an order (AA); none other does (AE).
  bool takesOrders = false;
  // The fault comes after rows were read and answered pending.
  bool answersBeforeTheFault = false;
  // The rows a C-FIND of a file served whole is answered: the sound file's, those of its -wal and
  // the order's.
  int served = 0;
};
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.what; }

const DamageCase kCases[] = {
    {"empty file", damaged::EmptyFile, "worklist database cannot be read: no WORKLIST table",
     " has no WORKLIST table"},
    {"cut mid-page", damaged::CutMidPage, "worklist database cannot be read: disk image is malformed",
     " cannot be used: database disk image is malformed"},
    {"cut to one page", damaged::CutToOnePage, "worklist database cannot be read: disk image is malformed",
     " cannot be used: database disk image is malformed"},
    {"first page zeroed", damaged::FirstPageZeroed,
     "worklist database cannot be read: file is not a database", " cannot be used: file is not a database"},
    {"random bytes", damaged::RandomFile, "worklist database cannot be read: file is not a database",
     " cannot be used: file is not a database"},
    {"another program's database", damaged::AnotherProgramsDatabase,
     "worklist database cannot be read: no WORKLIST table", " has no WORKLIST table"},
    {"a -wal another database left", damaged::ForeignWal,
     "worklist database cannot be read: disk image is malformed",
     " cannot be used: database disk image is malformed"},
    {"a zeroed page inside the table", damaged::ZeroedPageInTheTable,
     "worklist database cannot be read: disk image is malformed",
     " cannot be used: database disk image is malformed", false, true},
    {"a table without a column", damaged::TableWithoutAColumn,
     "worklist database cannot be read: no column ALLERGIES", " lacks the column ALLERGIES"},
    {"read-only mount", damaged::ReadOnlyMount,
     "worklist database cannot be read: unable to open database file",
     " cannot be used: unable to open database file"},
    {"a garbage -shm", damaged::GarbageShm, "", "", true, false, kRows + 1},
    {"a -wal it may not write", damaged::WalNotWritable, "", "", false, false, kRows + 1},
};

std::string ServiceProgram() {
  const char* given = std::getenv("RERAZ_SERVICE_UNDER_TEST");
  return given != nullptr && *given != '\0' ? given : RERAZ_SERVICE_EXE;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class UnreadableWorklist : public ::testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_ + "/data");
    std::filesystem::create_directories(folder_ + "/etc/Corvane");
    ASSERT_TRUE(damaged::MakeSoundWorklist(sound_, kRows));
    dicomPort_ = FreeLoopbackPort();
    hl7Port_ = FreeLoopbackPort();
    std::ofstream(folder_ + "/etc/Corvane/RerazWorklistService.conf")
        << "[Settings]\nDICOM AE Title=WLSRV\nDICOM Port=" << dicomPort_ << "\nHL7 Port=" << hl7Port_
        << "\nDatabase File=" << database_ << "\nSend Acknowledgement=1\n";
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    damaged::Unmount(database_);
  }

  void Start() {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("RERAZ_MACHINE_CONFIG_DIR", (folder_ + "/etc").c_str(), 1);
      freopen(journal_.c_str(), "a", stderr);
      const std::string program = ServiceProgram();
      execl(program.c_str(), program.c_str(), nullptr);
      _exit(127);
    }
    ASSERT_TRUE(WaitForState([&] {
      return LoopbackPortAnswers(dicomPort_) && LoopbackPortAnswers(hl7Port_);
    })) << Journal();
  }

  std::string Journal() const { return damaged::Bytes(journal_); }

  // findscu's account of a worklist C-FIND for every patient.
  std::string Find() const {
    return RunCommand("findscu -d -W -aet MODALITY -aec WLSRV -k PatientName -k PatientID 127.0.0.1 " +
                      std::to_string(dicomPort_) + " 2>&1");
  }

  std::string Order(const std::string& id) const {
    MllpPeer sender(hl7Port_);
    if (!sender.Connected()) return "not connected";
    sender.Send("\x0bMSH|^~\\&|HIS|HOSP|WL|RAD|20261215101500||ORM^O01|MSG" + id + "|P|2.3|||AL\rPID|1||" +
                id + "||DOE^JOHN||19700101|M\rORC|NW|A" + id + "\rOBR|1|A" + id + "||CT^Head\r\x1c\r");
    return sender.Answer();
  }

  // The database and its -wal as they stand.
  std::string Files() const { return damaged::Bytes(database_) + "|" + damaged::Bytes(database_ + "-wal"); }

  const TemporaryFolder temporary_{"reraz-unreadable-worklist"};
  const std::string folder_ = temporary_.Path();
  const std::string sound_ = folder_ + "/sound.db";
  const std::string database_ = folder_ + "/data/WorklistDB.db";
  const std::string journal_ = folder_ + "/journal.txt";
  int dicomPort_ = 0;
  int hl7Port_ = 0;
  pid_t pid_ = -1;
};

const std::string kFailed = "DIMSE Status                  : 0xc000: Failed: Unable to process";
const std::string kSucceeded = "DIMSE Status                  : 0x0000: Success";
const std::string kPending = "DIMSE Status                  : 0xff00: Pending";

TEST_P(UnreadableWorklist, IsAFailureTheModalitySeesAndServedOnceMadeGood) {
  const DamageCase& c = GetParam();
  if (!c.damage(database_, sound_, folder_))
    GTEST_SKIP() << "this damage needs a mount, which is refused here";
  const std::string damagedFiles = Files();
  Start();

  int exitCode = -1;
  const std::string echo =
      RunCommand("echoscu -aec WLSRV 127.0.0.1 " + std::to_string(dicomPort_) + " 2>&1", &exitCode);
  EXPECT_EQ(exitCode, 0) << echo;

  const std::string before = Files();
  if (!c.comment.empty()) {
    EXPECT_TRUE(before == damagedFiles) << "the start wrote the damaged file or its -wal";
  }
  const std::string answer = Order("P7001");
  EXPECT_NE(answer.find(c.takesOrders ? "MSA|AA|MSGP7001" : "MSA|AE|MSGP7001"), std::string::npos) << answer;
  if (!c.takesOrders) {
    EXPECT_TRUE(Files() == before) << "an order refused was written";
  }

  const std::size_t journalBefore = Journal().size();
  const std::string first = Find();
  const std::string second = Find();
  const std::string lineEnd = "the worklist database " + database_ + c.journal + "\n";
  if (c.comment.empty()) {
    EXPECT_EQ(Count(first, kPending), static_cast<std::size_t>(c.served)) << first;
    EXPECT_NE(first.find(kSucceeded), std::string::npos) << first;
    EXPECT_EQ(Journal().find("the worklist database " + database_ + " cannot be used"), std::string::npos)
        << Journal();
    return;
  }
  EXPECT_EQ(Count(first, kPending) > 0, c.answersBeforeTheFault) << first;
  for (const std::string& output : {first, second}) {
    EXPECT_NE(output.find(kFailed), std::string::npos) << output;
    // dcmtk shows the blank that pads a value to an even length.
    EXPECT_NE(output.find("(0000,0902) LO [" + c.comment + (c.comment.size() % 2 ? " ]" : "]")),
              std::string::npos)
        << output;
  }
  // Said once, at the start or at the first C-FIND, not at every C-FIND.
  const std::string journal = Journal();
  EXPECT_NE(journal.find(lineEnd), std::string::npos) << journal;
  EXPECT_LE(Count(journal.substr(journalBefore), lineEnd), 1u) << journal;

  // A sound copy put in its place, its journals gone with the damaged file's.
  damaged::Unmount(database_);
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(database_ + suffix);
  ASSERT_TRUE(damaged::CopySound(folder_ + "/sound copy.db", sound_));
  std::filesystem::rename(folder_ + "/sound copy.db", database_);
  const std::string served = Find();
  EXPECT_EQ(Count(served, kPending), static_cast<std::size_t>(kRows)) << served;
  EXPECT_NE(served.find(kSucceeded), std::string::npos) << served;
  EXPECT_NE(Order("P7002").find("MSA|AA|MSGP7002"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(DamagedFiles, UnreadableWorklist, ::testing::ValuesIn(kCases), NameByWhat());

}  // namespace
