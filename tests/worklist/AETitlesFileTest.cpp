// The AE-titles file as bytes: what the reader makes of each shape of file, and a round trip.
#include "worklist/AETitlesFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/AnotherUser.h"
#include "tests/support/KilledBeforeRename.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/WorklistDatabase.h"

namespace {

const std::string kHeader("ACFG\0\0\0\0\1\0\0\0\0\0\0\0", 16);

// One 128-byte record of ASCII text.
std::string Record(const std::string& text) {
  std::string record;
  for (const char c : text) record += std::string{c, '\0'};
  record.resize(128, '\0');
  return record;
}

struct FileCase {
  const char* what;
  std::string bytes;
  AETitlesFileLoad load;
  std::string root;  // after loading, starting from root "OLD.ROOT" and list {"OLD"}
  std::vector<std::string> titles;
  std::string reason;  // why it cannot be used
  std::string note;    // what of a file read is dropped
};

class AETitlesFileTest : public testing::Test {
 protected:
  std::string Bytes() const {
    std::ifstream file(path_, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

  TemporaryFolder folder_{"reraz-aetitles"};
  const std::string path_ = folder_.File("AETitles.cfg");
  ScopedSetting<LockedValue<std::string>> root_{g_StudyUIDRoot, "OLD.ROOT"};
  ScopedSetting<LockedValue<std::vector<std::string>>> titles_{g_AutoStudyUIDAETitles,
                                                               std::vector<std::string>{"OLD"}};
};

// A file of another header or of no UTF-16 text was passed over without a word, so the site's
// root and restriction were replaced silently; and then a file cut inside a record or its header,
// which the previous writer leaves after a full disk or a crash and which has always been read as
// far as it is whole, stopped the start.
TEST_F(AETitlesFileTest, ReadsEachShapeOfFileAsItHasAlwaysBeenRead) {
  using enum AETitlesFileLoad;
  const std::string noZero(64, 'A');  // 64 units with no zero unit: the whole record is the text
  std::string noZeroRecord;
  for (const char c : noZero) noZeroRecord += std::string{c, '\0'};
  std::string loneSurrogate = Record("CT1");
  loneSurrogate[2] = '\x00';
  loneSurrogate[3] = '\xD8';  // a high surrogate followed by "1"
  std::string noise;
  for (int i = 0; i < 300; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
  std::string manyTitles = kHeader + Record("1.2.3");
  std::vector<std::string> many;
  for (int i = 0; i < 8192; ++i) {
    many.push_back("ST" + std::to_string(i));
    manyTitles += Record(many.back());
  }
  ASSERT_GT(manyTitles.size(), std::size_t{1} << 20);
  const std::string rootAndTitle = kHeader + Record("1.2.3") + Record("CT1");
  const auto cutShort = [](int bytes) {
    return "ends in a record cut short (" + std::to_string(bytes) + " of 128 bytes), which is not read";
  };
  const auto inHeader = [](int bytes) {
    return "is cut inside its header (" + std::to_string(bytes) +
           " of 16 bytes): it gives no root and no list";
  };
  const FileCase cases[] = {
      {"root, empty, title, empty, title",
       kHeader + Record("1.2.3") + Record("") + Record("CT1") + Record("") + Record("MR2"),
       Loaded,
       "1.2.3",
       {"CT1", "MR2"},
       "",
       ""},
      {"header alone empties the list, keeps the root", kHeader, Loaded, "OLD.ROOT", {}, "", ""},
      {"an empty root gives the first title as root",
       kHeader + Record("") + Record("CT1") + Record("MR2"),
       Loaded,
       "CT1",
       {"MR2"},
       "",
       ""},
      {"a record without its zero unit", kHeader + noZeroRecord, Loaded, noZero, {}, "", ""},
      {"another version is read alike",
       std::string("ACFG\0\0\0\0\7\0\0\0\0\0\0\0", 16) + Record("9.9") + Record("US1"),
       Loaded,
       "9.9",
       {"US1"},
       "",
       ""},
      {"a list larger than 1 MiB", manyTitles, Loaded, "1.2.3", many, "", ""},
      {"a partial record of 1 byte", rootAndTitle + "x", Loaded, "1.2.3", {"CT1"}, "", cutShort(1)},
      {"a partial record of CR LF", rootAndTitle + "\r\n", Loaded, "1.2.3", {"CT1"}, "", cutShort(2)},
      {"a partial record of 127 bytes",
       rootAndTitle + Record("MR2").substr(0, 127),
       Loaded,
       "1.2.3",
       {"CT1"},
       "",
       cutShort(127)},
      {"empty", "", Missing, "OLD.ROOT", {"OLD"}, "", inHeader(0)},
      {"cut inside the magic", "ACFG", Missing, "OLD.ROOT", {"OLD"}, "", inHeader(4)},
      {"a header of 8 bytes", kHeader.substr(0, 8), Missing, "OLD.ROOT", {"OLD"}, "", inHeader(8)},
      {"a header of 12 bytes", kHeader.substr(0, 12), Missing, "OLD.ROOT", {"OLD"}, "", inHeader(12)},
      {"another header",
       std::string("ACFX\0\0\0\0", 8) + Record("1.2.3"),
       Unusable,
       "OLD.ROOT",
       {"OLD"},
       "its header is not \"ACFG\" and four zero bytes",
       ""},
      {"the start of another header",
       "ACFX",
       Unusable,
       "OLD.ROOT",
       {"OLD"},
       "its header is not \"ACFG\" and four zero bytes",
       ""},
      {"random bytes",
       noise,
       Unusable,
       "OLD.ROOT",
       {"OLD"},
       "its header is not \"ACFG\" and four zero bytes",
       ""},
      {"a record that is no UTF-16 text",
       kHeader + Record("1.2.3") + loneSurrogate,
       Unusable,
       "OLD.ROOT",
       {"OLD"},
       "the record at byte 144 holds bytes that are no UTF-16 text",
       ""},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    g_StudyUIDRoot.Set("OLD.ROOT");
    g_AutoStudyUIDAETitles.Set({"OLD"});
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.bytes;
    std::string fault;
    std::string note = "stale";
    EXPECT_EQ(LoadAETitlesFile(path_, &fault, &note), c.load);
    EXPECT_EQ(fault, c.reason.empty() ? "" : "the AE-titles file " + path_ + " cannot be used: " + c.reason);
    if (c.load != Unusable) {
      EXPECT_EQ(note, c.note.empty() ? "" : "the AE-titles file " + path_ + " " + c.note);
    }
    EXPECT_EQ(g_StudyUIDRoot.Get(), c.root);
    EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), c.titles);
  }
  std::remove(path_.c_str());
  EXPECT_EQ(LoadAETitlesFile(path_), Missing);
  EXPECT_EQ(g_StudyUIDRoot.Get(), "OLD.ROOT");  // the last case's values stay
}

// A file larger than any list is not read; one that cannot be opened is named with its reason.
TEST_F(AETitlesFileTest, AFileFarLargerThanAnyListOrUnreadableIsRefusedByName) {
  {
    std::ofstream file(path_, std::ios::binary);
    file << kHeader;
  }
  ASSERT_EQ(::truncate(path_.c_str(), (off_t{64} << 20) + 1), 0);
  std::string fault;
  EXPECT_EQ(LoadAETitlesFile(path_, &fault), AETitlesFileLoad::Unusable);
  EXPECT_EQ(fault,
            "the AE-titles file " + path_ +
                " cannot be used: it is larger than 64 MiB, far more than a root and a list of AE titles");
  const std::string closed = folder_.File("closed");
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  std::ofstream(closed + "/AETitles.cfg", std::ios::binary) << kHeader;
  ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
  const std::string expected =
      "the AE-titles file " + closed + "/AETitles.cfg cannot be used: it cannot be opened: Permission denied";
  const auto looked = [&] {
    std::string reason;
    return LoadAETitlesFile(closed + "/AETitles.cfg", &reason) == AETitlesFileLoad::Unusable &&
           reason == expected;
  };
  // Root enters every folder: the look is taken as another user, as the service may run.
  EXPECT_TRUE(HoldsForAnotherUser(looked));
  ::chmod(closed.c_str(), 0700);
  EXPECT_EQ(g_StudyUIDRoot.Get(), "OLD.ROOT");
}

// A FIFO held the reader, and so the service's start, for ever.
TEST_F(AETitlesFileTest, OnlyARegularFileIsRead) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  std::string fault;
  EXPECT_EQ(LoadAETitlesFile(path_, &fault), AETitlesFileLoad::Unusable);
  EXPECT_EQ(fault, "the AE-titles file " + path_ + " cannot be used: it is a FIFO, not a regular file");
  EXPECT_EQ(LoadAETitlesFile(folder_.Path(), &fault), AETitlesFileLoad::Unusable);
  EXPECT_EQ(fault,
            "the AE-titles file " + folder_.Path() + " cannot be used: it is a folder, not a regular file");
  EXPECT_EQ(g_StudyUIDRoot.Get(), "OLD.ROOT");
}

// The file was emptied and written in place: a crash or a full disk left it cut.
TEST_F(AETitlesFileTest, ASaveKilledBeforeItsRenameLeavesTheOldFileWhole) {
  g_StudyUIDRoot.Set("1.2.3");
  g_AutoStudyUIDAETitles.Set({"CT1"});
  ASSERT_TRUE(SaveAETitlesFile(path_));
  const std::string old = Bytes();
  g_AutoStudyUIDAETitles.Set({"CT1", "MR2", "US3"});
  EXPECT_TRUE(KilledBeforeRename([&] { SaveAETitlesFile(path_); }));
  EXPECT_EQ(Bytes(), old);
  EXPECT_EQ(LoadAETitlesFile(path_), AETitlesFileLoad::Loaded);
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), std::vector<std::string>{"CT1"});
}

