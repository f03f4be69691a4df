// Orders from files: the three record operations, the import of one file and the monitored folder
// (which files a pass takes, and when).
#include "net/hl7/HL7OrderIntake.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "net/ConnectionLimits.h"
#include "net/hl7/HL7Connection.h"
#include "platform/Files.h"
#include "platform/JournalQuote.h"
#include "platform/Text.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/ProcessLocks.h"
#include "worklist/HL7Message.h"

namespace {

class HL7OrderIntakeTest : public MonitoredFolderFixture {
 protected:
  // A file is taken by the pass after the one that first saw it, when it is unchanged since.
  static void Passes(const std::string& folder, bool erase) {
    for (int pass = 0; pass < 2; ++pass) ScanMonitoringFolder(folder, erase);
  }
};

TEST_F(HL7OrderIntakeTest, RecordOperationsNeedTheDatabaseFile) {
  WorklistItem item = Order();
  ASSERT_TRUE(InsertWorklistRecord(item));
  EXPECT_NE(item.WORKLIST_PRKEY, 0);
  item.SCHEDULED_PROCEDURE_STEP_DESCRIPTION = "CT CHEST";
  EXPECT_TRUE(UpdateWorklistRecord(item));
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].SCHEDULED_PROCEDURE_STEP_DESCRIPTION, "CT CHEST");

  WorklistItem other = Order(2);
  EXPECT_TRUE(DeleteWorklistRecord(other));  // no row matched: still true
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_TRUE(DeleteWorklistRecord(item));
  EXPECT_TRUE(Rows().empty());

  std::filesystem::remove(databasePath_);
  EXPECT_FALSE(InsertWorklistRecord(item));
  EXPECT_FALSE(UpdateWorklistRecord(item));
  EXPECT_FALSE(DeleteWorklistRecord(item));
  EXPECT_FALSE(std::filesystem::exists(databasePath_)) << "never created";
}

TEST_F(HL7OrderIntakeTest, ImportOfOneFile) {
  const std::string path = folder_ + "order.hl7";
  EXPECT_FALSE(ImportHL7File(path)) << "missing file";
  WriteFile(path, "");
  EXPECT_FALSE(ImportHL7File(path)) << "empty file";
  WriteFile(path, "MSH|^~\\&|HIS|H|RIS|R|20261215||ORM^O01|1|P|2.3.1\r");
  EXPECT_FALSE(ImportHL7File(path)) << "empty item";

  // A NUL inside once cut the message there, and what stood before it was applied.
  std::string_view why;
  WriteFile(path, OrderBytes(Order()) + std::string(1, '\0') + "more after the zero byte");
  EXPECT_FALSE(ImportHL7File(path, &why));
  EXPECT_EQ(why, "NUL character in message");
  EXPECT_TRUE(Rows().empty());
  WriteFile(path, OrderBytes(Order()) + std::string(8, '\0'));
  EXPECT_TRUE(ImportHL7File(path)) << "NUL padding behind the message";
  EXPECT_TRUE(ImportHL7File(path)) << "already applied";
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].PATIENT_NAME, Order().PATIENT_NAME);
  EXPECT_EQ(Rows()[0].MESSAGE, OrderText(Order()));

  WriteFile(path, OrderBytes(Order(), "OC"));
  EXPECT_FALSE(ImportHL7File(path));
  WriteFile(path, OrderBytes(Order(), "CA"));
  EXPECT_TRUE(ImportHL7File(path));
  EXPECT_TRUE(Rows().empty());
}

