#include "platform/SettingsStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestAccount.h"

namespace {

class SettingsStoreTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return folder.File(name); }

  const TemporaryFolder folder{"reraz-settings"};
  const std::string folder_ = folder.Path();
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST_F(SettingsStoreTest, RootsFollowTheirEnvironmentVariables) {
  const ScopedEnvironment machineRoot("RERAZ_MACHINE_CONFIG_DIR", folder_.c_str());
  const ScopedEnvironment userRoot("XDG_CONFIG_HOME", (folder_ + "/user").c_str());
  EXPECT_EQ(SettingsStore::MachineFile("WL2"), folder_ + "/Corvane/WL2.conf");
  EXPECT_EQ(SettingsStore::UserFile("RerazWorklistServer"),
            folder_ + "/user/Corvane/RerazWorklistServer.conf");
}

TEST_F(SettingsStoreTest, SavedValuesReadBackWithBlanksAndAnyCase) {
  SettingsStore store(File("sub/a.conf"));
  EXPECT_FALSE(store.Load());
  ASSERT_TRUE(store.SetString("Settings", "DICOM AE Title", "velto srv = 1"));
  ASSERT_TRUE(store.SetNumber("Settings", "DICOM Port", 11131));
  ASSERT_TRUE(store.SetString("Service", "Account", ""));
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadAll(File("sub/a.conf")),
            "[Settings]\nDICOM AE Title=velto srv = 1\nDICOM Port=11131\n\n[Service]\nAccount=\n\n");

  SettingsStore again(File("sub/a.conf"));
  ASSERT_TRUE(again.Load());
  EXPECT_TRUE(again.HasSection("settings"));
  EXPECT_FALSE(again.HasSection("HL7 Host"));
  EXPECT_EQ(again.GetString("Settings", "dicom ae title"), "velto srv = 1");
  EXPECT_EQ(again.GetNumber("Settings", "DICOM Port"), 11131u);
  EXPECT_EQ(again.GetString("Service", "Account"), "");
  EXPECT_FALSE(again.GetString("Settings", "HL7 Port"));
}

TEST_F(SettingsStoreTest, NumbersThatAreNotDecimalCountAsAbsent) {
  std::ofstream(File("n.conf"))
      << "[Settings]\r\nA=12\r\nB=x1\r\nC=\r\nD=4294967296\r\nE=-1\r\nstray line\r\n";
  SettingsStore store(File("n.conf"));
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(store.GetNumber("Settings", "A"), 12u);
  for (const char* name : {"B", "C", "D", "E"}) EXPECT_FALSE(store.GetNumber("Settings", name)) << name;
}

TEST_F(SettingsStoreTest, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  SettingsStore store(File("r.conf"));
  ASSERT_TRUE(store.SetString("Settings", "Database File", "/a/WorklistDB.db"));
  ASSERT_TRUE(store.Save());
  store.RemoveValue("Settings", "Database File");
  ASSERT_TRUE(store.SetString("Settings", "Monitoring Folder", "/in/"));
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadAll(File("r.conf")), "[Settings]\nMonitoring Folder=/in/\n\n");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++files;
  EXPECT_EQ(files, 1);
}

struct ValueCase {
  const char* what;
  std::string value;
  bool kept;  // stored and read back identical; otherwise refused
};

// Regression: a value was written unescaped, so one holding a line break came back as two values
// (a later "Database File" winning) or opened a section of its own.
TEST_F(SettingsStoreTest, AValueWithALineBreakIsRefusedAndTheFileStaysAsItWas) {
  const ValueCase cases[] = {
      {"plain", "/srv/wl/in/", true},
      {"blanks inside", "in  folder", true},  // those at the ends are not read back
      {"equals inside", "a=b=c", true},
      {"brackets", "[Settings]", true},
      {"CR", "in\rout", false},
      {"LF", "in\nout", false},
      {"CR LF", "in\r\nout", false},
      {"a section", "in\n[Other]", false},
      {"a second value", "in\nDatabase File=/x", false},
      {"a line break at the end", "/srv/wl/in/\n", false},
  };
  const std::string path = File("v.conf");
  for (const ValueCase& c : cases) {
    SettingsStore store(path);
    store.Load();
    ASSERT_TRUE(store.SetString("Settings", "Database File", "/srv/wl/WorklistDB.db"));
    ASSERT_TRUE(store.SetString("Settings", "Monitoring Folder", "/before/"));
    ASSERT_TRUE(store.Save());
    const std::string before = ReadAll(path);

    EXPECT_EQ(store.SetString("Settings", "Monitoring Folder", c.value), c.kept) << c.what;
    ASSERT_TRUE(store.Save());
    SettingsStore again(path);
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.GetString("Settings", "Monitoring Folder"), c.kept ? c.value : "/before/") << c.what;
    EXPECT_EQ(again.GetString("Settings", "Database File"), "/srv/wl/WorklistDB.db") << c.what;
    EXPECT_FALSE(again.HasSection("Other")) << c.what;
    if (!c.kept) {
      EXPECT_EQ(ReadAll(path), before) << c.what;
    }
  }
  // Names and sections follow the same rule.
  SettingsStore store(path);
  EXPECT_FALSE(store.SetString("Settings", "A\nB", "1"));
  EXPECT_FALSE(store.SetNumber("Settings\r", "DICOM Port", 1));
  EXPECT_FALSE(store.HasSection("Settings\r"));
}

