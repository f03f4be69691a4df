/*
 * Checks how the service turns its settings file, and the AE-titles file that one may name, into
 * global settings. Each test writes a file below a temporary folder that stands in for the
 * machine's configuration root, calls a reader and compares the globals with what it expects. The
 * expectations cover defaults, range and length limits, messages on standard error and the errors
 * that stop a start. The globals are shared by the whole test program, so the fixture saves them
 * before a test changes them.
 */
#include "service/ServiceSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dicom/CharacterSets.h"
#include "net/hl7/HL7OrderIntake.h"
#include "platform/SettingsStore.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/WorklistCleanup.h"
#include "worklist/WorklistDatabase.h"
#include "worklist/WorklistMatching.h"

namespace {

class ServiceSettingsTest : public ::testing::Test {
 protected:
  // GoogleTest calls this after the fixture's members are built, so the scoped members have seen
  // the globals before these assignments. The path is assigned before the call because the call
  // changes it: the tests then find WL2 in it as the key's name.
  void SetUp() override {
    g_SettingsKeyPath = "SOFTWARE\\Corvane\\Reraz Worklist Service\\Settings\\";
    SetServiceNameFromProgram("/opt/reraz/bin/WL2.exe");
  }

  // Opening the stream truncates, so each call replaces the whole key instead of adding to it. The
  // stream is a temporary that closes at the end of the statement, so the text is on disk before a
  // reader opens it.
  void WriteKey(const std::string& lines) {
    std::filesystem::create_directories(folder_ + "/Corvane");
    std::ofstream(folder_ + "/Corvane/WL2.conf") << "[Settings]\n" << lines;
  }

  // Members are built in the order declared: the folder must exist before its path is taken, and
  // the path before the environment variable is pointed at it.
  const TemporaryFolder folder{"reraz-service"};
  const std::string folder_ = folder.Path();
  const ScopedEnvironment machineRoot_{"RERAZ_MACHINE_CONFIG_DIR", folder_.c_str()};
  // Reading the key sets these; the next test finds them as they were.
  ScopedSetting<std::string> serviceName_{g_ServiceName};
  ScopedSetting<std::string> keyPath_{g_SettingsKeyPath};
  ScopedSetting<ServiceNetworkSettings> serviceSettings_{g_ServiceSettings};
  ScopedSetting<std::atomic<std::int32_t>> defaultCharset_{g_DefaultCharsetIndex};
  ScopedSetting<std::atomic<std::int32_t>> autoDelete_{g_AutoDeleteRecords};
  ScopedSetting<std::atomic<bool>> createIfUpdateFailed_{g_CreateNewRecordIfUpdateFailed};
  ScopedSetting<std::atomic<bool>> useClientAETitle_{g_UseClientAETitle};
  ScopedSetting<std::atomic<std::int32_t>> createStudyUID_{g_CreateStudyUID};
  ScopedSetting<LockedValue<std::string>> studyUIDRoot_{g_StudyUIDRoot};
  ScopedSetting<LockedValue<std::vector<std::string>>> autoStudyUIDTitles_{g_AutoStudyUIDAETitles};
};

}  // namespace

TEST_F(ServiceSettingsTest, RenamedExecutableReadsItsOwnKey) {
  EXPECT_EQ(g_ServiceName, "WL2");
  EXPECT_EQ(g_SettingsKeyPath, "SOFTWARE\\Corvane\\WL2\\Settings\\");
  EXPECT_EQ(ServiceSettingsFile(), folder_ + "/Corvane/WL2.conf");
  WriteKey("DICOM AE Title=wl2srv\nDICOM Port=104\nHL7 Port=0\n");
  ReadNetworkSettings();
  EXPECT_EQ(g_ServiceSettings.aeTitle, "WL2SRV");
  EXPECT_EQ(g_ServiceSettings.dicomPort, 104);
  // A port of 0 that is written down stays 0; only an absent one becomes 787, as the next test
  // shows.
  EXPECT_EQ(g_ServiceSettings.hl7Port, 0);
}

