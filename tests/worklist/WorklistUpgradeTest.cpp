// Rows that earlier versions stored (padded texts, HL7 time stamps whole, typed dates, ZDS-1 with its
// components) were compared with today's orders and keys as they stood: a resent order added a
// second row, a cancel or a modality's key found nothing, the clean-up deleted future orders. The
// upgrade brings them once to today's forms, at the open.
#include "worklist/WorklistUpgrade.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/OlderWorklistDatabase.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/DatabaseFiles.h"

namespace {

// Cases work on one field of an otherwise empty row, so the returned flag and the count can come
// from that field alone. The expected flag is not listed in the table: a row counts as changed
// exactly when the stored text differs from today's.
TEST(WorklistUpgrade, BringsEachTextToTodaysForm) {
  struct Case {
    WorklistItem::TextField field;
    std::string stored;
    std::string today;
    int left;  // dates and times it could not read
    const char* what;
  };
  const std::string uid = "1.2.840.113619.2.1005";
  // A slashed date is read only where one reading is possible: in 12/24/2026 the 24 cannot be a
  // month, so it becomes 20261224, while 05/06/2026 fits both orders, stays and is counted as
  // left. Blanks become empty without being counted. A study UID that cannot be cut at its caret,
  // such as STUDY7^HIS, stays whole and is not counted either, since the count covers dates and
  // times only.
  const Case cases[] = {
      {&WorklistItem::PATIENT_ID, "P1001   ", "P1001", 0, "padded behind"},
      {&WorklistItem::PATIENT_NAME, "  DOE^JOHN", "DOE^JOHN", 0, "padded in front"},
      {&WorklistItem::SCHEDULED_PROCEDURE_STEP_COMMENTS, "\tfasting \r\n", "fasting", 0,
       "any text, any blank"},
      {&WorklistItem::MESSAGE, "MSH|^~\\&|\r", "MSH|^~\\&|\r", 0, "the message as it came"},
      {&WorklistItem::PATIENT_BIRTHDATE, " 19610202 ", "19610202", 0, "a padded DA"},
      {&WorklistItem::PATIENT_BIRTHDATE, "19700315000000.0000+0900", "19700315", 0,
       "an HL7 time stamp whole"},
      {&WorklistItem::PATIENT_BIRTHDATE, "unknown", "unknown", 1, "no date"},
      {&WorklistItem::START_DATE, "12/24/2026", "20261224", 0, "typed month first"},
      {&WorklistItem::START_DATE, "2026-12-24", "20261224", 0, "typed in ISO form"},
      {&WorklistItem::START_DATE, "05/06/2026", "05/06/2026", 1, "day or month first: left as it is"},
      {&WorklistItem::START_DATE, "  ", "", 0, "blanks are no date"},
      {&WorklistItem::START_TIME, "161500  ", "161500", 0, "a padded TM"},
      {&WorklistItem::START_TIME, "161500+0900", "161500", 0, "with the stamp's offset"},
      {&WorklistItem::START_TIME, "16:15", "1615", 0, "typed"},
      {&WorklistItem::START_TIME, "quarter past four", "quarter past four", 1, "no time"},
      {&WorklistItem::STUDY_INSTANCE_UID, uid + "^HIS^Application^DICOM", uid, 0, "ZDS-1 whole"},
      {&WorklistItem::STUDY_INSTANCE_UID, " " + uid + " ^HIS", uid, 0, "its first component padded"},
      {&WorklistItem::STUDY_INSTANCE_UID, "STUDY7^HIS", "STUDY7^HIS", 0, "no UID before the caret"},
      {&WorklistItem::START_DATE, "20261224", "20261224", 0, "today's form"},
  };
  for (const Case& c : cases) {
    WorklistItem row;
    row.*c.field = c.stored;
    // Starts at zero for each case, so one case's unreadable date cannot show up in the next one's
    // count.
    std::int64_t left = 0;
    EXPECT_EQ(WorklistUpgrade::BringToTodaysForms(row, left), c.stored != c.today) << c.what;
    EXPECT_EQ(row.*c.field, c.today) << c.what;
    EXPECT_EQ(left, c.left) << c.what;
  }
}

// Gives the tests a database in the older layout with five rows, P1001 to P1005. The first four
// need a change and the last needs none, which is where the "4 of 5 rows changed" in the expected
// journal comes from.
class WorklistUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeOlderWorklistDatabase(path));
    WorklistItem padded;
    padded.PATIENT_ID = "P1001   ";
    padded.PATIENT_NAME = " DOE^JOHN";
    padded.PATIENT_BIRTHDATE = " 19610202 ";
    padded.ACCESSION_NUMBER = "ACC1001  ";
    padded.MODALITY = "CT ";
    padded.STUDY_INSTANCE_UID = "1.2.840.113619.2.1005^HIS^Application^DICOM";
    padded.START_DATE = "20261224";
    padded.START_TIME = "161500  ";
    WorklistItem stamped;
    stamped.PATIENT_ID = "P1002";
    stamped.PATIENT_NAME = "YAMADA^TARO";
    stamped.PATIENT_BIRTHDATE = "19700315000000.0000+0900";
    stamped.START_DATE = "20261224";
    stamped.START_TIME = "161500+0900";
    WorklistItem typed;
    typed.PATIENT_ID = "P1003";
    typed.PATIENT_NAME = "ROE^JANE";
    typed.START_DATE = "12/24/2026";
    typed.START_TIME = "16:15";
    // Holds both values that count as left, "unknown" and 05/06/2026. The row still counts as
    // changed, because the blank behind its start date is removed: being changed and having a date
    // left do not exclude each other.
    WorklistItem unreadable;
    unreadable.PATIENT_ID = "P1004";
    unreadable.PATIENT_NAME = "POE^ANN";
    unreadable.PATIENT_BIRTHDATE = "unknown";
    unreadable.START_DATE = "05/06/2026 ";
    // Already in today's forms, so the upgrade must neither alter nor count it. The four-digit
    // time 0930 is a valid form and is not filled up to six digits.
    WorklistItem today;
    today.PATIENT_ID = "P1005";
    today.PATIENT_NAME = "SMITH^ANNA";
    today.PATIENT_BIRTHDATE = "19800101";
    today.START_DATE = "20261224";
    today.START_TIME = "0930";
    today.STUDY_INSTANCE_UID = "1.2.3.4";
    for (const WorklistItem& row : {padded, stamped, typed, unreadable, today})
      ASSERT_NE(InsertRowAsItStands(path, row), 0);
    // A row from before the added columns: they hold NULL.
    Sql("UPDATE WORKLIST SET REFERRING_PHYSICIAN_NAME = NULL WHERE PATIENT_ID = 'P1003'");
  }

  // The query stands in double quotes on a shell command line, so its texts need single quotes,
  // and a double quote, dollar sign or backquote in it would be taken by the shell. Error output
  // is joined to the result, so a failing query shows up in the comparison instead of passing as
  // an empty answer.
  std::string Sql(const std::string& query) const {
    return RunCommand("sqlite3 -separator '|' '" + path + "' \"" + query + "\" 2>&1");
  }
  // quote() prints NULL as NULL and an empty text as '', which would otherwise look the same in
  // the output. Ordering by the key keeps the rows in the order the expected texts list them.
  std::string Rows() const {
    return Sql(
        "SELECT PATIENT_ID, PATIENT_NAME, PATIENT_BIRTHDATE, ACCESSION_NUMBER, MODALITY, STUDY_INSTANCE_UID, "
        "START_DATE, START_TIME, quote(REFERRING_PHYSICIAN_NAME) FROM WORKLIST ORDER BY WORKLIST_PRKEY");
  }
  // What opening the file at `at` wrote to the journal.
  static std::string JournalOfAnOpen(const std::string& at) {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(PrepareWorklistDatabase(at));
    return ::testing::internal::GetCapturedStderr();
  }

  // Must stay declared before the path: members are initialized in the order of declaration, and
  // the path is built from the folder.
  const TemporaryFolder folder_{"reraz-upgrade"};
  const std::string path = folder_.File("WorklistDB.db");
};

