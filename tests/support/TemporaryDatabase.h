// A fresh folder under mkdtemp holding a worklist database made from the template and upgraded,
// with the server strings pointing at it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ServerState.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistDatabase.h"

class TemporaryDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "reraz-store-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    path = folder + "/WorklistDB.db";
    ASSERT_TRUE(CreateWorklistDatabaseFile(path));
    ASSERT_TRUE(UpgradeWorklistDatabase(path));
    InitServer("RerazWorklistServer", "1.0.0.0", "RERAZ", path);
    g_CreateStudyUID = 0;
    g_AutoStudyUIDAETitles.Set({});
  }
  void TearDown() override {
    g_CreateStudyUID = 1;
    g_AutoStudyUIDAETitles.Set({});
    std::filesystem::remove_all(folder);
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

  std::string folder;
  std::string path;
};
