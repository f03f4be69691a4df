// The manager started, as a user starts it, on a "Database File" the site set that names no file,
// a folder that is not there, a folder, or a file of random bytes. It once put a new empty
// WorklistDB.db of its data folder in the place of each, wrote that path into its profile and the
// service's settings and served it, and served the random bytes as an empty worklist, without a
// word. Now a missing file is made where the site said, and otherwise a box says what is wrong
// beneath its text, the program ends, and no setting or file is written.
#include <gtest/gtest.h>

#include <set>

#include "tests/manager/desktop/DesktopFixture.h"

namespace {

// Every file under the folder but the program's output, by path.
std::set<std::string> FilesUnder(const std::string& folder) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "program.out" && name != "program.err") files.insert(entry.path().string());
  }
  return files;
}

class DatabaseFileOnADesktop : public ManagerOnADesktop {
 protected:
  // The profile of the fixture with this "Database File".
  void SetDatabaseFile(const std::string& path) {
    if (baseProfile_.empty()) baseProfile_ = ReadFile(Profile());
    std::ofstream(Profile(), std::ios::trunc) << baseProfile_ << "Database File=" << path << "\n";
  }
  std::string ServiceKey() const { return profile_.File("etc/Corvane/RerazWorklistService.conf"); }

  // The program's box: a visible modal window that carries the program's name.
  std::string Box() {
    std::istringstream found(
        X("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " --name '^RerazWorklistServer$'"));
    for (std::string window; std::getline(found, window);)
      if (X("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_MODAL") != std::string::npos)
        return window;
    return {};
  }

  // Started on the profile as it stands: the box comes, nothing else; OK closes it and the program
  // ends with code 0, its settings and the files under the profile as they were.
  void ExpectTheBoxAndNothingWritten(const char* moment) {
    const std::string profileBefore = ReadFile(Profile());
    const std::set<std::string> filesBefore = FilesUnder(profile_.Path());
    pid_ = Spawn({RERAZ_MANAGER_EXE}, profile_.File("program.out"), profile_.File("program.err"));
    ASSERT_GT(pid_, 0);
    std::string box;
    ASSERT_TRUE(WaitFor([&] { return !(box = Box()).empty(); })) << "no box: " << Errors();
    ASSERT_TRUE(Settled(box));
    EXPECT_EQ(OtherWindow({box}), "") << "a window beside the box";
    DesktopSession::Screenshot(Shot(moment));
    // OK by its key, again while the box stays: a press that comes before the box takes keys is lost.
    int status = -1;
    ASSERT_TRUE(WaitFor([&] {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return true;
      RunCommand("xdotool windowactivate --sync " + box + " key Return 2>/dev/null");
      std::this_thread::sleep_for(500ms);
      return false;
    })) << "the box stayed";
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Errors();
    EXPECT_EQ(ReadFile(Profile()), profileBefore);
    EXPECT_FALSE(std::filesystem::exists(ServiceKey()));
    EXPECT_EQ(FilesUnder(profile_.Path()), filesBefore);
  }

  std::string baseProfile_;
};

TEST_P(DatabaseFileOnADesktop, IsMadeWhereTheSiteSaidOrABoxSaysWhyNotAndNothingIsWritten) {
  const std::string site = profile_.File("site/");
  std::filesystem::create_directories(site);

  {
    SCOPED_TRACE("a folder that is not there");
    SetDatabaseFile(profile_.File("share/Site.db"));
    ASSERT_NO_FATAL_FAILURE(ExpectTheBoxAndNothingWritten("database-folder-not-there"));
  }
  {
    SCOPED_TRACE("a folder at the path");
    std::filesystem::create_directories(site + "Folder.db");
    SetDatabaseFile(site + "Folder.db");
    ASSERT_NO_FATAL_FAILURE(ExpectTheBoxAndNothingWritten("database-a-folder"));
  }
  {
    SCOPED_TRACE("random bytes");
    std::string bytes(8192, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
    std::ofstream(site + "Random.db", std::ios::binary) << bytes;
    SetDatabaseFile(site + "Random.db");
    ASSERT_NO_FATAL_FAILURE(ExpectTheBoxAndNothingWritten("database-random-bytes"));
    EXPECT_TRUE(ReadFile(site + "Random.db") == bytes) << "the file was written";
    EXPECT_NE(Errors().find(": the worklist database " + site +
                            "Random.db cannot be used: file is not a database\n"),
              std::string::npos)
        << Errors();
  }
  {
    SCOPED_TRACE("a missing file in an existing folder");
    SetDatabaseFile(site + "Site.db");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    EXPECT_EQ(Box(), "");
    EXPECT_EQ(
        RunCommand("sqlite3 '" + site + "Site.db' \"SELECT COUNT(*) FROM pragma_table_info('WORKLIST')\""),
        "33\n");
    EXPECT_FALSE(std::filesystem::exists(DataFolder() + "WorklistDB.db"));
    EXPECT_NE(ReadFile(ServiceKey()).find("Database File=" + site + "Site.db\n"), std::string::npos);
    ClickInto(ButtonPlace(kExitButton));
    EXPECT_EQ(ExitCode(), 0);
    EXPECT_EQ(Errors(), "");
    EXPECT_NE(ReadFile(Profile()).find("Database File=" + site + "Site.db\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, DatabaseFileOnADesktop,
                         ::testing::Values(Language{"English", 0}, Language{"Hebrew", 10},
                                           Language{"Japanese", 13}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