// The blanks before the separators are part of the stored values and must be kept when this text
// is edited. The first row is split over two literals in the middle of its padded start time.
const char* const kOlderRows =
    "P1001   | DOE^JOHN| 19610202 |ACC1001  |CT |1.2.840.113619.2.1005^HIS^Application^DICOM|20261224|161500 "
    " |''\n"
    "P1002|YAMADA^TARO|19700315000000.0000+0900||||20261224|161500+0900|''\n"
    "P1003|ROE^JANE|||||12/24/2026|16:15|NULL\n"
    "P1004|POE^ANN|unknown||||05/06/2026 ||''\n"
    "P1005|SMITH^ANNA|19800101|||1.2.3.4|20261224|0930|''\n";

// Besides the changed texts, P1003's physician turns from NULL into an empty text. P1004 keeps its
// two unreadable values, the start date without its trailing blank.
const char* const kTodaysRows =
    "P1001|DOE^JOHN|19610202|ACC1001|CT|1.2.840.113619.2.1005|20261224|161500|''\n"
    "P1002|YAMADA^TARO|19700315||||20261224|161500|''\n"
    "P1003|ROE^JANE|||||20261224|1615|''\n"
    "P1004|POE^ANN|unknown||||05/06/2026||''\n"
    "P1005|SMITH^ANNA|19800101|||1.2.3.4|20261224|0930|''\n";

