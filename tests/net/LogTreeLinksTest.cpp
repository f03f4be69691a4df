// The log tree in a database folder another user may write, the programs running as root: that
// user's links and files in place of the log folders and of the next file names. Root followed them:
// it chmodded a folder of its own 0700 through a link at ".Log Files", made the dated folders and
// the raw messages in it, emptied a root file that a link at the next message's name pointed at and
// wrote the frame into it, and filled that user's own files at the next names with answers and
// orders for that user to read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/AssociationLog.h"
#include "net/LogWriteQueue.h"
#include "net/ServerRuntime.h"
#include "net/hl7/HL7MessageFile.h"
#include "platform/ServerState.h"
#include "platform/Text.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestAccount.h"

namespace {

std::string Content(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

struct stat StatusOf(const std::string& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status;
}

class LogTreeLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!other_.Made()) GTEST_SKIP() << TestAccount::WhyNotMade();
    // Root's own folder and file, which nothing of the log tree may reach.
    ASSERT_EQ(::mkdir(outside_.c_str(), 0755), 0);
    std::ofstream(outside_ + "/secret") << "root's own";
    ASSERT_EQ(::chmod((outside_ + "/secret").c_str(), 0640), 0);
    // The database folder, which the other user may write.
    ASSERT_EQ(::mkdir(data_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(data_.c_str(), other_.Uid(), other_.Gid()), 0);
    InitServer("RerazWorklistService", "1.0", "OWNAE", data_ + "/WorklistDB.db");
    now_ = std::time(nullptr);
    localtime_r(&now_, &today_);
  }
  void TearDown() override { InitServer("RerazWorklistService", "1.0", "OWNAE", ""); }

  // Puts the user's link at `path`, pointing at `target`.
  void PlantLink(const std::string& target, const std::string& path) const {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(::lchown(path.c_str(), other_.Uid(), other_.Gid()), 0);
  }
  // What root's folder holds and its modes are as they were.
  void ExpectOutsideUntouched() const {
    EXPECT_EQ(StatusOf(outside_).st_mode & 07777, 0755u);
    EXPECT_EQ(Content(outside_ + "/secret"), "root's own");
    EXPECT_EQ(StatusOf(outside_ + "/secret").st_mode & 07777, 0640u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(outside_)) ++entries;
    EXPECT_EQ(entries, 1u) << "nothing is made in root's folder";
  }
  std::string DayFolder() const {
    static const char* const months[] = {"01 - January",   "02 - February", "03 - March",    "04 - April",
                                         "05 - May",       "06 - June",     "07 - July",     "08 - August",
                                         "09 - September", "10 - October",  "11 - November", "12 - December"};
    return Format("%s/.Log Files/%04d/%s/%02d", data_.c_str(), today_.tm_year + 1900, months[today_.tm_mon],
                  today_.tm_mday);
  }
  const TestAccount other_{"rerazt63al"};
  const TemporaryFolder temporary_{"reraz-logtree"};
  const std::string outside_ = temporary_.Path() + "/outside";
  const std::string data_ = temporary_.Path() + "/data";
  std::time_t now_ = 0;
  std::tm today_{};
};

TEST_F(LogTreeLinks, ALinkAtTheLogFolderOrADatedFolderIsRefusedAndTheAssociationSaysSo) {
  for (const std::string& level : {std::string("/.Log Files"), std::string("/.Log Files/day")}) {
    SCOPED_TRACE(level);
    std::filesystem::remove_all(data_ + "/.Log Files");
    std::string linked = data_ + "/.Log Files";
    if (level != "/.Log Files") {
      // Every level made by the service, then the day's swapped for the user's link.
      ASSERT_FALSE(OpenDatedLogFolder(today_).path.empty());
      ASSERT_TRUE(std::filesystem::is_directory(DayFolder()));
      std::filesystem::remove(DayFolder());
      linked = DayFolder();
    }
    PlantLink(outside_, linked);

    const DatedLogFolder dated = OpenDatedLogFolder(today_);
    EXPECT_EQ(dated.folder, nullptr);
    EXPECT_EQ(dated.refusal, linked + " is a link, which is not followed");
    EXPECT_EQ(WriteHL7MessageFile("MSH|^~\\&|HIS\r"), "");

    // The association is served; what it said is kept in its record, which says why it has no file.
    AssociationLog log;
    log.SetFile(OpenDatedLogFolder(today_), "120000 - Service 0001H.txt");
    log.Append("# C-FIND answer: Doe^Jane\n");
    log.Finish("120000 - Service 0001H (Worklist-SCP) - Success.txt");
    EXPECT_EQ(log.Text(),
              "# C-FIND answer: Doe^Jane\n# The log of this association could not be written to a "
              "file: " +
                  linked + " is a link, which is not followed\r\n");
    ExpectOutsideUntouched();
  }
}

