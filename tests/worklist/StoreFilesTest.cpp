#include "worklist/StoreFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/ServerState.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/ProcessLocks.h"
#include "tests/support/TemporaryDatabase.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/ServiceLog.h"
#include "worklist/SqliteStatement.h"

namespace {

class StoreFilesTest : public TemporaryDatabase {
 protected:
  void SetUp() override {
    TemporaryDatabase::SetUp();
    ASSERT_TRUE(PrepareWorklistDatabase(path));  // write-ahead-log mode: -wal and -shm once read
    ASSERT_TRUE(MakePrivateFolder(LogFolder()));
    ASSERT_TRUE(CreateServiceLogDatabaseFile(ServiceLogPath()));
  }
  // What the file is, looked at without opening it (a read here would drop the locks too).
  static std::string Sight(const std::string& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return "missing";
    return std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec);
  }
};

// A path a person or a setting gives (an export, a saved log, a message or mapping file) reaches none
// of SQLite's files, by its name, a link or a second name; the connection open meanwhile keeps its
// locks and the files their bytes. Any other file is read, written and made as before.
TEST_F(StoreFilesTest, NoNameReachesTheStoresFilesAndOtherFilesOpenAsBefore) {
  const SqliteConnection held(path);
  ASSERT_EQ(SqliteStatement(held, "SELECT COUNT(*) FROM WORKLIST").Step(), SQLITE_ROW);
  ASSERT_EQ(DatabaseLockHolder(path), ::getpid());
  ASSERT_EQ(IndexLockHolder(path), ::getpid());
  ASSERT_EQ(::symlink(path.c_str(), (folder + "/export.txt").c_str()), 0);
  ASSERT_EQ(::link(path.c_str(), (folder + "/orders.hl7").c_str()), 0);
  const std::string database = Sight(path);
  const std::string serviceLog = Sight(ServiceLogPath());

  for (const std::string& named :
       {path, path + "-wal", path + "-shm", path + "-journal", ServiceLogPath(),
        ServiceLogPath() + "-journal", folder + "/export.txt", folder + "/orders.hl7",
        folder + "/../" + std::filesystem::path(folder).filename().string() + "/WorklistDB.db"}) {
    SCOPED_TRACE(named);
    EXPECT_TRUE(IsStoreFile(named));
    errno = 0;
    EXPECT_FALSE(OpenUnlessStoreFile(named, O_WRONLY | O_CREAT | O_TRUNC).IsOpen());
    EXPECT_EQ(errno, EPERM);
    EXPECT_FALSE(OpenUnlessStoreFile(named, O_RDONLY).IsOpen());
    std::string bytes;
    EXPECT_EQ(ReadUnlessStoreFile(named, bytes), FileReadResult::CannotOpen);
  }
  EXPECT_EQ(DatabaseLockHolder(path), ::getpid());
  EXPECT_EQ(IndexLockHolder(path), ::getpid());
  EXPECT_EQ(Sight(path), database);
  EXPECT_EQ(Sight(ServiceLogPath()), serviceLog);
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));

  const std::string other = folder + "/order.hl7";
  EXPECT_FALSE(IsStoreFile(other));
  {
    const FileDescriptor made = OpenUnlessStoreFile(other, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_TRUE(made.IsOpen());
    EXPECT_TRUE(WriteAllBytes(made.Get(), "MSH|^~\\&|old"));
  }
  {
    const FileDescriptor emptied = OpenUnlessStoreFile(other, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(emptied.IsOpen());
    EXPECT_TRUE(WriteAllBytes(emptied.Get(), "MSH|^~\\&|"));
  }
  std::string bytes;
  EXPECT_EQ(ReadUnlessStoreFile(other, bytes), FileReadResult::Read);
  EXPECT_EQ(bytes, "MSH|^~\\&|");
  EXPECT_EQ(ReadUnlessStoreFile(folder + "/missing.hl7", bytes), FileReadResult::CannotOpen);
  EXPECT_FALSE(OpenUnlessStoreFile(folder + "/missing.hl7", O_RDONLY).IsOpen());
  EXPECT_FALSE(std::filesystem::exists(folder + "/missing.hl7"));
  // A FIFO is not a file to read, and nothing waits for its writer.
  ASSERT_EQ(::mkfifo((folder + "/pipe.hl7").c_str(), 0600), 0);
  EXPECT_EQ(ReadUnlessStoreFile(folder + "/pipe.hl7", bytes), FileReadResult::CannotOpen);
}

// The buffer was as large as the limit, whatever the file held: 64 MiB zero-filled for an AE-titles
// file of a few hundred bytes, at every start and every load of the manager's.
TEST_F(StoreFilesTest, ASiteFileIsReadInABufferOfItsOwnSizeUpToItsLimit) {
  const std::size_t limit = std::size_t{64} << 20;
  const std::string small = folder + "/AETitles.cfg";
  std::ofstream(small, std::ios::binary) << std::string(400, 'a');
  std::string bytes;
  std::string reason;
  const long grown =
      PeakMemoryGrowthKiB([&] { EXPECT_EQ(ReadSiteFile(small, limit, bytes, reason), SiteFileRead::Read); });
  EXPECT_EQ(bytes, std::string(400, 'a'));
  EXPECT_LE(bytes.capacity(), 4096u);
  ASSERT_GE(grown, 0) << "the peak cannot be measured here";
  EXPECT_LT(grown, 4 * 1024) << "KiB above what the process held before the read";

  // Past the limit nothing more is read; a file whose size says nothing (0, as /proc's) is read on
  // to its end.
  const std::string large = folder + "/large.cfg";
  std::ofstream(large, std::ios::binary) << std::string(10000, 'b');
  EXPECT_EQ(ReadSiteFile(large, 100, bytes, reason), SiteFileRead::Read);
  EXPECT_EQ(bytes, std::string(100, 'b'));
  EXPECT_EQ(ReadSiteFile(large, 10000, bytes, reason), SiteFileRead::Read);
  EXPECT_EQ(bytes.size(), 10000u);
  ASSERT_EQ(std::filesystem::file_size("/proc/self/status"), 0u);
  EXPECT_EQ(ReadSiteFile("/proc/self/status", std::size_t{1} << 20, bytes, reason), SiteFileRead::Read);
  EXPECT_NE(bytes.find("\nVmRSS:"), std::string::npos);
  EXPECT_EQ(bytes.back(), '\n') << "read to its end";

  // A path through a file holds nothing, as one through a folder without the name.
  EXPECT_EQ(ReadSiteFile(small + "/inside", limit, bytes, reason), SiteFileRead::Missing);
  EXPECT_TRUE(SiteFileIsMissing(small + "/inside"));
}

}  // namespace
