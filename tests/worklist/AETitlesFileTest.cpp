// The AE-titles file as bytes: what the reader makes of each shape of file, and a round trip.
#include "worklist/AETitlesFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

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
  bool loads;
  std::string root;  // after loading, starting from root "OLD.ROOT" and list {"OLD"}
  std::vector<std::string> titles;
};

class AETitlesFileTest : public testing::Test {
 protected:
  TemporaryFolder folder_{"reraz-aetitles"};
  const std::string path_ = folder_.File("AETitles.cfg");
  ScopedSetting<LockedValue<std::string>> root_{g_StudyUIDRoot, "OLD.ROOT"};
  ScopedSetting<LockedValue<std::vector<std::string>>> titles_{g_AutoStudyUIDAETitles,
                                                               std::vector<std::string>{"OLD"}};
};

TEST_F(AETitlesFileTest, ReadsEachShapeOfFile) {
  const std::string noZero(64, 'A');  // 64 units with no zero unit: the whole record is the text
  std::string noZeroRecord;
  for (const char c : noZero) noZeroRecord += std::string{c, '\0'};
  const FileCase cases[] = {
      {"root, empty, title, empty, title",
       kHeader + Record("1.2.3") + Record("") + Record("CT1") + Record("") + Record("MR2"),
       true,
       "1.2.3",
       {"CT1", "MR2"}},
      {"header alone empties the list, keeps the root", kHeader, true, "OLD.ROOT", {}},
      {"fewer than 8 bytes change nothing", "ACFG", false, "OLD.ROOT", {"OLD"}},
      {"another magic changes nothing",
       std::string("ACFX\0\0\0\0", 8) + Record("1.2.3"),
       false,
       "OLD.ROOT",
       {"OLD"}},
      {"a trailing partial record is dropped",
       kHeader + Record("1.2.3") + Record("CT1").substr(0, 100),
       true,
       "1.2.3",
       {}},
      {"an empty root gives the first title as root",
       kHeader + Record("") + Record("CT1") + Record("MR2"),
       true,
       "CT1",
       {"MR2"}},
      {"a record without its zero unit", kHeader + noZeroRecord, true, noZero, {}},
      {"another version is read alike",
       std::string("ACFG\0\0\0\0\7\0\0\0\0\0\0\0", 16) + Record("9.9") + Record("US1"),
       true,
       "9.9",
       {"US1"}},
  };
  for (const FileCase& c : cases) {
    g_StudyUIDRoot.Set("OLD.ROOT");
    g_AutoStudyUIDAETitles.Set({"OLD"});
    std::ofstream(path_, std::ios::binary) << c.bytes;
    EXPECT_EQ(LoadAETitlesFile(path_), c.loads) << c.what;
    EXPECT_EQ(g_StudyUIDRoot.Get(), c.root) << c.what;
    EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), c.titles) << c.what;
  }
  std::remove(path_.c_str());
  EXPECT_FALSE(LoadAETitlesFile(path_));
  EXPECT_EQ(g_StudyUIDRoot.Get(), "9.9");  // the last case's values stay
}

TEST_F(AETitlesFileTest, WritesWhatItReadsAndCutsOverlongTexts) {
  const std::string root = "1.2.826.0.1.3680043.10.543";
  const std::vector<std::string> titles = {"CT_ROOM1", "é", "放射線科", "\xF0\x9F\x98\x80 pair",
                                           std::string(70, 'x')};
  g_StudyUIDRoot.Set(root);
  g_AutoStudyUIDAETitles.Set(titles);
  ASSERT_TRUE(SaveAETitlesFile(path_));

  std::ifstream file(path_, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  ASSERT_EQ(bytes.str().size(), 16u + 128u * 6);
  EXPECT_EQ(bytes.str().substr(0, 16), kHeader);
  EXPECT_EQ(bytes.str().substr(16, 128), Record(root));

  g_StudyUIDRoot.Set("");
  g_AutoStudyUIDAETitles.Set({});
  ASSERT_TRUE(LoadAETitlesFile(path_));
  EXPECT_EQ(g_StudyUIDRoot.Get(), root);
  std::vector<std::string> expected = titles;
  expected.back() = std::string(63, 'x');  // a record holds 63 units and its zero unit
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), expected);
}

TEST_F(AETitlesFileTest, AnUnwritablePathFails) {
  EXPECT_FALSE(SaveAETitlesFile(folder_.File("missing/AETitles.cfg")));
}

}  // namespace