TEST_F(AETitlesFileTest, WritesWhatItReadsAndCutsOverlongTexts) {
  const std::string root = "1.2.826.0.1.3680043.10.543";
  const std::vector<std::string> titles = {"CT_ROOM1", "é", "放射線科", "\xF0\x9F\x98\x80 pair",
                                           std::string(70, 'x')};
  g_StudyUIDRoot.Set(root);
  g_AutoStudyUIDAETitles.Set(titles);
  ASSERT_TRUE(SaveAETitlesFile(path_));

  const std::string bytes = Bytes();
  ASSERT_EQ(bytes.size(), 16u + 128u * 6);
  EXPECT_EQ(bytes.substr(0, 16), kHeader);
  EXPECT_EQ(bytes.substr(16, 128), Record(root));

  g_StudyUIDRoot.Set("");
  g_AutoStudyUIDAETitles.Set({});
  ASSERT_EQ(LoadAETitlesFile(path_), AETitlesFileLoad::Loaded);
  EXPECT_EQ(g_StudyUIDRoot.Get(), root);
  std::vector<std::string> expected = titles;
  expected.back() = std::string(64, 'x');  // a record holds 64 units
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), expected);
}

// A record of 64 units has no zero unit and was read whole, but written back as its first 63: a
// 64-character root lost its last character at the first save.
TEST_F(AETitlesFileTest, AFullRecordIsSavedAsItWasRead) {
  const std::string root = "1.2.826.0.1.3680043.10.543.1234567890.1234567890.123456789012345";
  ASSERT_EQ(root.size(), 64u);
  const std::string file = kHeader + Record(root) + Record("CT1") + Record(std::string(64, 'M'));
  std::ofstream(path_, std::ios::binary) << file;
  ASSERT_EQ(LoadAETitlesFile(path_), AETitlesFileLoad::Loaded);
  EXPECT_EQ(g_StudyUIDRoot.Get(), root);
  ASSERT_TRUE(SaveAETitlesFile(path_));
  EXPECT_EQ(Bytes(), file) << "byte for byte";
  g_StudyUIDRoot.Set("");
  ASSERT_EQ(LoadAETitlesFile(path_), AETitlesFileLoad::Loaded);
  EXPECT_EQ(g_StudyUIDRoot.Get(), root);
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), (std::vector<std::string>{"CT1", std::string(64, 'M')}));

  // What does not fit is cut at a whole character: a pair that would end past the record is left
  // out, and its record then ends with a zero unit.
  const std::string smiley = "\xF0\x9F\x98\x80";
  g_AutoStudyUIDAETitles.Set({std::string(63, 'x') + smiley, std::string(62, 'y') + smiley + "z"});
  ASSERT_TRUE(SaveAETitlesFile(path_));
  ASSERT_EQ(LoadAETitlesFile(path_), AETitlesFileLoad::Loaded);
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(),
            (std::vector<std::string>{std::string(63, 'x'), std::string(62, 'y') + smiley}));
  EXPECT_EQ(Bytes().substr(16 + 128 + 126, 2), std::string(2, '\0'));
}

