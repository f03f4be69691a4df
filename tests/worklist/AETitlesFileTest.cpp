// The AE-titles file as bytes: what the reader makes of each shape of file, and a round trip.
#include "worklist/AETitlesFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/KilledBeforeRename.h"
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

// A file cut inside a record, of another header or of no UTF-16 text was read part-way, or passed
// over, without a word: the site's root and restriction were replaced silently.
TEST_F(AETitlesFileTest, ReadsEachShapeOfFileWholeOrNotAtAll) {
  using enum AETitlesFileLoad;
  const std::string noZero(64, 'A');  // 64 units with no zero unit: the whole record is the text
  std::string noZeroRecord;
  for (const char c : noZero) noZeroRecord += std::string{c, '\0'};
  std::string loneSurrogate = Record("CT1");
  loneSurrogate[2] = '\x00';
  loneSurrogate[3] = '\xD8';  // a high surrogate followed by "1"
  std::string noise;
  for (int i = 0; i < 300; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
  const FileCase cases[] = {
      {"root, empty, title, empty, title",
       kHeader + Record("1.2.3") + Record("") + Record("CT1") + Record("") + Record("MR2"),
       Loaded,
       "1.2.3",
       {"CT1", "MR2"},
       ""},
      {"header alone empties the list, keeps the root", kHeader, Loaded, "OLD.ROOT", {}, ""},
      {"an empty root gives the first title as root",
       kHeader + Record("") + Record("CT1") + Record("MR2"),
       Loaded,
       "CT1",
       {"MR2"},
       ""},
      {"a record without its zero unit", kHeader + noZeroRecord, Loaded, noZero, {}, ""},
      {"another version is read alike",
       std::string("ACFG\0\0\0\0\7\0\0\0\0\0\0\0", 16) + Record("9.9") + Record("US1"),
       Loaded,
       "9.9",
       {"US1"},
       ""},
      {"empty", "", Unusable, "OLD.ROOT", {"OLD"}, "it is empty"},
      {"cut inside the magic",
       "ACFG",
       Unusable,
       "OLD.ROOT",
       {"OLD"},
       "cut inside its header, after 4 of 16 bytes"},
      {"cut inside the version",
       kHeader.substr(0, 12),
       Unusable,
       "OLD.ROOT",
       {"OLD"},
       "cut inside its header, after 12 of 16 bytes"},
      {"another header",
       std::string("ACFX\0\0\0\0", 8) + Record("1.2.3"),
       Unusable,
       "OLD.ROOT",
       {"OLD"},
       "its header is not \"ACFG\" and four zero bytes"},
      {"random bytes",
       noise,
       Unusable,
       "OLD.ROOT",
       {"OLD"},
       "its header is not \"ACFG\" and four zero bytes"},
      {"a record cut short",
       kHeader + Record("1.2.3") + Record("CT1").substr(0, 100),
       Unusable,
       "OLD.ROOT",
       {"OLD"},
       "its last record is cut short, after 100 of 128 bytes"},
      {"a record that is no UTF-16 text",
       kHeader + Record("1.2.3") + loneSurrogate,
       Unusable,
       "OLD.ROOT",
       {"OLD"},
       "the record at byte 144 holds bytes that are no UTF-16 text"},
  };
  for (const FileCase& c : cases) {
    g_StudyUIDRoot.Set("OLD.ROOT");
    g_AutoStudyUIDAETitles.Set({"OLD"});
    std::ofstream(path_, std::ios::binary) << c.bytes;
    std::string fault;
    EXPECT_EQ(LoadAETitlesFile(path_, &fault), c.load) << c.what;
    EXPECT_EQ(fault, c.reason.empty() ? "" : "the AE-titles file " + path_ + " cannot be used: " + c.reason)
        << c.what;
    EXPECT_EQ(g_StudyUIDRoot.Get(), c.root) << c.what;
    EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), c.titles) << c.what;
  }
  std::remove(path_.c_str());
  EXPECT_EQ(LoadAETitlesFile(path_), Missing);
  EXPECT_EQ(g_StudyUIDRoot.Get(), "OLD.ROOT");  // the last case's values stay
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
  expected.back() = std::string(63, 'x');  // a record holds 63 units and its zero unit
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), expected);
}

TEST_F(AETitlesFileTest, AnUnwritablePathFails) {
  EXPECT_FALSE(SaveAETitlesFile(folder_.File("missing/AETitles.cfg")));
}

}  // namespace