TEST_F(WorklistUpgradeTest, AnOlderDatabaseIsBroughtUpOnceAtItsOpen) {
  // Makes sure that the rows really hold the older forms and the version is still 0 before the
  // open; otherwise the comparisons below could pass without any upgrade.
  ASSERT_EQ(Rows(), kOlderRows);
  ASSERT_EQ(Sql("PRAGMA user_version"), "0\n");

  const std::string journal = JournalOfAnOpen(path);
  // The 4 are P1001 to P1004, and the 2 are P1004's birth date and start date.
  EXPECT_NE(
      journal.find(": the worklist database " + path +
                   " was brought to today's stored forms: 4 of 5 rows changed, 2 dates and times left as "
                   "they were (not readable as a date or a time), no row removed\n"),
      std::string::npos)
      << journal;
  EXPECT_EQ(Rows(), kTodaysRows);
  EXPECT_EQ(Sql("PRAGMA user_version"), "1\n");

  // The second open reads the version and nothing else.
  const std::string before = Sql(".dump");
  EXPECT_EQ(JournalOfAnOpen(path), "");
  // The dump holds the schema and all rows, so a change in a column that Rows() does not select
  // would be noticed too.
  EXPECT_EQ(Sql(".dump"), before);
}

// The open runs in a child process because giving up root's rights cannot be undone, and the
// parent needs them again for the later open. The test has to be started as root: otherwise the
// child cannot change its user and ends with 125.
TEST_F(WorklistUpgradeTest, ADatabaseThatCannotBeWrittenIsUsedAsItIsAndUpgradedAtALaterOpen) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // Another user may read the folder and the file, and write neither.
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0755), 0);
  // The file's mode alone would not be enough to set up the case: SQLite also creates its journal
  // beside the database, so the folder must be closed to other users' writing as well.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const std::string journalFile = folder_.File("journal.txt");
  const pid_t child = ::fork();
  // The child leaves by _exit on every path, so it neither runs the remaining tests nor removes
  // the temporary folder the parent still uses. Its exit code tells the failures apart: 124 for
  // the redirection, 125 for the change of user, 1 for an open that returned false.
  if (child == 0) {
    // Has to come before the change of user, since nobody may not create a file in this folder.
    if (std::freopen(journalFile.c_str(), "w", stderr) == nullptr) ::_exit(124);
    // The user is changed last: once it is no longer root, the process may not change its groups
    // any more.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
      ::_exit(125);
    ::_exit(PrepareWorklistDatabase(path) ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream file(journalFile);
  const std::string journal((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(journal.find(": the worklist database " + path +
                         " is used as it is: its rows could not be brought to today's stored forms ("),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find("); its next open tries again\n"), std::string::npos) << journal;
  // One line in all: a failed upgrade is reported once, with no second message about the open
  // itself.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1) << journal;
  EXPECT_EQ(Rows(), kOlderRows);
  EXPECT_EQ(Sql("PRAGMA user_version"), "0\n");

  // The failed try left the version at 0, so this open, with the parent's rights, does the whole
  // upgrade.
  EXPECT_NE(JournalOfAnOpen(path).find("4 of 5 rows changed"), std::string::npos);
  EXPECT_EQ(Rows(), kTodaysRows);
}

// The manager and the service open the file at the same time: the rows are brought up once.
TEST_F(WorklistUpgradeTest, TwoOpensAtOnceBringTheRowsUpOnce) {
  ::testing::internal::CaptureStderr();
  // The capture spans both threads, as standard error belongs to the whole process and cannot be
  // captured for each open separately.
  std::thread first([&] { PrepareWorklistDatabase(path); });
  std::thread second([&] { PrepareWorklistDatabase(path); });
  first.join();
  second.join();
  const std::string journal = ::testing::internal::GetCapturedStderr();
  // A single line shows that one open did the work and the other found it done. A second upgrade,
  // or an open that gave up because the file was busy, would have added a line of its own.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1) << journal;
  EXPECT_NE(journal.find("4 of 5 rows changed"), std::string::npos) << journal;
  EXPECT_EQ(Rows(), kTodaysRows);
}

// The rows are read a thousand at a time: every one of a larger table is read once and written
// once, none of them twice.
TEST_F(WorklistUpgradeTest, EveryRowOfALargeTableIsBroughtUp) {
  // 2500 rows and the fixture's five need three reads, the last one not full, so both the step
  // from one read to the next and the end are covered. Each new row needs its ID, date and time
  // changed.
  Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
      "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, START_DATE, START_TIME) "
      "SELECT 'Q' || i || '  ', 'LARGE^TABLE', '2026-12-24', '0930+0100' FROM n");
  // 2500 new rows and four of the fixture's make 2504; P1005 is the one not changed.
  EXPECT_NE(JournalOfAnOpen(path).find(": 2504 of 2505 rows changed"), std::string::npos);
  // The first number shows that no row was missed or lost, the second that no row received another
  // one's ID.
  EXPECT_EQ(Sql("SELECT count(*), count(DISTINCT PATIENT_ID) FROM WORKLIST WHERE PATIENT_ID LIKE 'Q%' AND "
                "PATIENT_ID NOT LIKE '% ' AND START_DATE = '20261224' AND START_TIME = '0930'"),
            "2500|2500\n");
}

}  // namespace
