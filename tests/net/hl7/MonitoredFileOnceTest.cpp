// A monitored-folder file is applied once: its orders are stored with its record, a file found while
// its record is there is not applied again, the folder is synced once a pass after its renames, and
// a record goes only once its file is gone and the folder synced. The pass here runs in the test's
// process, as the manager's timer runs it; tests/service/MonitoredFileKillTest.cpp kills the
// service between the commit and the rename.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/JournalQuote.h"
#include "tests/support/HL7IntakeFixture.h"
#include "worklist/TakenOrderFiles.h"

namespace {

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += Format("%02x", digest[i]);
  return hex;
}

class MonitoredFileOnceTest : public MonitoredFolderFixture {
 public:
  // The names of the records of the inbox, in name order.
  std::vector<std::string> RecordNames() const {
    std::vector<std::string> names;
    for (const TakenOrderFile& file : Records()) names.push_back(file.name);
    std::sort(names.begin(), names.end());
    return names;
  }

 protected:
  void TearDown() override {
    g_AfterMonitoredFileCommit = nullptr;
    MonitoredFolderFixture::TearDown();
  }

  // The record a pass writes of the file in the inbox as it is now.
  TakenOrderFile RecordOf(const std::string& name) const {
    struct stat status {};
    ::stat((inbox_ + name).c_str(), &status);
    return {inbox_, name, status.st_size,
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
            Sha256Hex(ReadFile(inbox_ + name))};
  }
  // Writes the record as the transaction that stored the file's orders did.
  void Record(const TakenOrderFile& file) const {
    WorklistDatabase database;
    ASSERT_TRUE(database.Open(databasePath_));
    bool recorded = false;
    ASSERT_TRUE(database.InOneTransaction([&] { recorded = TakenOrderFiles::Record(database, file); }));
    ASSERT_TRUE(recorded);
  }
  std::vector<TakenOrderFile> Records() const {
    WorklistDatabase database;
    if (!database.Open(databasePath_)) return {};
    return TakenOrderFiles::Of(database, inbox_).value_or(std::vector<TakenOrderFile>{});
  }
  // A file is taken by the pass after the one that first saw it; what the passes wrote to the journal.
  std::string Passes(bool erase = false, int passes = 2) const {
    ::testing::internal::CaptureStderr();
    for (int pass = 0; pass < passes; ++pass) ScanMonitoringFolder(inbox_, erase);
    return ::testing::internal::GetCapturedStderr();
  }
};

// Set while a test's pass runs: what the records were at each commit, before the file's rename.
MonitoredFileOnceTest* g_test = nullptr;
std::vector<std::vector<std::string>> g_recordsAtCommit;

void NoteRecordsAtCommit(const std::string& name) {
  std::vector<std::string> names = g_test->RecordNames();
  names.insert(names.begin(), name);
  g_recordsAtCommit.push_back(names);
}

}  // namespace

TEST_F(MonitoredFileOnceTest, OrdersAreStoredWithTheirRecordAndTheFolderIsSyncedOnceAPass) {
  Drop("A.hl7", OrderBytes(Order(1)));
  Drop("B.hl7", OrderBytes(Order(2), "SC"));  // no row to update: refused
  Drop("C.hl7", OrderBytes(Order(3)));
  Drop("D.txt", OrderBytes(Order(1)));  // A's order again: found applied, and recorded all the same
  g_test = this;
  g_recordsAtCommit.clear();
  g_AfterMonitoredFileCommit = NoteRecordsAtCommit;

  const std::uint64_t before = MonitoredFolderSyncs();
  ScanMonitoringFolder(inbox_, false);
  EXPECT_EQ(MonitoredFolderSyncs(), before) << "a pass that renames nothing syncs nothing";
  ScanMonitoringFolder(inbox_, false);
  EXPECT_EQ(MonitoredFolderSyncs(), before + 1) << "one sync for the pass's three renames and its .ERR";

  // At each commit the records were those of the files committed in this pass, the refused one never.
  EXPECT_EQ(g_recordsAtCommit,
            (std::vector<std::vector<std::string>>{
                {"D.txt", "D.txt"}, {"A.hl7", "A.hl7", "D.txt"}, {"C.hl7", "A.hl7", "C.hl7", "D.txt"}}));
  EXPECT_EQ(Inbox(), (std::vector<std::string>{"A.hl7.DON", "B.hl7.ERR", "C.hl7.DON", "D.txt.DON"}));
  EXPECT_TRUE(Records().empty()) << "dropped once the renames were synced";
  EXPECT_EQ(Rows().size(), 2u);

  Drop("E.hl7", OrderBytes(Order(4)));
  Passes(true);
  EXPECT_EQ(MonitoredFolderSyncs(), before + 2) << "an erasure is synced as a rename is";
  EXPECT_EQ(Inbox(), (std::vector<std::string>{"A.hl7.DON", "B.hl7.ERR", "C.hl7.DON", "D.txt.DON"}));
  EXPECT_TRUE(Records().empty());

  Passes();
  EXPECT_EQ(MonitoredFolderSyncs(), before + 2) << "nothing taken, no record: no sync";
}