// A blank before "=" ("DICOM TLS =1") made a name nobody asks for: the port then ran in the clear.
TEST_F(SettingsStoreTest, LinesAreReadWithoutTheBlanksAroundTheEqualsSignAndAtTheirEnds) {
  const struct {
    const char* what;
    const char* line;
    const char* name;
    const char* value;
  } cases[] = {
      {"blank before the equals sign", "DICOM TLS =1", "DICOM TLS", "1"},
      {"blanks on both sides", "Allowed Calling AE Titles = CT1", "Allowed Calling AE Titles", "CT1"},
      {"tabs on both sides", "DICOM TLS\t=\t1", "DICOM TLS", "1"},
      {"blanks and a tab at the ends", " \tHL7 TLS=1 \t", "HL7 TLS", "1"},
      {"carriage return after a blank", "HL7 Port=2575 \r", "HL7 Port", "2575"},
      {"blanks inside are kept", "Monitoring Folder = /srv/in box/ ", "Monitoring Folder", "/srv/in box/"},
      {"an equals sign in the value", "Sending Application = A = B", "Sending Application", "A = B"},
      {"only blanks after the equals sign", "TLS CA File=  ", "TLS CA File", ""},
  };
  for (const auto& c : cases) {
    std::ofstream(File("a.conf"), std::ios::binary) << " [Settings] \n" << c.line << "\n";
    SettingsStore store(File("a.conf"));
    ASSERT_TRUE(store.Load()) << c.what;
    EXPECT_EQ(store.GetString("Settings", c.name), c.value) << c.what;
    EXPECT_TRUE(store.RepeatedNames("Settings").empty()) << c.what;
  }
}

TEST_F(SettingsStoreTest, ARepeatedNameTakesItsLastLineAndIsNamedAsRepeated) {
  std::ofstream(File("a.conf"), std::ios::binary) << "[Settings]\nDICOM TLS=1\nHL7 Port=1\ndicom tls = 0\n"
                                                  << "[Other]\nHL7 Port=2\n[Settings]\nHL7 Port =3\n";
  SettingsStore store(File("a.conf"));
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(store.GetString("Settings", "DICOM TLS"), "0");
  EXPECT_EQ(store.GetString("Settings", "HL7 Port"), "3");
  EXPECT_EQ(store.RepeatedNames("Settings"), (std::vector<std::string>{"DICOM TLS", "HL7 Port"}));
  EXPECT_TRUE(store.RepeatedNames("Other").empty());

  // Once written anew, the value is one line again.
  ASSERT_TRUE(store.SetString("Settings", "DICOM TLS", "1"));
  store.RemoveValue("Settings", "HL7 Port");
  EXPECT_TRUE(store.RepeatedNames("Settings").empty());
}

// Regression: the byte-order mark a Windows editor writes made "[Settings]" a stray line, and every
// setting of the file was ignored without a word.
TEST_F(SettingsStoreTest, AByteOrderMarkIsNotPartOfTheFile) {
  const struct {
    const char* what;
    std::string text;
    bool settings;  // whether [Settings] and its value are read
  } cases[] = {
      {"UTF-8 mark before the section", "\xEF\xBB\xBF[Settings]\r\nDICOM TLS=1\r\n", true},
      {"UTF-8 mark before blanks", "\xEF\xBB\xBF  [Settings]\nDICOM TLS=1\n", true},
      {"a second mark is text", "\xEF\xBB\xBF\xEF\xBB\xBF[Settings]\nDICOM TLS=1\n", false},
      {"UTF-16 is not read", std::string("\xFF\xFE[\0S\0]\0", 8), false},
  };
  for (const auto& c : cases) {
    std::ofstream(File("bom.conf"), std::ios::binary) << c.text;
    SettingsStore store(File("bom.conf"));
    ASSERT_TRUE(store.Load()) << c.what;
    EXPECT_EQ(store.HasSection("Settings"), c.settings) << c.what;
    EXPECT_EQ(store.GetString("Settings", "DICOM TLS"),
              c.settings ? std::optional<std::string>("1") : std::nullopt)
        << c.what;
  }
  // A mark inside the file is no mark: the name keeps it.
  std::ofstream(File("bom.conf"), std::ios::binary) << "[Settings]\n\xEF\xBB\xBFHL7 TLS=1\n";
  SettingsStore store(File("bom.conf"));
  ASSERT_TRUE(store.Load());
  EXPECT_FALSE(store.GetString("Settings", "HL7 TLS"));
}

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The umask for the scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

}  // namespace