// A file holds one message, which may hold several orders: all of them are applied, or none.
TEST_F(HL7OrderIntakeTest, ImportAppliesEveryOrderOfAFileOrNone) {
  const std::string path = folder_ + "order.hl7";
  const std::string second = "ORC|NW|ACC-B\rOBR|1||ACC-B|SPS-B^MR KNEE||||||||||||||MR\r";
  const std::string two = OrderText(Order()) + second;
  WriteFile(path, ConvertMessageToCharset(two, DefaultCharset()));
  EXPECT_TRUE(ImportHL7File(path));
  EXPECT_TRUE(ImportHL7File(path)) << "already applied";
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].MODALITY, "MR");
  EXPECT_EQ(rows[1].PATIENT_NAME, Order().PATIENT_NAME);
  EXPECT_EQ(rows[1].MESSAGE, two);

  // The second order is refused: the first is not applied either.
  const std::string refused = OrderText(Order(2)) + "ORC|OC|ACC-C\rOBR|1||ACC-C|SPS-C^MR KNEE\r";
  WriteFile(path, ConvertMessageToCharset(refused, DefaultCharset()));
  EXPECT_FALSE(ImportHL7File(path));
  EXPECT_EQ(Rows().size(), 2u);

  // Messages that are no orders give no row, whatever they hold.
  for (const std::string type : {"ADT^A08", "ADT^A01", "QRY^A19"}) {
    WriteFile(path,
              ConvertMessageToCharset(WithField(OrderText(Order(3)), "MSH", 8, type), DefaultCharset()));
    EXPECT_FALSE(ImportHL7File(path)) << type;
  }
  WriteFile(path, ConvertMessageToCharset(OrderText(Order(4)) + OrderText(Order(5)), DefaultCharset()));
  EXPECT_FALSE(ImportHL7File(path)) << "two messages in one file";
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(HL7OrderIntakeTest, UpdateOfAnOrderWithoutRow) {
  const std::string path = folder_ + "order.hl7";
  WriteFile(path, OrderBytes(Order(), "SC"));
  EXPECT_FALSE(ImportHL7File(path));
  EXPECT_TRUE(Rows().empty());
  g_CreateNewRecordIfUpdateFailed.store(true);
  EXPECT_TRUE(ImportHL7File(path));
  EXPECT_EQ(Rows().size(), 1u);
}

// An update file once overwrote the row of another patient whose texts began the file's own.
TEST_F(HL7OrderIntakeTest, UpdateFileInTheFolderChangesOnlyTheRowOfItsOrder) {
  const auto order = [](const char* id, const char* name, const char* accession, const char* step) {
    WorklistItem item = Order();
    item.PATIENT_ID = id;
    item.PATIENT_NAME = name;
    item.ACCESSION_NUMBER = accession;
    item.SCHEDULED_PROCEDURE_STEP_DESCRIPTION = step;
    return item;
  };
  const auto steps = [this] {
    std::vector<std::string> found;
    for (const WorklistItem& row : Rows())
      found.push_back(row.PATIENT_ID + " " + row.SCHEDULED_PROCEDURE_STEP_DESCRIPTION);
    return found;
  };
  Drop("NEW.hl7", OrderBytes(order("1234", "DOE^JOHNNY", "A10", "CT HEAD")));
  Passes(inbox_, false);
  ASSERT_EQ(steps(), std::vector<std::string>{"1234 CT HEAD"});

  const std::string otherPatient = OrderBytes(order("123", "DOE^JOHN", "A1", "CT CHEST"), "SC");
  Drop("OTHER.hl7", otherPatient);
  Passes(inbox_, false);
  EXPECT_EQ(steps(), std::vector<std::string>{"1234 CT HEAD"});
  g_CreateNewRecordIfUpdateFailed.store(true);
  Drop("OTHER.txt", otherPatient);
  Passes(inbox_, false);
  EXPECT_EQ(steps(), (std::vector<std::string>{"1234 CT HEAD", "123 CT CHEST"}));

  Drop("SAME.hl7", OrderBytes(order("1234", "DOE^JOHNNY", "A10", "CT HEAD WITH CONTRAST"), "SC"));
  Passes(inbox_, false);
  EXPECT_EQ(steps(), (std::vector<std::string>{"1234 CT HEAD WITH CONTRAST", "123 CT CHEST"}));
  EXPECT_EQ(Inbox(),
            (std::vector<std::string>{"NEW.hl7.DON", "OTHER.hl7.ERR", "OTHER.txt.DON", "SAME.hl7.DON"}));
}

// The service's form counts a file as applied only while its row keeps the file's start date. Then
// the new order is applied again: without an accession number the row of another day is another
// order; with one, it is the order's row and stays as it is (it once got a second row).
TEST_F(HL7OrderIntakeTest, ServiceFormFindsAnAppliedOrderByItsStartDate) {
  g_ServiceFileIntake = true;
  for (const bool accession : {false, true}) {
    SCOPED_TRACE(accession ? "with an accession number" : "without an accession number");
    WorklistItem order = Order(accession ? 2 : 1);
    if (!accession) order.ACCESSION_NUMBER.clear();
    const std::string path = folder_ + "order.hl7";
    WriteFile(path, OrderBytes(order));
    const std::size_t before = Rows().size();
    ASSERT_TRUE(ImportHL7File(path));
    ASSERT_TRUE(ImportHL7File(path));
    ASSERT_EQ(Rows().size(), before + 1) << "already applied";

    const WorklistItem opened = Rows().back();
    WorklistItem moved = opened;
    moved.START_DATE = "20261216";
    ASSERT_TRUE(UpdateWorklistRecordByKey(opened, moved));
    EXPECT_TRUE(ImportHL7File(path));
    EXPECT_EQ(Rows().size(), before + (accession ? 1 : 2));
    EXPECT_EQ(Rows()[before].START_DATE, "20261216");
  }
}