TEST_F(LogTreeLinks, AFolderOfAnotherUserInTheLogTreeIsRefused) {
  ASSERT_EQ(::mkdir((data_ + "/.Log Files").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((data_ + "/.Log Files").c_str(), 0777), 0);
  ASSERT_EQ(::chown((data_ + "/.Log Files").c_str(), other_.Uid(), other_.Gid()), 0);
  const DatedLogFolder dated = OpenDatedLogFolder(today_);
  EXPECT_EQ(dated.folder, nullptr);
  EXPECT_EQ(dated.refusal, data_ + "/.Log Files belongs to " + other_.Name() + ", not to root");
  EXPECT_FALSE(std::filesystem::exists(data_ + "/.Log Files/" + std::to_string(today_.tm_year + 1900)));
  EXPECT_EQ(StatusOf(data_ + "/.Log Files").st_mode & 07777, 0777u)
      << "another user's folder is left as it is";
}

TEST_F(LogTreeLinks, LinksAndFilesOfAnotherUserAtTheNextNamesAreNeverWrittenThrough) {
  ASSERT_FALSE(OpenDatedLogFolder(today_).path.empty());
  const std::string day = DayFolder() + "/";
  // The user's entries wherever the next message of the next seconds would go: a link to root's
  // file at the first name, and a file of the user's own at the second.
  const std::uint32_t next = [] {
    std::lock_guard<ServerMutex> lock(g_SequenceMutex);
    return g_SequenceCounter + 1;
  }();
  ASSERT_EQ(::chmod(DayFolder().c_str(), 0777), 0);  // as if its owner had let it be written
  for (std::time_t second = now_; second < now_ + 5; ++second) {
    std::tm at{};
    localtime_r(&second, &at);
    const std::string stem = Format("%02d%02d%02d - Message %04XH", at.tm_hour, at.tm_min, at.tm_sec, next);
    PlantLink(outside_ + "/secret", day + stem + ".txt");
    std::ofstream(day + stem + " (2).txt") << "the user's";
    ASSERT_EQ(::chown((day + stem + " (2).txt").c_str(), other_.Uid(), other_.Gid()), 0);
  }
  const std::string written = WriteHL7MessageFile("MSH|^~\\&|HIS|the frame\r");
  ASSERT_NE(written, "");
  EXPECT_NE(written.find(" (3).txt"), std::string::npos) << written;
  EXPECT_EQ(Content(written), "MSH|^~\\&|HIS|the frame\r");
  EXPECT_EQ(StatusOf(written).st_uid, 0u);
  EXPECT_EQ(StatusOf(written).st_mode & 07777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(DayFolder()))
    if (entry.path().string().find(" (2).txt") != std::string::npos) {
      EXPECT_EQ(Content(entry.path()), "the user's");
    }

  // The same for an association's text file, at its first name and at its final one.
  PlantLink(outside_ + "/secret", day + "120000 - Service 0009H.txt");
  PlantLink(outside_ + "/secret", day + "120000 - Service 0009H (Worklist-SCP) - Success.txt");
  {
    AssociationLog log;
    log.SetFile(OpenDatedLogFolder(today_), "120000 - Service 0009H.txt");
    log.Append("# C-FIND answer: Doe^Jane\n");
    log.Finish("120000 - Service 0009H (Worklist-SCP) - Success.txt");
    EXPECT_EQ(log.Text(), "# C-FIND answer: Doe^Jane\n");
  }
  ASSERT_TRUE(LogWriteQueue::WaitUntilWritten(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
  EXPECT_EQ(Content(day + "120000 - Service 0009H (2).txt"), "# C-FIND answer: Doe^Jane\r\n");
  EXPECT_EQ(StatusOf(day + "120000 - Service 0009H (2).txt").st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISLNK(StatusOf(day + "120000 - Service 0009H (Worklist-SCP) - Success.txt").st_mode));
  ExpectOutsideUntouched();
}

}  // namespace
