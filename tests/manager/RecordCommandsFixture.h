// The frame of the record command tests: a real worklist database (the HL7 intake's fixture), the
// desktop and dialog doubles, and the Study UID values put back afterwards.
#pragma once

#include <string>
#include <vector>

#include "manager/dialogs/DialogFactory.h"
#include "tests/support/DialogFactoryDouble.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/WidgetFixture.h"
#include "worklist/HL7OrderBuilder.h"
#include "worklist/WorklistDatabase.h"

class RecordCommandsFixture : public HL7IntakeFixture {
 protected:
  void SetUp() override {
    HL7IntakeFixture::SetUp();
    SetDialogFactory(&dialogs);
  }
  void TearDown() override {
    SetDialogFactory(nullptr);
    HL7IntakeFixture::TearDown();
  }

  // The record as the list would hold it: stored, with its key.
  static WorklistItem Stored(WorklistItem item) {
    EXPECT_TRUE(InsertWorklistRecord(item));
    return item;
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const RecordedMessage& message : desktop.messages) texts.push_back(message.text);
    return texts;
  }
  std::string File(const std::string& name, const std::string& bytes) const {
    const std::string path = folder_ + name;
    WriteFile(path, bytes);
    return path;
  }

  WidgetEnvironment widgets_;
  DesktopServicesDouble& desktop = widgets_.desktop;
  DialogFactoryDouble dialogs;
  ScopedSetting<LockedValue<std::string>> studyUIDRoot_{g_StudyUIDRoot};
  ScopedSetting<LockedValue<std::vector<std::string>>> studyUIDTitles_{g_AutoStudyUIDAETitles};
  ScopedSetting<std::string> sendingApplication_{g_SendingApplication, "WLS"};
  ScopedSetting<std::string> sendingFacility_{g_SendingFacility, "HOSP"};
};
