#include "worklist/StoreFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/ServerState.h"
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

}  // namespace