// Regression: the pass stored a file's order and was killed before its rename; a CA or an XO for the
// order was acknowledged over MLLP, and the next pass took the file again: the cancelled procedure
// was back on the worklist, the update replaced by the older one. Nothing was logged.
TEST_F(MonitoredFileOnceTest, AFileFoundWhileItsRecordIsThereIsNotAppliedAgain) {
  struct Case {
    const char* what;
    const char* fileControl;
    bool erase;
    const char* end;  // the file's end, in the inbox and in the journal
  };
  const Case cases[] = {
      {"NW, then a CA", "NW", false, "renamed .DON"},
      {"SC, then an XO", "SC", false, "renamed .DON"},
      {"CA, then a new NW", "CA", true, "erased"},
  };
  int n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    WorklistItem item = Order(n);
    const std::string name = Format("ORDER%d.hl7", n);
    // What the killed pass left: the file's order stored with its record, then a newer order stored.
    WorklistItem newer = item;
    newer.PATIENT_NAME = "DUR^NEWER";
    if (std::string(c.fileControl) == "NW") {
      ASSERT_TRUE(InsertWorklistRecord(item));
      ASSERT_TRUE(DeleteWorklistRecord(item));
    } else if (std::string(c.fileControl) == "SC") {
      ASSERT_TRUE(InsertWorklistRecord(item));
      ASSERT_TRUE(UpdateWorklistRecord(newer));
    } else {
      ASSERT_TRUE(InsertWorklistRecord(newer));
    }
    WorklistItem fileItem = item;
    fileItem.PATIENT_NAME = "DUR^FILE";
    Drop(name, OrderBytes(fileItem, c.fileControl));
    Record(RecordOf(name));

    const std::uint64_t syncs = MonitoredFolderSyncs();
    const std::string journal = Passes(c.erase);

    const auto rows = Rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const WorklistItem& r) {
      return r.ACCESSION_NUMBER == item.ACCESSION_NUMBER;
    });
    if (std::string(c.fileControl) == "NW") {
      EXPECT_EQ(row, rows.end()) << "the cancel stands";
    } else {
      ASSERT_NE(row, rows.end()) << "the newer order stands";
      EXPECT_EQ(row->PATIENT_NAME, "DUR^NEWER");
    }
    const std::vector<std::string> inbox = Inbox();
    EXPECT_EQ(std::count(inbox.begin(), inbox.end(), name), 0);
    EXPECT_EQ(std::count(inbox.begin(), inbox.end(), name + ".DON"), c.erase ? 0 : 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1) << journal;
    EXPECT_NE(journal.find(
                  JournalQuote(inbox_ + name) +
                  " in the monitored folder was taken before, its orders stored then: not applied again, " +
                  c.end + "\n"),
              std::string::npos)
        << journal;
    EXPECT_EQ(MonitoredFolderSyncs(), syncs + 1);
    EXPECT_TRUE(Records().empty());
  }
}