// The reader's buffer was as large as its limit (64 MiB), zero-filled: a start with a file of a few
// hundred bytes needed 72 MiB and was killed in a 40 MiB memory limit before it listened.
TEST_F(AETitlesFileTest, ASmallFileCostsWhatItHolds) {
  std::ofstream(path_, std::ios::binary) << kHeader << Record("1.2.3") << Record("CT1") << Record("MR2");
  ASSERT_EQ(std::filesystem::file_size(path_), 400u);
  const long grown =
      PeakMemoryGrowthKiB([&] { EXPECT_EQ(LoadAETitlesFile(path_), AETitlesFileLoad::Loaded); });
  ASSERT_GE(grown, 0) << "the peak cannot be measured here";
  EXPECT_LT(grown, 4 * 1024) << "KiB above what the process held before the read";
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), (std::vector<std::string>{"CT1", "MR2"}));
}

// A path that runs through a file ("Not a directory") holds no file: the start goes on without one,
// as it always has.
TEST_F(AETitlesFileTest, APathThroughAFileIsNotThere) {
  std::ofstream(path_, std::ios::binary) << kHeader << Record("9.9");
  std::string fault;
  EXPECT_EQ(LoadAETitlesFile(path_ + "/AETitles.cfg", &fault), AETitlesFileLoad::Missing);
  EXPECT_EQ(fault, "");
  EXPECT_EQ(g_StudyUIDRoot.Get(), "OLD.ROOT");
}