TEST_F(ServiceSettingsTest, KeyHoldingOnlyTheDatabaseTakesTheDefaults) {
  WriteKey("Database File=/data/WorklistDB.db\n");
  // Values other than the defaults, so the 0 and false expected below can only come from the read.
  g_DefaultCharsetIndex = 5;
  g_UseClientAETitle = true;
  ReadNetworkSettings();
  ReadCreateStudyUID();
  EXPECT_EQ(g_ServiceSettings.aeTitle, "VELTOSRV1");
  EXPECT_EQ(g_ServiceSettings.dicomPort, 11131);
  EXPECT_EQ(g_ServiceSettings.hl7Port, 787);
  EXPECT_EQ(g_ServiceSettings.sendAcknowledgement, 0);
  EXPECT_EQ(g_ServiceSettings.databasePath, "/data/WorklistDB.db");
  EXPECT_EQ(g_DefaultCharsetIndex, 0);
  EXPECT_EQ(g_AutoDeleteRecords, 0);
  EXPECT_TRUE(g_CreateNewRecordIfUpdateFailed);  // on when the key opens without the value
  EXPECT_FALSE(g_UseClientAETitle);
  EXPECT_EQ(g_CreateStudyUID, 0);
}

TEST_F(ServiceSettingsTest, MissingKeyTurnsUpdateFallbackOff) {
  // No WriteKey before this, so there is no file at all, unlike a key that opens but lacks the
  // value.
  ReadNetworkSettings();
  EXPECT_FALSE(g_CreateNewRecordIfUpdateFailed);
  EXPECT_EQ(g_ServiceSettings.aeTitle, "VELTOSRV1");
  EXPECT_EQ(g_ServiceSettings.databasePath, "");
}

TEST_F(ServiceSettingsTest, OutOfRangeIndexesAndOverlongTextsReadAsAbsent) {
  // Each value sits just past its limit: 17 where 16 is the last charset, 5 where 4 is the last
  // choice, 512 characters where 511 still fit. The last line differs: 7 is not taken as absent,
  // which would give 0, but reads as 1.
  WriteKey("Default Charset=17\nAuto Delete Records=5\nMonitoring Folder=" + std::string(512, 'a') +
           "\nDatabase File=" + std::string(511, 'b') + "\nCreate Study UI=7\n");
  ReadNetworkSettings();
  ReadCreateStudyUID();
  EXPECT_EQ(g_DefaultCharsetIndex, 0);
  EXPECT_EQ(g_AutoDeleteRecords, 0);
  EXPECT_EQ(g_ServiceSettings.monitoringFolder, "");
  EXPECT_EQ(g_ServiceSettings.databasePath, std::string(511, 'b'));
  EXPECT_EQ(g_CreateStudyUID, 1);

  // The highest values accepted, 16 and 4, to pin the other side of both limits.
  WriteKey("Default Charset=16\nAuto Delete Records=4\n");
  ReadNetworkSettings();
  EXPECT_EQ(g_DefaultCharsetIndex, 16);
  EXPECT_EQ(g_AutoDeleteRecords, 4);
}

// Regression: "10 " (a trailing blank), "17" and "abc" all started the service on Latin-1 and said
// nothing, so a UTF-8 order was then stored as Latin-1.
TEST_F(ServiceSettingsTest, DefaultCharsetIsReadTrimmedAndAnUnusableOneIsReported) {
  const struct {
    const char* line;
    std::int32_t index;
    const char* error;  // what standard error says, empty for nothing
  } cases[] = {
      {"Default Charset=10 \n", 10, ""},
      {"Default Charset= 16\n", 16, ""},
      {"Default Charset=17\n", 0,
       "WL2: \"Default Charset\" is \"17\", not a number from 0 to 16: 0 applies\n"},
      {"Default Charset=abc\n", 0,
       "WL2: \"Default Charset\" is \"abc\", not a number from 0 to 16: 0 applies\n"},
      {"Default Charset=-1\n", 0,
       "WL2: \"Default Charset\" is \"-1\", not a number from 0 to 16: 0 applies\n"},
      {"DICOM Port=104\n", 0, ""},
  };
  for (const auto& c : cases) {
    WriteKey(c.line);
    // Set anew for each case, so an expected 0 shows that the read reset the index and is not left
    // over from the case before.
    g_DefaultCharsetIndex = 5;
    ::testing::internal::CaptureStderr();
    ReadNetworkSettings();
    // Fetching the text also ends the capture, which must happen before the next round starts
    // another.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error) << c.line;
    EXPECT_EQ(g_DefaultCharsetIndex, c.index) << c.line;
  }
}

