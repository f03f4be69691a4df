#include "platform/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/ProcessLocks.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestAccount.h"

namespace {

class FilesTest : public ::testing::Test {
 protected:
  static std::string Content(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  static unsigned ModeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
  }

  const TemporaryFolder folder{"reraz-files"};
  const std::string folder_ = folder.Path();
};

TEST_F(FilesTest, WorkingFolderEndsWithOneSlash) {
  char current[4096];
  ASSERT_NE(getcwd(current, sizeof current), nullptr);
  EXPECT_EQ(GetWorkingFolder(), std::string(current) + "/");
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(GetWorkingFolder(), "/");
  ASSERT_EQ(chdir(current), 0);
}

TEST_F(FilesTest, FileExistsForFilesAndFoldersOnly) {
  const std::string file = folder_ + "/a.txt";
  ASSERT_TRUE(WriteBufferToFile(file, "x", 1));
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(FileExists(folder_));
  EXPECT_FALSE(FileExists(folder_ + "/missing.txt"));
  EXPECT_FALSE(FileExists(""));
}

TEST(GetFileNamePart, TextAfterTheLastSlash) {
  const std::pair<std::string, std::string> cases[] = {
      {"Worklist.hfm", "Worklist.hfm"},
      {"/var/lib/reraz/Order 1.hl7", "Order 1.hl7"},
      {"/var/lib/reraz/", "/var/lib/reraz/"},
      {"C:\\Orders\\a.hl7", "C:\\Orders\\a.hl7"},
      {"", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(GetFileNamePart(path), name) << path;
}

TEST_F(FilesTest, WriteCreatesOrReplacesAndLeavesTheFileWritable) {
  const std::string path = folder_ + "/message.hl7";
  EXPECT_TRUE(WriteBufferToFile(path, "", 0));
  EXPECT_EQ(Content(path), "");
  ASSERT_TRUE(WriteBufferToFile(path, "MSH|^~\\&|first", 15));
  ASSERT_TRUE(WriteBufferToFile(path, "MSH|x\0y", 7));
  EXPECT_EQ(Content(path), std::string("MSH|x\0y", 7));

  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_TRUE(status.st_mode & S_IWUSR);
  EXPECT_TRUE(status.st_mode & S_IRUSR);  // writable, never write-only
}

// Patient data was left to the umask: raw messages, association logs and their folders came out
// 0644 and 0755 under systemd's 022. They are their owner's alone under any umask, and a file or a
// folder of an earlier run is closed as it is used again.
TEST_F(FilesTest, PrivateFilesAndFoldersAreTheOwnersAloneWhateverTheUmask) {
  const auto modeOf = [](const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 07777u;
  };
  for (const mode_t umaskValue : {mode_t{0}, mode_t{022}}) {
    const mode_t before = ::umask(umaskValue);
    const std::string root = folder_ + "/umask" + std::to_string(umaskValue);
    EXPECT_TRUE(MakePrivateFolders(root + "/a/b/"));
    for (const char* level : {"", "/a", "/a/b"}) EXPECT_EQ(modeOf(root + level), 0700u) << level;
    EXPECT_TRUE(MakePrivateFolder(root + "/a/b/c"));
    EXPECT_EQ(modeOf(root + "/a/b/c"), 0700u);
    EXPECT_TRUE(WritePrivateFile(root + "/a/message.txt", "MSH|"));
    EXPECT_EQ(modeOf(root + "/a/message.txt"), 0600u);
    EXPECT_EQ(Content(root + "/a/message.txt"), "MSH|");

    // An earlier run's: the folder and a replaced file lose what the group and others had.
    ASSERT_EQ(::chmod((root + "/a/b/c").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root + "/a/message.txt").c_str(), 0664), 0);
    EXPECT_TRUE(MakePrivateFolder(root + "/a/b/c/"));
    EXPECT_EQ(modeOf(root + "/a/b/c"), 0700u);
    EXPECT_TRUE(WritePrivateFile(root + "/a/message.txt", "MSH|2"));
    EXPECT_EQ(modeOf(root + "/a/message.txt"), 0600u);
    // A folder that is there is a site's: many levels are only made, never changed.
    EXPECT_TRUE(MakePrivateFolders(root + "/a/b/c"));
    ASSERT_EQ(::chmod((root + "/a").c_str(), 0755), 0);
    EXPECT_TRUE(MakePrivateFolders(root + "/a/"));
    EXPECT_EQ(modeOf(root + "/a"), 0755u);
    ::umask(before);
  }
  EXPECT_FALSE(MakePrivateFolder(folder_ + "/missing/level"));
  EXPECT_FALSE(MakePrivateFolders(""));
  std::ofstream(folder_ + "/file") << "x";
  EXPECT_FALSE(MakePrivateFolders(folder_ + "/file/below"));
}

// As root in a folder another user may write, that user's link at a folder's name had the folder it
// pointed at chmodded, and a link or a file of that user's at a file's name was written through.
TEST_F(FilesTest, ALinkOrAnotherUsersEntryIsRefusedAndNeverWrittenThrough) {
  const TestAccount other("rerazt63af");
  if (!other.Made()) GTEST_SKIP() << TestAccount::WhyNotMade();
  const std::string outside = folder_ + "/outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  std::ofstream(outside + "/secret") << "root's own";
  ASSERT_EQ(::chmod((outside + "/secret").c_str(), 0640), 0);
  const std::string shared = folder_ + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  const auto plant = [&](const std::string& name, bool link) {
    const std::string path = shared + "/" + name;
    if (link) {
      ASSERT_EQ(
          ::symlink(name.find('.') == std::string::npos ? outside.c_str() : (outside + "/secret").c_str(),
                    path.c_str()),
          0);
    } else if (name.find('.') == std::string::npos) {
      ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
    } else {
      std::ofstream(path) << "the user's";
    }
    ASSERT_EQ(::lchown(path.c_str(), other.Uid(), other.Gid()), 0);
  };
  plant("logs", true);
  plant("theirs", false);
  plant("next.txt", true);
  plant("next (2).txt", false);
  const FileDescriptor folder(::open(shared.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(folder.IsOpen());

  std::string refusal;
  EXPECT_FALSE(OpenPrivateFolderAt(folder.Get(), "logs", shared + "/logs", refusal).IsOpen());
  EXPECT_EQ(refusal, shared + "/logs is a link, which is not followed");
  EXPECT_FALSE(OpenPrivateFolderAt(folder.Get(), "theirs", shared + "/theirs", refusal).IsOpen());
  EXPECT_EQ(refusal, shared + "/theirs belongs to " + other.Name() + ", not to root");
  EXPECT_FALSE(OpenPrivateFolderAt(folder.Get(), "next (2).txt", shared + "/next (2).txt", refusal).IsOpen());
  EXPECT_EQ(refusal, shared + "/next (2).txt is no folder");
  EXPECT_FALSE(MakePrivateFolder(shared + "/logs/", &refusal));
  EXPECT_EQ(refusal, shared + "/logs is a link, which is not followed");
  EXPECT_TRUE(OpenPrivateFolderAt(folder.Get(), "ours", shared + "/ours", refusal).IsOpen());

  std::string name = "next.txt";
  refusal.clear();
  const FileDescriptor file = CreateNewFileAt(folder.Get(), shared + "/", name, refusal);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(name, "next (3).txt");
  EXPECT_EQ(refusal, shared + "/next.txt is a link, which is not followed");
  EXPECT_TRUE(WriteAllBytes(file.Get(), "MSH|"));
  EXPECT_EQ(Content(shared + "/next (3).txt"), "MSH|");
  EXPECT_EQ(Content(shared + "/next (2).txt"), "the user's");
  EXPECT_EQ(Content(outside + "/secret"), "root's own");
  struct stat status {};
  ASSERT_EQ(::stat((outside + "/secret").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat(outside.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);

  // A file of our own at the name is an earlier run's: passed by, not named.
  name = "next (3).txt";
  refusal.clear();
  EXPECT_TRUE(CreateNewFileAt(folder.Get(), shared + "/", name, refusal).IsOpen());
  EXPECT_EQ(name, "next (3) (2).txt");
  EXPECT_EQ(refusal, "");
}

// Regression: a file was closed to others through a descriptor opened for reading, whose close
// dropped every POSIX lock the process held on the file (SQLite's, of a connection open meanwhile).
// A FIFO at the name must not hold the call, a link is not followed, another kind is left alone.
TEST_F(FilesTest, CloseOwnFileAtKeepsTheProcesssLocksAndFollowsNoLink) {
  const FileDescriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(folder.IsOpen());
  const std::string locked = folder_ + "/locked.db";
  std::ofstream(locked) << "rows";
  ASSERT_EQ(::chmod(locked.c_str(), 0644), 0);
  const FileDescriptor holder(::open(locked.c_str(), O_RDWR));
  struct flock range {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 128;
  range.l_len = 1;
  ASSERT_EQ(::fcntl(holder.Get(), F_SETLK, &range), 0);
  ASSERT_EQ(PosixLockHolder(locked, 128, 1), ::getpid());
  CloseOwnFileAt(folder.Get(), "locked.db");
  EXPECT_EQ(PosixLockHolder(locked, 128, 1), ::getpid());
  EXPECT_EQ(ModeOf(locked), 0600u);

  const std::string target = folder_ + "/target";
  std::ofstream(target) << "elsewhere";
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(target.c_str(), (folder_ + "/linked.db-wal").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder_ + "/planted.db-shm").c_str(), 0644), 0);
  CloseOwnFileAt(folder.Get(), "linked.db-wal");
  CloseOwnFileAt(folder.Get(), "planted.db-shm");  // returns: nothing waits for a writer
  CloseOwnFileAt(folder.Get(), "missing.db-journal");
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_EQ(ModeOf(folder_ + "/planted.db-shm"), 0644u);
}

TEST_F(FilesTest, ReadFileBytesSaysHowReadingEnded) {
  const std::string path = folder_ + "/message.hl7";
  std::string bytes = "left over";
  EXPECT_EQ(ReadFileBytes(path, bytes), FileReadResult::CannotOpen);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadFileBytes(folder_, bytes), FileReadResult::CannotOpen) << "a folder holds no bytes to read";
  ASSERT_TRUE(WriteBufferToFile(path, "", 0));
  EXPECT_EQ(ReadFileBytes(path, bytes), FileReadResult::Empty);
  ASSERT_TRUE(WriteBufferToFile(path, "MSH|x\0y\r", 8));
  EXPECT_EQ(ReadFileBytes(path, bytes), FileReadResult::Read);
  EXPECT_EQ(bytes, std::string("MSH|x\0y\r", 8));
}

TEST_F(FilesTest, WriteFailsWhenTheFileCannotBeOpened) {
  EXPECT_FALSE(WriteBufferToFile(folder_ + "/missing/message.hl7", "x", 1));
  EXPECT_FALSE(WriteBufferToFile(folder_, "x", 1));

  const std::string readOnly = folder_ + "/read-only.hl7";
  ASSERT_TRUE(WriteBufferToFile(readOnly, "kept", 4));
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  if (geteuid() != 0) {  // root opens read-only files all the same
    EXPECT_FALSE(WriteBufferToFile(readOnly, "new", 3));
    EXPECT_EQ(Content(readOnly), "kept");
  } else {
    EXPECT_TRUE(WriteBufferToFile(readOnly, "new", 3));
    struct stat status {};
    ASSERT_EQ(stat(readOnly.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
  }
}

TEST_F(FilesTest, WriteReportsBytesThatNeverReachedTheDisk) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_FALSE(WriteBufferToFile("/dev/full", "x", 1));
}

}  // namespace

namespace {

// A file of the site's was written in place: a crash or a full disk between two writes left it cut.
TEST_F(FilesTest, AReplacedFileIsANewOneRenamedOverTheOldWithItsMode) {
  const std::string path = folder_ + "/Worklist.hfm";
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  EXPECT_EQ(ReplaceFile(path, "new bytes"), FileReplaceResult::Replaced);
  EXPECT_EQ(Content(path), "new bytes");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(ModeOf(path), 0640u);

  // A new file takes the umask's mode; a folder that is not there makes nothing.
  const mode_t umask = ::umask(022);
  EXPECT_EQ(ReplaceFile(folder_ + "/fresh", "x"), FileReplaceResult::Replaced);
  ::umask(umask);
  EXPECT_EQ(ModeOf(folder_ + "/fresh"), 0644u);
  EXPECT_EQ(ReplaceFile(folder_ + "/missing/file", "x"), FileReplaceResult::CannotCreate);

  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++entries;
  EXPECT_EQ(entries, 2u) << "no new file is left beside the replaced ones";
}

// A site that keeps its AE-titles file or mapping elsewhere and links to it lost the link at the
// first save: the link became a file of its own, and the file it named kept the old list.
TEST_F(FilesTest, AReplacedLinkStaysAndTheFileItNamesIsReplaced) {
  const std::string elsewhere = folder_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  const std::string target = elsewhere + "/site.cfg";
  ASSERT_TRUE(WriteFileBytes(target, "target"));
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  // A relative link to an absolute one: a chain, each followed from its own folder.
  const std::string absolute = folder_ + "/absolute";
  ASSERT_EQ(::symlink(target.c_str(), absolute.c_str()), 0);
  const std::string link = folder_ + "/AETitles.cfg";
  ASSERT_EQ(::symlink("absolute", link.c_str()), 0);

  EXPECT_EQ(ReplaceFile(link, "record"), FileReplaceResult::Replaced);
  struct stat kept {};
  ASSERT_EQ(::lstat(link.c_str(), &kept), 0);
  EXPECT_TRUE(S_ISLNK(kept.st_mode));
  EXPECT_EQ(Content(target), "record");
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written through instead of replaced";
  EXPECT_EQ(ModeOf(target), 0604u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(elsewhere)) ++entries;
  EXPECT_EQ(entries, 1u) << "no new file is left beside the replaced one";

  // A link to a file not made yet makes it; a loop of links makes nothing.
  const std::string dangling = folder_ + "/Worklist.hfm";
  ASSERT_EQ(::symlink("elsewhere/Worklist.hfm", dangling.c_str()), 0);
  EXPECT_EQ(ReplaceFile(dangling, "mapping"), FileReplaceResult::Replaced);
  EXPECT_EQ(Content(elsewhere + "/Worklist.hfm"), "mapping");
  ASSERT_EQ(::symlink("loop", (folder_ + "/loop").c_str()), 0);
  EXPECT_EQ(ReplaceFile(folder_ + "/loop", "x"), FileReplaceResult::CannotCreate);
  EXPECT_EQ(errno, ELOOP);
}

// An operator's data folder whose site files are links to files of 0666 in a folder of root's: the
// saves wrote through the link, until they became atomic and the new file beside the target was
// refused ("Permission denied"), so that the site could save neither its mapping nor its list.
TEST_F(FilesTest, ALinkedFileInAFolderTheAccountMayNotWriteIsWrittenInPlaceAndSaidSo) {
  const TestAccount operatorAccount("rerazt101lk");
  if (!operatorAccount.Made()) GTEST_SKIP() << TestAccount::WhyNotMade();
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  const std::string site = folder_ + "/site";
  ASSERT_EQ(::mkdir(site.c_str(), 0755), 0);
  const std::string target = site + "/Worklist.hfm";
  ASSERT_TRUE(WriteFileBytes(target, "the old mapping, longer than the new one"));
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  const std::string unlinked = site + "/AETitles.cfg";
  ASSERT_TRUE(WriteFileBytes(unlinked, "the old list"));
  ASSERT_EQ(::chmod(unlinked.c_str(), 0666), 0);
  const std::string data = folder_ + "/data";
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  ASSERT_EQ(::chown(data.c_str(), operatorAccount.Uid(), operatorAccount.Gid()), 0);
  const std::string link = data + "/Worklist.hfm";
  ASSERT_EQ(::symlink("../site/Worklist.hfm", link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), operatorAccount.Uid(), operatorAccount.Gid()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  testing::internal::CaptureStderr();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(operatorAccount.Gid()) != 0 || ::setuid(operatorAccount.Uid()) != 0) _exit(2);
    if (ReplaceFile(link, "new mapping") != FileReplaceResult::Replaced) _exit(3);
    // A file named without a link is replaced as ever, or not at all: its folder decides.
    errno = 0;
    if (ReplaceFile(unlinked, "new list") != FileReplaceResult::CannotCreate || errno != EACCES) _exit(4);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string journal = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(Content(target), "new mapping") << "written whole, the old bytes behind it cut";
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  struct stat kept {};
  ASSERT_EQ(::lstat(link.c_str(), &kept), 0);
  EXPECT_TRUE(S_ISLNK(kept.st_mode));
  EXPECT_EQ(Content(unlinked), "the old list");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(site)) ++entries;
  EXPECT_EQ(entries, 2u) << "nothing made beside them";
  EXPECT_NE(journal.find(data + "/../site/Worklist.hfm was written in place, not atomically: no new file may "
                                "be made in its folder (Permission denied)\n"),
            std::string::npos)
      << journal;
}

}  // namespace
