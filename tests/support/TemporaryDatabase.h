// A fresh temporary folder holding a worklist database made from the template and upgraded, with the
// server strings pointing at it; the settings of the worklist store are put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ServerState.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistDatabase.h"

class TemporaryDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateWorklistDatabaseFile(path));
    ASSERT_TRUE(PrepareWorklistDatabase(path));
    InitServer("RerazWorklistServer", "1.0.0.0", "RERAZ", path);
  }

  // Inserts one row per item, through the store.
  void Seed(std::vector<WorklistItem> items) {
    WorklistDatabase database;
    ASSERT_TRUE(database.Open(path));
    for (WorklistItem& item : items) {
      std::int64_t key = 0;
      ASSERT_TRUE(database.InsertItem(item, key)) << item.PATIENT_NAME;
    }
  }

  std::vector<WorklistItem> SelectAll() {
    WorklistDatabase database;
    std::vector<WorklistItem> items;
    EXPECT_TRUE(database.Open(path));
    database.SelectItems(BuildWorklistSelect("", "", "", "", "", "", "", ""), items);
    return items;
  }

  // What InitServer and the tests set is put back when the test ends.
  ScopedSetting<ServerStrings> serverStrings_{g_ServerStrings};
  ScopedSetting<std::atomic<std::int32_t>> createStudyUID_{g_CreateStudyUID, 0};
  ScopedSetting<LockedValue<std::vector<std::string>>> autoStudyUIDTitles_{g_AutoStudyUIDAETitles,
                                                                           std::vector<std::string>()};
  ScopedSetting<LockedValue<std::string>> studyUIDRoot_{g_StudyUIDRoot};
  const TemporaryFolder temporary_{"reraz-store"};
  const std::string folder = temporary_.Path();
  const std::string path = folder + "/WorklistDB.db";
};
