// What a search of a worklist database that SQLite cannot read says, to the modality and to the
// journal: SQLite's reason within the 64 characters of an Error Comment, one journal line a spell of
// faults, and the rows found before a fault handed on before it.
#include "worklist/WorklistFileFault.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/ServerState.h"
#include "platform/Text.h"
#include "tests/support/DamagedWorklists.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/KeptWorklistConnections.h"
#include "worklist/WorklistMatching.h"

namespace {

TEST(WorklistFileFault, NamesTheReasonWithinAnErrorComment) {
  struct Case {
    const char* what;
    WorklistFileFault fault;
    std::string comment;
    std::string journal;
  };
  const Case cases[] = {
      {"not a database", WorklistFileFault::Of({SQLITE_NOTADB, "file is not a database"}),
       "worklist database cannot be read: file is not a database", "cannot be used: file is not a database"},
      {"malformed, in fewer words than SQLite's",
       WorklistFileFault::Of({SQLITE_CORRUPT, "database disk image is malformed"}),
       "worklist database cannot be read: disk image is malformed",
       "cannot be used: database disk image is malformed"},
      {"read-only", WorklistFileFault::Of({SQLITE_READONLY, "attempt to write a readonly database"}),
       "worklist database cannot be read: database is read-only",
       "cannot be used: attempt to write a readonly database"},
      {"no table", WorklistFileFault::Of({SQLITE_ERROR, "no such table: main.WORKLIST"}),
       "worklist database cannot be read: no WORKLIST table", "has no WORKLIST table"},
      {"a column", WorklistFileFault::Of({SQLITE_ERROR, "no such column: STUDY_DESCRIPTION"}),
       "worklist database cannot be read: no column STUDY_DESCRIPTION", "lacks the column STUDY_DESCRIPTION"},
      {"a column whose name does not fit",
       WorklistFileFault::Of({SQLITE_ERROR, "no such column: SCHEDULED_PROCEDURE_STEP_DESCRIPTION"}),
       "worklist database cannot be read: a column is missing",
       "lacks the column SCHEDULED_PROCEDURE_STEP_DESCRIPTION"},
      {"a long reason, cut where a word ends",
       WorklistFileFault::Of({SQLITE_IOERR, "disk I/O error while reading\nthe page of another program"}),
       "worklist database cannot be read: disk I/O error while reading",
       "cannot be used: disk I/O error while reading\\x0Athe page of another program"},
      {"no file", WorklistFileFault::Unopened("No such file or directory"),
       "worklist database cannot be read: No such file or directory",
       "cannot be used: No such file or directory"},
      {"no descriptor left in the process",
       WorklistFileFault::Of({SQLITE_CANTOPEN, "unable to open database file", EMFILE}),
       "the service is out of descriptors",
       "cannot be searched: the service is out of descriptors (Too many open files)"},
      {"none left in the system", WorklistFileFault::Unopened("unable to open database file", ENFILE),
       "the service is out of descriptors",
       "cannot be searched: the service is out of descriptors (Too many open files in system)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.fault.ErrorComment(), c.comment);
    EXPECT_LE(c.fault.ErrorComment().size(), 64u);
    EXPECT_EQ(c.fault.JournalLine("/srv/WorklistDB.db"),
              "the worklist database /srv/WorklistDB.db " + c.journal);
  }
  EXPECT_FALSE(WorklistFileFault::Of({}));
}

class WorklistSearchFault : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(damaged::MakeSoundWorklist(sound_, 403));
    InitServer("RerazWorklistService", "1.0", "RERAZ", path_);
    NoteWorklistServed();
  }
  void TearDown() override { KeptWorklistConnections::CloseAll(); }

  // The patient ids handed on, and the fault.
  WorklistFileFault Search(std::vector<std::string>& ids) {
    MCNetFieldArray request;
    MCNetField patientId;
    patientId.SetValue(0x0010, 0x0020, 0, nullptr);
    request.SetField(&patientId);
    std::atomic<int> socket{5};
    return FindWorklistMatches(
        true, "ANY", request,
        [&](MCNetFieldArray& response) {
          const MCNetField* id = response.FindField(0x0010, 0x0020);
          ids.push_back(id != nullptr ? Trim(id->GetValueText()) : "");
          return true;
        },
        &socket);
  }

  // What the search wrote to the journal.
  std::string JournalOfSearch(WorklistFileFault* fault = nullptr) {
    std::vector<std::string> ids;
    ::testing::internal::CaptureStderr();
    const WorklistFileFault found = Search(ids);
    if (fault != nullptr) *fault = found;
    return ::testing::internal::GetCapturedStderr();
  }