TEST_F(ServiceSettingsTest, AETitlesFileGivesTheRootAndTheTitles) {
  // Builds one 128-byte record: up to 64 UTF-16 units, low byte first, padded with zeros. "CT01"
  // fills 8 bytes and leaves 120 zero. A longer text would write past the end of the string.
  auto record = [](const std::u16string& text) {
    std::string bytes(128, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
      bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return bytes;
  };
  const std::string path = folder_ + "/AETitles.cfg";
  // The explicit lengths keep the zero bytes that a plain literal would end at. The two 8-byte
  // blocks and four records make 528 bytes. The first record is the root, the empty one adds no
  // title, and the 64 M's fill their record with no zero behind them, yet must be read whole.
  std::ofstream(path, std::ios::binary)
      << std::string("ACFG\0\0\0\0", 8) << std::string("\x01\0\0\0\0\0\0\0", 8) << record(u"1.2.826.0.1.99")
      << record(u"") << record(u"CT01") << record(std::u16string(64, u'M'));
  WriteKey("AE Titles File=" + path + "\n");
  std::string error;
  EXPECT_TRUE(ReadAETitlesFile(error));
  EXPECT_EQ(g_StudyUIDRoot.Get(), "1.2.826.0.1.99");
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), (std::vector<std::string>{"CT01", std::string(64, 'M')}));

  // A record cut short at the end is dropped, as it has always been; another header leaves both as
  // they were, and the start stops.
  std::ofstream(path, std::ios::binary | std::ios::app) << "short";
  EXPECT_TRUE(ReadAETitlesFile(error));
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), (std::vector<std::string>{"CT01", std::string(64, 'M')}));
  std::ofstream(path, std::ios::binary) << "ACFX" << std::string(4, '\0') << record(u"9.9");
  EXPECT_FALSE(ReadAETitlesFile(error));
  EXPECT_EQ(error,
            "the AE-titles file " + path + " cannot be used: its header is not \"ACFG\" and four zero bytes");
  EXPECT_EQ(g_StudyUIDRoot.Get(), "1.2.826.0.1.99");
  EXPECT_EQ(g_AutoStudyUIDAETitles.Get(), (std::vector<std::string>{"CT01", std::string(64, 'M')}));

  // No file: the default root and no list, as without the setting.
  std::filesystem::remove(path);
  EXPECT_TRUE(ReadAETitlesFile(error));
}

// Regression: a file that yielded no [Settings] (a byte-order mark before it, UTF-16, a typo in
// the section's name) started the service on the default ports, in the clear, open to everyone.
TEST_F(ServiceSettingsTest, ASettingsFileThatYieldsNoSettingsStopsTheStart) {
  const std::string file = folder_ + "/Corvane/WL2.conf";
  std::string error;
  EXPECT_TRUE(CheckSettingsFile(error)) << "no file: the defaults";
  EXPECT_EQ(error, "");

  // The error column holds only the end of the message, as the path is known only at run time. It
  // also decides the expected result: empty means the check returns true.
  const struct {
    const char* what;
    std::string text;
    const char* error;  // empty: the start goes on
  } cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF[Settings]\nDICOM Port=104\n", ""},
      {"an empty section", "[Settings]\n", ""},
      {"UTF-16", std::string("\xFF\xFE[\0S\0]\0", 8), " holds no [Settings] section"},
      {"another section", "[Setings]\nDICOM Port=104\n", " holds no [Settings] section"},
      {"an empty file", "", " holds no [Settings] section"},
  };
  std::filesystem::create_directories(folder_ + "/Corvane");
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary) << c.text;
    // Cleared so that a message from the case before cannot pass for this one's.
    error.clear();
    EXPECT_EQ(CheckSettingsFile(error), *c.error == '\0') << c.what;
    EXPECT_EQ(error, *c.error == '\0' ? "" : "the settings file " + file + c.error) << c.what;
  }
  // The file has to go first, since a directory cannot be created under a name already taken. A
  // directory at that path exists but cannot be read as a file, even by root, whom permission bits
  // would not stop.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  error.clear();
  EXPECT_FALSE(CheckSettingsFile(error));
  EXPECT_EQ(error, "the settings file " + file + " cannot be read");
}