TEST_F(HL7OrderIntakeTest, PassRenamesAppliedAndRefusedFiles) {
  const std::string order = OrderBytes(Order(1));
  Drop("ORDER1.hl7", order);
  Drop("ORDER2.txt", order);                       // the same order again
  Drop("CANCEL.TXT", OrderBytes(Order(9), "CA"));  // no such order: done all the same
  Drop("REFUSED.Hl7", OrderBytes(Order(3), "OC"));
  Drop("EMPTY.txt", "");
  Drop("NOTES.doc", order);
  std::filesystem::create_directory(inbox_ + "folder.hl7");
  const std::string before = GetWorkingFolder();

  Passes(inbox_.substr(0, inbox_.size() - 1), false);  // with or without the final "/"

  EXPECT_EQ(GetWorkingFolder(), before);
  EXPECT_EQ(Inbox(),
            (std::vector<std::string>{"CANCEL.TXT.DON", "EMPTY.txt.ERR", "NOTES.doc", "ORDER1.hl7.DON",
                                      "ORDER2.txt.DON", "REFUSED.Hl7.ERR", "folder.hl7"}));
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(HL7OrderIntakeTest, ExistingTargetNamesAreNeverReplaced) {
  Drop("ORDER.hl7", OrderBytes(Order(1)));
  Drop("ORDER.hl7.DON", "the earlier copy");
  Drop("BAD.hl7", OrderBytes(Order(2), "OC"));
  Drop("BAD.hl7.ERR", "the earlier failure");

  for (int pass = 0; pass < 3; ++pass) ScanMonitoringFolder(inbox_, false);

  // Applied with a ".DON" copy already there: the file goes. Refused with ".ERR" taken: it stays.
  EXPECT_EQ(Inbox(), (std::vector<std::string>{"BAD.hl7", "BAD.hl7.ERR", "ORDER.hl7.DON"}));
  EXPECT_EQ(ReadFile(inbox_ + "ORDER.hl7.DON"), "the earlier copy");
  EXPECT_EQ(ReadFile(inbox_ + "BAD.hl7.ERR"), "the earlier failure");
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(HL7OrderIntakeTest, EraseRemovesOnlyAppliedFiles) {
  Drop("A.hl7", OrderBytes(Order(1)));
  Drop("B.txt", OrderBytes(Order(2)));
  Drop("C.txt", OrderBytes(Order(3), "OC"));
  Passes(inbox_, true);
  EXPECT_EQ(Inbox(), std::vector<std::string>{"C.txt.ERR"});
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(HL7OrderIntakeTest, MissingOrEmptyFolderNameDoesNothing) {
  ScanMonitoringFolder("", false);
  ScanMonitoringFolder(folder_ + "no such folder", false);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(HL7OrderIntakeTest, FilesArrivingWhilePassesRun) {
  constexpr int kOrders = 60;
  std::atomic<bool> dropped{false};
  std::thread producer([&] {
    for (int n = 1; n <= kOrders; ++n) {
      // Written beside the folder and moved in whole, as a producer of order files must.
      const std::string name = Format("ORDER%03d.%s", n, n % 2 ? "hl7" : "txt");
      WriteFile(folder_ + name, OrderBytes(Order(n)));
      std::filesystem::rename(folder_ + name, inbox_ + name);
      if (n % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    dropped.store(true);
  });
  // Alternate erasing and keeping passes; two more after the last file arrived, which sees it and
  // takes it.
  int pass = 0;
  for (int after = 0; after < 2; ++pass) {
    after += dropped.load() ? 1 : 0;
    ScanMonitoringFolder(inbox_, pass % 2 == 1);
  }
  producer.join();

  for (const std::string& name : Inbox()) EXPECT_EQ(name.substr(name.size() - 4), ".DON") << name;
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kOrders));
  for (int n = 1; n <= kOrders; ++n) {
    EXPECT_EQ(std::count_if(
                  rows.begin(), rows.end(),
                  [&](const WorklistItem& row) { return row.ACCESSION_NUMBER == Order(n).ACCESSION_NUMBER; }),
              1);
  }
}

}  // namespace

TEST_F(HL7OrderIntakeTest, ServiceFormOfTheFileIntakeNeverInsertsOnUpdate) {
  g_CreateNewRecordIfUpdateFailed = true;
  g_ServiceFileIntake = true;
  const std::string path = folder_ + "update.hl7";
  WriteFile(path, OrderBytes(Order(), "XO"));
  EXPECT_FALSE(ImportHL7File(path)) << "an update of an order without a row fails";
  EXPECT_TRUE(Rows().empty());
  WorklistItem item = Order();
  EXPECT_FALSE(UpdateWorklistRecord(item));

  g_ServiceFileIntake = false;
  EXPECT_TRUE(ImportHL7File(path)) << "the manager's form inserts instead";
  EXPECT_EQ(Rows().size(), 1u);
}

namespace {

// What `passes` passes over the folder wrote to standard error.
std::string PassesJournal(const std::string& folder, int passes) {
  ::testing::internal::CaptureStderr();
  for (int pass = 0; pass < passes; ++pass) ScanMonitoringFolder(folder, false);
  return ::testing::internal::GetCapturedStderr();
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

// Regression: the head of an order (MSH, PID, PV1) was taken while its writer still had the file
// open, and the row had no accession and no procedure; the rest of the order was never applied.
TEST_F(HL7OrderIntakeTest, AFileIsTakenOnlyOnceItsWriterIsDone) {
  const std::string order = OrderBytes(Order(1));
  const std::size_t orc = order.find("\rORC|") + 1;
  std::ofstream writer(inbox_ + "SLOW.hl7", std::ios::binary);
  writer << order.substr(0, orc) << std::flush;

  ScanMonitoringFolder(inbox_, false);
  writer << order.substr(orc) << std::flush;  // the rest comes before the next pass
  ScanMonitoringFolder(inbox_, false);
  EXPECT_TRUE(Rows().empty()) << "changed since the previous pass: not yet taken";
  EXPECT_EQ(Inbox(), std::vector<std::string>{"SLOW.hl7"});

  ScanMonitoringFolder(inbox_, false);
  writer.close();
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ACCESSION_NUMBER, Order(1).ACCESSION_NUMBER);
  EXPECT_EQ(rows[0].SCHEDULED_PROCEDURE_STEP_DESCRIPTION, "CT HEAD");
  EXPECT_EQ(Inbox(), std::vector<std::string>{"SLOW.hl7.DON"});
}

// The passes measure the quiet time themselves: a file unchanged between passes waits until it has
// been so for the whole of it.
TEST_F(HL7OrderIntakeTest, AFileWaitsForTheWholeQuietTime) {
  WriteFile(inbox_ + "ORDER.hl7", OrderBytes(Order(1)));
  g_MonitoredFileQuietMs = 3600 * 1000;
  for (int pass = 0; pass < 3; ++pass) ScanMonitoringFolder(inbox_, false);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Inbox(), std::vector<std::string>{"ORDER.hl7"});

  g_MonitoredFileQuietMs = 0;
  ScanMonitoringFolder(inbox_, false);
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Inbox(), std::vector<std::string>{"ORDER.hl7.DON"});
}

// Regression: a link to a file outside the folder was followed, and the service imported, with its
// own rights, an order that the folder's writers could not have read.
TEST_F(HL7OrderIntakeTest, ALinkIsNeverFollowedAndIsNamedOnce) {
  const std::string outside = folder_ + "outside.hl7";
  WriteFile(outside, OrderBytes(Order(1)));
  std::filesystem::create_directory(folder_ + "elsewhere.hl7");
  std::filesystem::create_symlink(outside, inbox_ + "TO_FILE.hl7");
  std::filesystem::create_symlink(folder_ + "elsewhere.hl7", inbox_ + "TO_FOLDER.txt");
  std::filesystem::create_symlink(folder_ + "nothing", inbox_ + "DANGLING.hl7");
  std::filesystem::create_symlink(outside, inbox_ + "KEPT.hl7");
  WriteFile(inbox_ + "KEPT.hl7.ERR", "an earlier failure");

  const std::string journal = PassesJournal(inbox_, 3);

  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Inbox(), (std::vector<std::string>{"DANGLING.hl7.ERR", "KEPT.hl7", "KEPT.hl7.ERR",
                                               "TO_FILE.hl7.ERR", "TO_FOLDER.txt.ERR"}));
  EXPECT_TRUE(std::filesystem::is_symlink(inbox_ + "TO_FILE.hl7.ERR"))
      << "the link is renamed, not its target";
  EXPECT_EQ(ReadFile(outside), OrderBytes(Order(1)));
  for (const char* name : {"TO_FILE.hl7", "TO_FOLDER.txt", "DANGLING.hl7"})
    EXPECT_EQ(Count(journal, inbox_ + name +
                                 " in the monitored folder is a link, which is not followed: "
                                 "renamed .ERR\n"),
              1)
        << name << "\n"
        << journal;
  EXPECT_EQ(Count(journal, inbox_ + "KEPT.hl7 in the monitored folder is a link, which is not followed: "
                                    "left as it is\n"),
            1)
      << "named once, whatever the passes\n"
      << journal;
  EXPECT_EQ(ReadFile(inbox_ + "KEPT.hl7.ERR"), "an earlier failure");
}

// Regression: a 100 MB file was read whole, and held five times over, on the thread that also saves
// the association records.
TEST_F(HL7OrderIntakeTest, AFileLargerThanAMessageIsNotRead) {
  const std::string large = inbox_ + "LARGE.hl7";
  WriteFile(large, OrderBytes(Order(1)));
  ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(kMaxHL7MessageSize) + 1), 0);  // sparse
  ::mkfifo((inbox_ + "PIPE.hl7").c_str(), 0600);  // no file: never opened, so never waited on
  WriteFile(inbox_ + "SMALL.txt", OrderBytes(Order(2)));

  const std::string journal = PassesJournal(inbox_, 2);

  EXPECT_EQ(Inbox(), (std::vector<std::string>{"LARGE.hl7.ERR", "PIPE.hl7", "SMALL.txt.DON"}));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PATIENT_ID, Order(2).PATIENT_ID);
  EXPECT_NE(journal.find(Format("%s in the monitored folder holds %zu bytes, more than an HL7 message may "
                                "(%zu): not read, renamed .ERR\n",
                                large.c_str(), kMaxHL7MessageSize + 1, kMaxHL7MessageSize)),
            std::string::npos)
      << journal;
}