  ScopedSetting<ServerStrings> serverStrings_{g_ServerStrings};
  const TemporaryFolder folder_{"reraz-search-fault"};
  const std::string sound_ = folder_.File("sound.db");
  const std::string path_ = folder_.File("WorklistDB.db");
};

// Regression: a step that failed ended the rows read so far as if they were all, and the final
// response was a success.
TEST_F(WorklistSearchFault, RowsBeforeAFaultAreHandedOnAndTheFaultIsSaid) {
  ASSERT_TRUE(damaged::ZeroedPageInTheTable(path_, sound_, folder_.Path()));
  std::vector<std::string> ids;
  const WorklistFileFault fault = Search(ids);
  EXPECT_EQ(fault.reason, "database disk image is malformed");
  EXPECT_GT(ids.size(), 300u);
  EXPECT_LT(ids.size(), 403u);
  EXPECT_EQ(ids.front(), "P0001");

  // The sound bytes copied over the same file: the connection that met the fault is not the one that
  // searches next, with what it held of the damaged file.
  damaged::WriteBytes(path_, damaged::Bytes(sound_));
  ids.clear();
  EXPECT_FALSE(Search(ids));
  EXPECT_EQ(ids.size(), 403u);
}

TEST_F(WorklistSearchFault, TheJournalSaysAFaultOnceASpell) {
  damaged::WriteBytes(path_, damaged::RandomBytes(8192));
  const std::string line =
      "RerazWorklistService: the worklist database " + path_ + " cannot be used: file is not a database\n";
  WorklistFileFault fault;
  EXPECT_EQ(JournalOfSearch(&fault), line);
  EXPECT_EQ(fault.ErrorComment(), "worklist database cannot be read: file is not a database");
  EXPECT_EQ(JournalOfSearch(), "");
  // Another fault is said when it comes.
  ASSERT_TRUE(damaged::AnotherProgramsDatabase(path_ + ".other", sound_, folder_.Path()));
  std::filesystem::rename(path_ + ".other", path_);
  EXPECT_EQ(JournalOfSearch(),
            "RerazWorklistService: the worklist database " + path_ + " has no WORKLIST table\n");
  EXPECT_EQ(JournalOfSearch(), "");
  // After a search served, the same fault again begins a spell of its own.
  std::filesystem::copy_file(sound_, path_ + ".sound");
  std::filesystem::rename(path_ + ".sound", path_);
  EXPECT_EQ(JournalOfSearch(&fault), "");
  EXPECT_FALSE(fault);
  std::filesystem::remove(path_);
  EXPECT_EQ(JournalOfSearch(&fault), "RerazWorklistService: the worklist database " + path_ +
                                         " cannot be used: No such file or directory\n");
  EXPECT_EQ(fault.ErrorComment(), "worklist database cannot be read: No such file or directory");
}

// Regression: a search that found no descriptor to open the file with, or its write-ahead log or
// shared memory, was answered "worklist database cannot be read" on a sound file. However many
// descriptors were left, the fault says the process is out of them, and the next search once
// they are back is served.
TEST_F(WorklistSearchFault, NoDescriptorLeftIsSaidAsSuch) {
  std::filesystem::copy_file(sound_, path_);
  // Served first, as a service is before it runs out (and the sanitizers, which need descriptors of
  // their own to check a type the first time, have seen the search's).
  std::vector<std::string> served;
  EXPECT_FALSE(Search(served));
  EXPECT_EQ(served.size(), 403u);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  for (const int free : {0, 1, 2}) {
    SCOPED_TRACE(free);
    KeptWorklistConnections::CloseAll();
    // The process's descriptors taken up to a low limit, but `free` of them.
    std::vector<int> taken;
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int descriptor; (descriptor = ::dup(0)) >= 0;) taken.push_back(descriptor);
    for (int i = 0; i < free && !taken.empty(); ++i) {
      ::close(taken.back());
      taken.pop_back();
    }
    std::vector<std::string> ids;
    const WorklistFileFault fault = Search(ids);
    for (const int descriptor : taken) ::close(descriptor);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(fault.OutOfDescriptors()) << fault.code << " " << fault.reason << " " << fault.systemErrno;
    EXPECT_EQ(fault.ErrorComment(), "the service is out of descriptors");
    ids.clear();
    EXPECT_FALSE(Search(ids));
    EXPECT_EQ(ids.size(), 403u);
  }
}

}  // namespace
