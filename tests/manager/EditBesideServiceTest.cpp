// The operator's edit of a record while the service takes orders for it over MLLP, on the same
// file: the service program in a process of its own, the editor a double that lets an order be
// answered while it is open.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "manager/commands/RecordCommands.h"
#include "tests/manager/RecordCommandsFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/WaitForState.h"

namespace {

class EditBesideServiceTest : public RecordCommandsFixture {
 protected:
  void TearDown() override {
    if (service_ > 0) {
      ::kill(service_, SIGTERM);
      ::waitpid(service_, nullptr, 0);
    }
    RecordCommandsFixture::TearDown();
  }

  // The service on the fixture's database, with "Create New Record If Update Failed" as given (the
  // manager reads the same setting); returns once its HL7 port answers.
  void StartService(bool createNewRecordIfUpdateFailed) {
    std::filesystem::create_directories(folder_ + "etc/Corvane");
    hl7Port_ = FreeLoopbackPort();
    std::ofstream(folder_ + "etc/Corvane/RerazWorklistService.conf")
        << "[Settings]\nDICOM Port=" << FreeLoopbackPort() << "\nHL7 Port=" << hl7Port_
        << "\nDatabase File=" << databasePath_
        << "\nSend Acknowledgement=1\nCreate New Record If Update Failed="
        << (createNewRecordIfUpdateFailed ? 1 : 0) << "\n";
    g_CreateNewRecordIfUpdateFailed = createNewRecordIfUpdateFailed;
    service_ = SpawnQuietly({RERAZ_SERVICE_EXE});
    ASSERT_GT(service_, 0);
    ASSERT_TRUE(WaitForState([this] { return LoopbackPortAnswers(hl7Port_); }))
        << "the service did not start";
  }

  // DOE^JANE's CT of RP1 in CTROOM1 at 15:00, as the order system sends it.
  static WorklistItem Ordered() {
    WorklistItem item;
    item.PATIENT_NAME = "DOE^JANE";
    item.PATIENT_ID = "P-OPS2";
    item.ACCESSION_NUMBER = "A-OPS2";
    item.REQUESTED_PROCEDURE_ID = "RP1";
    item.MODALITY = "CT";
    item.SCHEDULED_STATION_AE_TITLE = "CT1";
    item.SCHEDULED_STATION_NAME = "CTROOM1";
    item.START_DATE = "20261215";
    item.START_TIME = "150000";
    return item;
  }
  // Sends the order with its own control id to the service; whether it was answered AA.
  bool Send(const WorklistItem& item, const std::string& orderControl) {
    const std::string text =
        WithField(OrderText(item, orderControl), "MSH", 9, "CTL-" + std::to_string(++sent_));
    MllpPeer peer(hl7Port_);
    return peer.Connected() && peer.Send("\x0b" + text + "\x1c\r") &&
           peer.Answer().find("\rMSA|AA|") != std::string::npos;
  }
  // The record as the main window's list holds it.
  WorklistItem Listed() {
    const std::vector<WorklistItem> rows = Rows();
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? WorklistItem{} : rows.front();
  }

  const ScopedEnvironment machineConfig_{"RERAZ_MACHINE_CONFIG_DIR", (folder_ + "etc").c_str()};
  int hl7Port_ = 0;
  int sent_ = 0;
  pid_t service_ = -1;
};

// The SC moves the procedure to ROOM9 at 17:00 while the editor is open. The save wrote the whole
// record as opened: the row went back to CTROOM1 at 15:00 and to the NW's message.
TEST_F(EditBesideServiceTest, AnUpdateAcknowledgedWhileTheEditorIsOpenKeepsWhatTheOperatorLeftAlone) {
  struct Case {
    const char* what;
    bool orderMeanwhile;
    bool operatorMovesTheStation;
    const char* station;
    const char* time;
  };
  const Case cases[] = {
      {"a plain edit", false, false, "CTROOM1", "150000"},
      {"the modality alone", true, false, "ROOM9", "170000"},
      {"the station too", true, true, "ROOM2", "170000"},
  };
  StartService(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Send(Ordered(), "NW"));
    const WorklistItem opened = Listed();
    WorklistItem moved = Ordered();
    moved.SCHEDULED_STATION_NAME = "ROOM9";
    moved.START_TIME = "170000";

    dialogs.editorEdits = {[&](WorklistItem& record) {
      if (c.orderMeanwhile) {
        ASSERT_TRUE(Send(moved, "SC"));
      }
      record.MODALITY = "MR";
      if (c.operatorMovesTheStation) record.SCHEDULED_STATION_NAME = "ROOM2";
    }};
    WorklistItem shown;
    ASSERT_EQ(EditRecord(opened, [&](const WorklistItem& stored) { shown = stored; }), RecordEdit::Updated);
    EXPECT_EQ(MessageTexts().back(), "The record was updated successfully");

    const WorklistItem row = Listed();
    EXPECT_EQ(row.WORKLIST_PRKEY, opened.WORKLIST_PRKEY);
    EXPECT_EQ(row.MODALITY, "MR");
    EXPECT_EQ(row.SCHEDULED_STATION_NAME, c.station);
    EXPECT_EQ(row.START_TIME, c.time);
    EXPECT_EQ(row.MESSAGE.find("ORC|SC|") != std::string::npos, c.orderMeanwhile)
        << "the row's message: the SC's once it came";
    EXPECT_TRUE(shown == row && shown.MESSAGE == row.MESSAGE) << "the list shows the row as stored";

    ASSERT_TRUE(Send(Ordered(), "CA"));
    ASSERT_TRUE(Rows().empty());
  }
}

// A CA removes the row while the editor is open. With "Create New Record If Update Failed" 1 the
// save inserted the record again, told success, and the cancelled procedure was back on the
// worklist.
TEST_F(EditBesideServiceTest, ACancelAcknowledgedWhileTheEditorIsOpenIsNeverUndone) {
  for (const bool createNew : {true, false}) {
    SCOPED_TRACE(createNew ? "Create New Record If Update Failed 1" : "0");
    StartService(createNew);
    ASSERT_TRUE(Send(Ordered(), "NW"));
    const WorklistItem opened = Listed();

    dialogs.editorEdits = {[&](WorklistItem& record) {
      ASSERT_TRUE(Send(Ordered(), "CA"));
      record.MODALITY = "MR";
    }};
    bool told = false;
    EXPECT_EQ(EditRecord(opened, [&](const WorklistItem&) { told = true; }), RecordEdit::NotUpdated);
    EXPECT_FALSE(told);
    EXPECT_EQ(MessageTexts().back(), "The record could not be updated");
    EXPECT_TRUE(Rows().empty());

    ::kill(service_, SIGTERM);
    ::waitpid(service_, nullptr, 0);
    service_ = -1;
  }
}

}  // namespace
