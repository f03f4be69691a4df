// A fresh worklist database in a temporary folder, the server state pointing at it, and helpers to
// write HL7 orders, read the worklist back and look at the raw message files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dicom/CharacterSets.h"
#include "net/ServerRuntime.h"
#include "net/hl7/HL7OrderIntake.h"
#include "platform/Text.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/HL7FieldMapping.h"
#include "worklist/HL7OrderBuilder.h"
#include "worklist/WorklistDatabase.h"
#include "worklist/WorklistItem.h"

class HL7IntakeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateWorklistDatabaseFile(databasePath_));
    ASSERT_TRUE(PrepareWorklistDatabase(databasePath_));
    InitServer("RerazWorklistService", "1.0", "RERAZ", databasePath_);
    g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());
  }
  void TearDown() override { g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues()); }

 public:
  // An order for one patient; `n` makes it distinct from the others. The order message does not
  // carry the Study Instance UID.
  static WorklistItem Order(int n = 1) {
    WorklistItem item;
    item.PATIENT_NAME = Format("M\xC3\xBCller^Hans%d", n);
    item.PATIENT_ID = Format("P%05d", n);
    item.PATIENT_BIRTHDATE = "19700101";
    item.PATIENT_SEX = "M";
    item.ACCESSION_NUMBER = Format("A%05d", n);
    item.MODALITY = "CT";
    item.SCHEDULED_STATION_AE_TITLE = "CT01";
    item.SCHEDULED_STATION_NAME = "CT ROOM";
    item.START_DATE = "20261215";
    item.START_TIME = "093000";
    item.REQUESTED_PROCEDURE_ID = Format("RP%05d", n);
    item.SCHEDULED_PROCEDURE_STEP_ID = Format("SPS%05d", n);
    item.SCHEDULED_PROCEDURE_STEP_DESCRIPTION = "CT HEAD";
    return item;
  }

  // The order as HL7 text with the given order control code (ORC-1) and MSH-16.
  static std::string OrderText(const WorklistItem& item, const std::string& orderControl = "NW",
                               const std::string& acceptAcknowledgement = "") {
    // A fixed time stamp, so that the same order always gives the same text.
    std::tm stamp{};
    stamp.tm_year = 2026 - 1900;
    stamp.tm_mon = 11;
    stamp.tm_mday = 15;
    stamp.tm_hour = 8;
    std::string text = ReplaceAll(BuildHL7OrderMessage(item, "RIS", "RADIOLOGY", stamp), "\r\n", "\r");
    text = WithField(text, "MSH", 9, "CTL" + item.PATIENT_ID);  // MSH-10, the message control id
    text = WithField(text, "MSH", 15, acceptAcknowledgement);   // MSH-16 (MSH-1 is the separator itself)
    return WithField(text, "ORC", 1, orderControl);
  }

  // The text (segments ending in CR) with field `field` of each segment named `segment` set to the
  // value; in MSH the bar itself is MSH-1, so field n there is MSH-(n+1).
  static std::string WithField(const std::string& text, const std::string& segment, std::size_t field,
                               const std::string& value) {
    std::istringstream stream(text);
    std::string out;
    for (std::string line; std::getline(stream, line, '\r');) {
      std::vector<std::string> fields;
      std::size_t start = 0;
      for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
        fields.push_back(line.substr(start, bar - start));
      fields.push_back(line.substr(start));
      if (fields[0] == segment) {
        fields.resize(std::max(fields.size(), field + 1));
        fields[field] = value;
      }
      for (std::size_t i = 0; i < fields.size(); ++i) out += (i == 0 ? "" : "|") + fields[i];
      out += "\r";
    }
    return out;
  }

  // The order text as bytes in the default character set.
  static std::string OrderBytes(const WorklistItem& item, const std::string& orderControl = "NW",
                                const std::string& acceptAcknowledgement = "") {
    return ConvertMessageToCharset(OrderText(item, orderControl, acceptAcknowledgement), DefaultCharset());
  }

 protected:
  std::vector<WorklistItem> Rows() const {
    WorklistDatabase database;
    std::vector<WorklistItem> rows;
    if (database.Open(databasePath_))
      database.SelectItems(BuildWorklistSelect("", "", "", "", "", "", "", ""), rows);
    return rows;
  }

  // The raw message files written so far, by name. The server writes a message's file behind its
  // answer, on a connection thread: once none runs, every file is there.
  std::vector<std::filesystem::path> MessageFiles() const {
    WaitForState([] { return RunningConnectionThreads() == 0; });
    std::vector<std::filesystem::path> files;
    const std::filesystem::path logs = folder_ + ".Log Files";
    if (!std::filesystem::exists(logs)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs)) {
      if (entry.is_regular_file() &&
          entry.path().filename().string().find(" - Message ") != std::string::npos)
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The settings the intake reads, as a test starts from them; each is put back when the test ends.
  ScopedSetting<ServerStrings> serverStrings_{g_ServerStrings};
  ScopedSetting<std::atomic<std::int32_t>> defaultCharset_{g_DefaultCharsetIndex, 0};  // ISO_IR 100
  ScopedSetting<std::atomic<bool>> alwaysAcknowledge_{g_AlwaysAcknowledge, false};
  ScopedSetting<std::atomic<bool>> createIfUpdateFailed_{g_CreateNewRecordIfUpdateFailed, false};
  ScopedSetting<std::atomic<bool>> serviceFileIntake_{g_ServiceFileIntake};
  ScopedSetting<std::atomic<std::int32_t>> createStudyUID_{g_CreateStudyUID, 0};
  // A monitored-folder file is taken by the pass after the one that first saw it, if unchanged.
  ScopedSetting<std::atomic<int>> monitoredFileQuiet_{g_MonitoredFileQuietMs, 0};
  // In memory where there is a tmpfs: thousands of commits would otherwise wait for the disk.
  const TemporaryFolder temporary_{"reraz-intake", TemporaryFolder::InMemory()};
  const std::string folder_ = temporary_.Path() + "/";
  const std::string databasePath_ = folder_ + "Worklist.db";
};

// The intake fixture with a monitored folder, inbox_, beside the database.
class MonitoredFolderFixture : public HL7IntakeFixture {
 protected:
  void SetUp() override {
    HL7IntakeFixture::SetUp();
    std::filesystem::create_directory(inbox_);
  }

  // The names in the monitored folder, in name order.
  std::vector<std::string> Inbox() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(inbox_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void Drop(const std::string& name, const std::string& bytes) const { WriteFile(inbox_ + name, bytes); }

  const std::string inbox_ = folder_ + "inbox/";
};

// The HL7 listener of the server core on a free loopback port, over the intake fixture's database.
class HL7ServerFixture : public HL7IntakeFixture {
 protected:
  void SetUp() override {
    HL7IntakeFixture::SetUp();
    port_ = FreeLoopbackPort();
    StartServer("RerazWorklistService", "1.0", 0, "RERAZ", port_, 0, databasePath_);
    ASSERT_EQ(WaitForListenerBind(g_HL7Listener, 30000), 0);
  }
  void TearDown() override {
    ShutdownServer();
    HL7IntakeFixture::TearDown();
  }

  int port_ = 0;
};