// A second name of the worklist database in the monitored folder (a hard link ending in .hl7) is
// never opened: the close of that open would drop the locks of the connection this process holds on
// the file, and the file would be renamed .ERR under SQLite.
TEST_F(HL7OrderIntakeTest, TheDatabaseByAnotherNameInTheFolderIsNeverOpened) {
  if (::link(databasePath_.c_str(), (inbox_ + "DB.hl7").c_str()) != 0) GTEST_SKIP() << "no hard link here";
  WorklistDatabase held;
  ASSERT_TRUE(held.Open(databasePath_));
  std::vector<WorklistItem> rows;
  held.SelectItems(BuildWorklistSelect("", "", "", "", "", "", "", ""), rows);
  ASSERT_EQ(DatabaseLockHolder(databasePath_), ::getpid());
  WriteFile(inbox_ + "ORDER.hl7", OrderBytes(Order(1)));

  PassesJournal(inbox_, 2);

  EXPECT_EQ(Inbox(), (std::vector<std::string>{"DB.hl7", "ORDER.hl7.DON"}));
  EXPECT_EQ(DatabaseLockHolder(databasePath_), ::getpid());
  EXPECT_EQ(Rows().size(), 1u);
}

// A file saved with a byte-order mark was refused, though the same bytes over MLLP were taken; a
// file of two messages whose second header hid behind a mark or a blank gave two rows under each
// other's patients. Every refused file names its reason in the journal, which once said nothing.
TEST_F(HL7OrderIntakeTest, FilesAreReadAsMllpReadsThemAndEveryRefusalSaysWhy) {
  const std::string mark = "\xEF\xBB\xBF";
  Drop("MARKED.hl7", mark + OrderBytes(Order(1)));
  Drop("JOINED.hl7", OrderBytes(Order(2)) + mark + OrderBytes(Order(3)));
  Drop("INDENTED.hl7", OrderBytes(Order(4)) + " " + OrderBytes(Order(5)));
  Drop("NUL.hl7", OrderBytes(Order(6)).insert(40, 1, '\0'));
  Drop("EMPTY.txt", "");
  Drop("OTHER.txt", OrderBytes(Order(7), "OC"));
  Drop("ADT.txt",
       ConvertMessageToCharset(WithField(OrderText(Order(8)), "MSH", 8, "ADT^A08"), DefaultCharset()));

  const std::string journal = PassesJournal(inbox_, 2);

  EXPECT_EQ(Inbox(),
            (std::vector<std::string>{"ADT.txt.ERR", "EMPTY.txt.ERR", "INDENTED.hl7.ERR", "JOINED.hl7.ERR",
                                      "MARKED.hl7.DON", "NUL.hl7.ERR", "OTHER.txt.ERR"}));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PATIENT_NAME, Order(1).PATIENT_NAME);
  EXPECT_EQ(rows[0].MESSAGE, OrderText(Order(1))) << "the mark is no part of the message";
  for (const auto& [name, why] :
       std::vector<std::pair<std::string, std::string>>{{"ADT.txt", "unsupported message type"},
                                                        {"EMPTY.txt", "empty file"},
                                                        {"INDENTED.hl7", "one message per frame"},
                                                        {"JOINED.hl7", "one message per frame"},
                                                        {"NUL.hl7", "NUL character in message"},
                                                        {"OTHER.txt", "unsupported order control code"}})
    EXPECT_EQ(Count(journal,
                    inbox_ + name + " in the monitored folder was not applied (" + why + "): renamed .ERR\n"),
              1)
        << name << "\n"
        << journal;
}