TEST_F(MonitoredFileOnceTest, ARecordGoesOnceItsFileIsGoneUnderItsNameAndTheFolderSynced) {
  // Left by a process that ended after the renames, before the sync.
  Drop("GONE.hl7", OrderBytes(Order(1)));
  const TakenOrderFile gone = RecordOf("GONE.hl7");
  std::filesystem::rename(inbox_ + "GONE.hl7", inbox_ + "GONE.hl7.DON");
  // Another file has the name now: that record's file is gone too.
  Drop("REPLACED.hl7", OrderBytes(Order(2)));
  TakenOrderFile replaced = RecordOf("REPLACED.hl7");
  replaced.size += 1;
  // Its file is there still, taken by the next pass.
  Drop("STAYS.hl7", OrderBytes(Order(3)));
  for (const TakenOrderFile& file : {gone, replaced, RecordOf("STAYS.hl7")}) Record(file);

  const std::uint64_t syncs = MonitoredFolderSyncs();
  ScanMonitoringFolder(inbox_, false);  // a new process's first pass: the records are looked at
  EXPECT_EQ(MonitoredFolderSyncs(), syncs + 1) << "synced before the records were dropped";
  EXPECT_EQ(RecordNames(), std::vector<std::string>{"STAYS.hl7"});

  ScanMonitoringFolder(inbox_, false);
  EXPECT_EQ(Inbox(), (std::vector<std::string>{"GONE.hl7.DON", "REPLACED.hl7.DON", "STAYS.hl7.DON"}));
  EXPECT_TRUE(Records().empty());
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u) << "REPLACED.hl7 was not the file of the record: applied";
  EXPECT_EQ(rows[0].ACCESSION_NUMBER, Order(2).ACCESSION_NUMBER);
}

TEST_F(MonitoredFileOnceTest, AFileDroppedAgainOnPurposeIsApplied) {
  const std::string order = OrderBytes(Order(1));
  Drop("ORDER.hl7", order);
  Passes();
  ASSERT_EQ(Rows().size(), 1u);
  WorklistItem item = Order(1);
  ASSERT_TRUE(DeleteWorklistRecord(item));

  // The site removes the .DON and drops the very same file, its time stamp kept (cp -p).
  struct stat status {};
  ::stat((inbox_ + "ORDER.hl7.DON").c_str(), &status);
  std::filesystem::remove(inbox_ + "ORDER.hl7.DON");
  Drop("ORDER.hl7", order);
  const timespec times[2] = {status.st_atim, status.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (inbox_ + "ORDER.hl7").c_str(), times, 0), 0);
  Passes();

  EXPECT_EQ(Rows().size(), 1u) << "applied again, as it was sent again";
  EXPECT_EQ(Inbox(), std::vector<std::string>{"ORDER.hl7.DON"});
}

// The record's table is never made in a file that is no worklist database: an empty file, or
// another program's database, at the database path.
TEST_F(MonitoredFileOnceTest, NoRecordIsWrittenIntoAFileWithoutAWorklist) {
  const auto tables = [](const std::string& path) {
    std::vector<std::string> names;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master ORDER BY name", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return names;
  };
  const std::string other = folder_ + "other.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE NOTES (TEXT TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const std::string empty = folder_ + "empty.db";
  WriteFile(empty, "");
  for (const std::string& path : {empty, other}) {
    SCOPED_TRACE(path);
    const std::vector<std::string> before = tables(path);
    auto strings = g_ServerStrings.GetAll();
    strings[kServerDatabasePath] = path;
    g_ServerStrings.SetAll(strings);
    Drop("ORDER.hl7", OrderBytes(Order(1)));
    Drop("AGAIN.hl7", OrderBytes(Order(1)));
    Passes();
    EXPECT_EQ(Inbox(), (std::vector<std::string>{"AGAIN.hl7.ERR", "ORDER.hl7.ERR"}));
    EXPECT_EQ(tables(path), before);
    std::filesystem::remove(inbox_ + "ORDER.hl7.ERR");
    std::filesystem::remove(inbox_ + "AGAIN.hl7.ERR");
  }
}