// Under umask 000 the service's key was 0666 in a folder 0777: any user could point the root
// service's database anywhere. Each file is its readers' whatever the umask, and so are the folders
// made for it.
TEST_F(SettingsStoreTest, FilesAndTheFoldersMadeForThemHaveTheirReadersModeWhateverTheUmask) {
  const struct {
    const char* what;
    SettingsStore::Readers readers;
    mode_t file;
    mode_t folder;
  } cases[] = {{"the owner", SettingsStore::Readers::Owner, 0600, 0700},
               {"every user", SettingsStore::Readers::Everyone, 0644, 0755}};
  for (const auto& c : cases) {
    for (const mode_t mask : {0000, 0077}) {
      const ScopedUmask umask(mask);
      const std::string folder = File(std::string(c.what) + std::to_string(mask));
      SettingsStore store(folder + "/Corvane/made/WL.conf", c.readers);
      ASSERT_TRUE(store.SetString("Settings", "DICOM AE Title", "A"));
      ASSERT_TRUE(store.Save()) << c.what;
      ASSERT_TRUE(store.Save()) << c.what;  // and replaced
      EXPECT_EQ(ModeOf(folder + "/Corvane/made/WL.conf"), c.file) << c.what << " umask " << mask;
      EXPECT_EQ(ModeOf(folder + "/Corvane/made"), c.folder) << c.what << " umask " << mask;
      EXPECT_EQ(ModeOf(folder + "/Corvane"), c.folder) << c.what << " umask " << mask;
    }
  }
}

// The profile was written through whatever stood at its temporary name, a link included, and the
// folder an earlier umask left open to all stayed open. Nothing that stood at a name is written
// through, and the folder written in is closed to others' writes.
TEST_F(SettingsStoreTest, ASaveNeverWritesThroughALinkOrANameThatWasThere) {
  const ScopedUmask umask(0000);
  const std::string victim = File("victim");
  std::ofstream(victim) << "root:x:0:0::/root:/bin/bash\n";
  const std::string folder = File("Corvane");
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  std::filesystem::create_symlink(victim, folder + "/WL.conf");
  for (int pid = ::getpid() - 2; pid <= ::getpid() + 2; ++pid)
    std::filesystem::create_symlink(victim, folder + "/WL.conf.tmp." + std::to_string(pid));
  SettingsStore store(folder + "/WL.conf");
  ASSERT_TRUE(store.SetString("Settings", "Database File", "/data/WL.db"));
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(ReadAll(victim), "root:x:0:0::/root:/bin/bash\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder + "/WL.conf")));
  EXPECT_EQ(ReadAll(folder + "/WL.conf"), "[Settings]\nDatabase File=/data/WL.db\n\n");
  EXPECT_EQ(ModeOf(folder + "/WL.conf"), 0600u);
  EXPECT_EQ(ModeOf(folder), 0755u);
}

// A root manager given another user's XDG_CONFIG_HOME wrote its profile into that user's folder.
TEST_F(SettingsStoreTest, RootTakesNoSettingsRootAnotherUserMayChange) {
  const TestAccount account("rerazt63b");
  if (!account.Made()) GTEST_SKIP() << TestAccount::WhyNotMade();
  const std::string theirs = File("theirs");
  std::filesystem::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), account.Uid(), account.Gid()), 0);
  const ScopedEnvironment home("HOME", folder_.c_str());
  const ScopedEnvironment userRoot("XDG_CONFIG_HOME", theirs.c_str());
  const ScopedEnvironment machineRoot("RERAZ_MACHINE_CONFIG_DIR", theirs.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(SettingsStore::UserFile("RerazWorklistServer"),
            folder_ + "/.config/Corvane/RerazWorklistServer.conf");
  EXPECT_EQ(SettingsStore::MachineFile("WL2"), "/etc/Corvane/WL2.conf");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("XDG_CONFIG_HOME=" + theirs + " is ignored"), std::string::npos) << said;
  EXPECT_NE(said.find("RERAZ_MACHINE_CONFIG_DIR=" + theirs + " is ignored"), std::string::npos) << said;

  // A folder of theirs where the file is saved is refused, whoever named it.
  SettingsStore store(theirs + "/WL.conf");
  ASSERT_TRUE(store.SetString("Settings", "DICOM AE Title", "A"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(store.Save());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is not saved"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(theirs));
}