TEST_F(AETitlesFileTest, AnUnwritablePathFails) {
  EXPECT_FALSE(SaveAETitlesFile(folder_.File("missing/AETitles.cfg")));
}

// A site that keeps its list elsewhere and links to it lost the link at the first save.
TEST_F(AETitlesFileTest, ASaveThroughALinkReplacesTheFileItNamesAndKeepsTheLink) {
  const std::string elsewhere = folder_.File("AETitles.site");
  std::ofstream(elsewhere, std::ios::binary) << kHeader << Record("1.2.3");
  ASSERT_EQ(::symlink(elsewhere.c_str(), path_.c_str()), 0);
  g_StudyUIDRoot.Set("1.2.826.0.1.5");
  g_AutoStudyUIDAETitles.Set({"CT1"});
  ASSERT_TRUE(SaveAETitlesFile(path_));
  struct stat link {};
  ASSERT_EQ(::lstat(path_.c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  std::ifstream file(elsewhere, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, kHeader + Record("1.2.826.0.1.5") + Record("CT1"));
}

// An operator's AETitles.cfg that links to a file of 0666 in a folder of root's: the save's new file
// beside it was refused, and the list could not be saved at all. It is written in place.
TEST_F(AETitlesFileTest, ASaveThroughALinkIntoAFolderTheAccountMayNotWriteWritesTheFileInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to own a folder the saving user may not write";
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0755), 0);
  const std::string site = folder_.File("site");
  ASSERT_EQ(::mkdir(site.c_str(), 0755), 0);
  const std::string target = site + "/AETitles.cfg";
  std::ofstream(target, std::ios::binary) << kHeader << Record("1.2.3") << Record("OLD1") << Record("OLD2");
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  const std::string root(64, '7');
  g_StudyUIDRoot.Set(root);
  g_AutoStudyUIDAETitles.Set({"CT1"});
  // Root writes every folder: the save is made as another user, as the operator's manager runs.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(HoldsForAnotherUser([&] { return SaveAETitlesFile(path_); }));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(target + " was written in place, not atomically"),
            std::string::npos);
  EXPECT_EQ(Bytes(), kHeader + Record(root) + Record("CT1"));
  g_StudyUIDRoot.Set("");
  ASSERT_EQ(LoadAETitlesFile(path_), AETitlesFileLoad::Loaded);
  EXPECT_EQ(g_StudyUIDRoot.Get(), root);
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), std::vector<std::string>{"CT1"});
}

}  // namespace