// A writer that floods the folder with refused files cannot flood the journal: within a minute the
// first few are named, the rest counted in one line.
TEST_F(HL7OrderIntakeTest, RefusedFilesOfAMinutePastTheFirstFewAreCounted) {
  const ScopedSetting<std::atomic<int>> traced(g_TracedRefusalsPerMinute, 3);
  const ScopedSetting<std::atomic<int>> minute(g_RefusalMinuteMs, 60000);
  for (int n = 0; n < 8; ++n) Drop(Format("BAD%d.txt", n), "");
  std::string journal = PassesJournal(inbox_, 2);
  EXPECT_EQ(Count(journal, " in the monitored folder was not applied (empty file): renamed .ERR\n"), 3)
      << journal;
  EXPECT_EQ(Count(journal, "more file(s)"), 0) << "the minute has not ended\n" << journal;

  g_RefusalMinuteMs.store(0);
  journal = PassesJournal(inbox_, 1);
  EXPECT_EQ(Count(journal, "5 more file(s) in the monitored folder " + inbox_ +
                               " were refused within a minute, past the 3 named\n"),
            1)
      << journal;
  EXPECT_EQ(Inbox().size(), 8u);
}

namespace {

// Regression: an unknown MSH-18 reached the journal as received, escapes and BEL included, a 1 MB
// value as a 1 MB line, and again with every message.
TEST_F(HL7OrderIntakeTest, AnUnknownCharacterSetIsNamedOnceEscapedAndCut) {
  const struct {
    std::string msh18;
    std::string named;
  } cases[] = {
      {"\x1B[31mRED\x07", "\\x1B[31mRED\\x07"},
      {std::string(1 << 20, 'Q'), std::string(NamedOnce::kTermUnits, 'Q')},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = folder_ + Format("charset%d.hl7", ++n);
    WriteFile(path, "MSH|^~\\&|HIS|H|RIS|R|20261215||ORM^O01|C" + std::to_string(n) + "|P|2.3.1||||||" +
                        c.msh18 + "\rPID|1||P" + std::to_string(n) + "||DOE^JOHN\rORC|NW|ACC-" +
                        std::to_string(n) + "\rOBR|1||ACC-" + std::to_string(n) +
                        "|SPS^CT HEAD||||||||||||||CT\r");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(ImportHL7File(path));
    ImportHL7File(path);  // the same message again
    const std::string journal = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(journal, "\n"), 1) << journal.substr(0, 300);
    EXPECT_NE(journal.find("unknown character set \"" + c.named + "\" in MSH-18"), std::string::npos)
        << journal.substr(0, 300);
    EXPECT_LT(journal.size(), 512u);
  }
}

}  // namespace
