// The main road of the manager, as a new user goes it: the start-up as the program wires it (the
// real settings files and systemd control, here on the fake systemctl) serving in-process on high
// ports, the main window on it; then an order from python3-hl7's mllp_send, found by "Today", viewed
// in the editor and its HL7 message in the viewer; findscu -W finds it and echoscu is answered, and
// both associations reach Service.log within a pass of timer 2. And the built programs, side by side
// in the build's one program folder: Setup turns the service on and back off.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "manager/dialogs/CDlgHL7Viewer.h"
#include "manager/dialogs/CDlgNetworkSetup.h"
#include "manager/dialogs/CDlgServiceLogOn.h"
#include "manager/dialogs/CDlgWorklistItem.h"
#include "manager/ui/CSortListCtrl.h"
#include "manager/window/CRerazWorklistServerDlg.h"
#include "platform/SystemdServiceControl.h"
#include "tests/manager/ManagerTestFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/SampleOrder.h"
#include "worklist/ServiceLog.h"

namespace {

class ManagerRoadTest : public ManagerDialogTest {
 protected:
  // Today's order of the sample file, in a file of its own.
  std::string TodaysOrderFile() {
    const std::string path = folder_.File("order.hl7");
    std::ofstream(path, std::ios::binary) << TodaysSampleOrder();
    return path;
  }

  // The start-up as main runs it, `walk` on its shown main window, then the end with code 0.
  static void RunAsMain(ManagerStartup startup, const std::function<void(CRerazWorklistServerDlg&)>& walk) {
    bool walked = false;
    startup.runMainWindow = [&] {
      CRerazWorklistServerDlg window;
      window.Create();
      window.show();
      walk(window);
      window.close();
      walked = true;
    };
    theApp.InitInstance(std::move(startup));
    EXPECT_EQ(theApp.ExitInstance(), 0);
    EXPECT_TRUE(walked);
  }

  // Lets the window's timers run until `done`, for as long as a busy machine may need.
  static bool RunEventsUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
  }
};

TEST_F(ManagerRoadTest, AnOrderArrivesIsListedViewedFoundAndLogged) {
  const int dicomPort = FreeLoopbackPort();
  const int hl7Port = FreeLoopbackPort();
  g_ProgramName.Set("RerazWorklistServer");
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "Run Server As Service", 0));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "DICOM Port", dicomPort));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "HL7 Port", hl7Port));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "Send Acknowledgement", 1));
  // Any caller sees every order, not only the station whose AE title and name it calls with.
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "Use Client AE Title", 0));
  const std::string order = TodaysOrderFile();

  SystemdServiceControl systemd;
  ManagerStartup startup = Startup();
  startup.serviceControl = &systemd;
  startup.messages = &Desktop();
  const auto walk = [&](CRerazWorklistServerDlg& window) {
    auto* list = window.ControlAs<CSortListCtrl>(CRerazWorklistServerDlg::kListId);
    EXPECT_TRUE(std::filesystem::exists(DataFolder() + "WorklistDB.db"));
    EXPECT_TRUE(std::filesystem::exists(DataFolder() + ".Log Files/Service.log"));
    EXPECT_EQ(list->ColumnCount(), 21);
    EXPECT_EQ(list->ItemCount(), 0);

    const std::string ack = folder_.File("ack.txt");
    EXPECT_EQ(RunProgram({"/usr/bin/python3", "/usr/bin/mllp_send", "--loose", "--port",
                          std::to_string(hl7Port), "--file", order, "127.0.0.1"},
                         ack),
              0);
    EXPECT_NE(ReadFile(ack).find("MSA|AA"), std::string::npos) << ReadFile(ack);

    window.OnSearchToday();
    ASSERT_EQ(list->ItemCount(), 1);
    EXPECT_EQ(list->RowData(0)->texts[1], "DOE^JANE");

    // A double click: the editor in view mode, and from it the viewer on the order's message.
    int mode = -1;
    std::string viewedMessage;
    QTimer::singleShot(0, [&] {
      auto* editor = qobject_cast<CDlgWorklistItem*>(QApplication::activeModalWidget());
      if (!editor) return;
      mode = editor->Mode();
      QTimer::singleShot(0, [&] {
        if (auto* viewer = qobject_cast<CDlgHL7Viewer*>(QApplication::activeModalWidget())) {
          viewedMessage = viewer->m_message;
          viewer->EndDialog(IDCANCEL);
        }
      });
      editor->ControlAs<QPushButton>(CDlgWorklistItem::kViewMessageId)->click();
      editor->EndDialog(IDCANCEL);
    });
    emit list->doubleClicked(list->model()->index(0, 3));
    EXPECT_EQ(mode, 5);
    EXPECT_NE(viewedMessage.find("ORM^O01"), std::string::npos) << viewedMessage;

    const std::string found = folder_.File("findscu.txt");
    EXPECT_EQ(RunProgram(
                  {"findscu", "-v", "-W", "-aet", "MODALITY1", "-aec", "VELTOWL1", "-k", "PatientName=", "-k",
                   "ScheduledProcedureStepSequence[0].Modality=CT", "127.0.0.1", std::to_string(dicomPort)},
                  found, PeerErrors::InOutput),
              0);
    EXPECT_NE(ReadFile(found).find("DOE^JANE"), std::string::npos) << ReadFile(found);
    EXPECT_EQ(RunProgram({"echoscu", "-aet", "MODALITY1", "-aec", "VELTOWL1", "127.0.0.1",
                          std::to_string(dicomPort)}),
              0);

    std::vector<ServiceLogRecord> rows;
    EXPECT_TRUE(RunEventsUntil([&] {
      rows.clear();
      ReadServiceLog("SCP", "", "", rows);
      return rows.size() >= 2;
    }));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].SERVICE, "C-FIND");
    EXPECT_EQ(rows[1].SERVICE, "C-ECHO");
    EXPECT_EQ(rows[0].PEER_AE_TITLE, "MODALITY1");
    EXPECT_TRUE(desktop.messages.empty()) << desktop.messages[0].text;
  };
  RunAsMain(std::move(startup), walk);
}

// The build puts the service program beside the manager, where the manager looks for it.
TEST_F(ManagerRoadTest, TheBuiltManagerFindsTheBuiltServiceBesideIt) {
  theApp.SetProgram([] {
    ManagerStartup startup;
    startup.programPath = RERAZ_MANAGER_EXE;
    return startup;
  }());
  EXPECT_EQ(theApp.ServiceExecutablePath, RERAZ_SERVICE_EXE);
  EXPECT_EQ(::access(theApp.ServiceExecutablePath.c_str(), X_OK), 0) << theApp.ServiceExecutablePath;
}

// As an operator does it, with clicks: Setup, tick "Run the server as service", OK installs and
// starts the unit of the built service program; Setup, clear the box, OK removes it, and the
// manager serves in-process again.
TEST_F(ManagerRoadTest, SetupRunsTheBuiltServiceAndGoesBackToModeZero) {
  const int dicomPort = FreeLoopbackPort();
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "Run Server As Service", 0));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "DICOM Port", dicomPort));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "HL7 Port", 0));
  ScopedSetting<std::function<bool()>> administrator{g_AdministratorCheck, [] { return true; }};
  SystemdServiceControl systemd;
  ManagerStartup startup = Startup();
  startup.programPath = RERAZ_MANAGER_EXE;
  startup.serviceControl = &systemd;
  startup.messages = &Desktop();
  const std::string unit = root_ + "/units/RerazWorklistService.service";
  const auto echo = [&] {
    return RunPeerCommand("echoscu -to 5 127.0.0.1 " + std::to_string(dicomPort) + " 2>&1");
  };

  // Setup from its toolbar button; the box clicked where its indicator is, then OK.
  const auto setupClickingTheBox = [](CRerazWorklistServerDlg& window, bool expectChecked) {
    QTimer::singleShot(0, [expectChecked] {
      auto* setup = qobject_cast<CDlgNetworkSetup*>(QApplication::activeModalWidget());
      ASSERT_NE(setup, nullptr);
      auto* box = setup->ControlAs<QCheckBox>(CDlgNetworkSetup::kRunAsServiceId);
      EXPECT_TRUE(box->isEnabled()) << "the service program stands beside the manager";
      EXPECT_EQ(box->isChecked(), expectChecked);
      // Setting the box asks for the service's log-on account first.
      QTimer::singleShot(0, [] {
        if (auto* logOn = qobject_cast<CDlgServiceLogOn*>(QApplication::activeModalWidget()))
          QTest::mouseClick(logOn->findChild<QPushButton*>(QString::number(IDOK)), Qt::LeftButton);
      });
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
      EXPECT_NE(box->isChecked(), expectChecked);
      QTest::mouseClick(setup->ControlAs<QPushButton>(IDOK), Qt::LeftButton);
    });
    QWidget* button = window.ControlAs<QWidget>(1164);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  };

  const auto walk = [&](CRerazWorklistServerDlg& window) {
    EXPECT_EQ(echo(), "") << "mode 0: served in-process";

    setupClickingTheBox(window, false);
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Run Server As Service", -1), 1);
    EXPECT_NE(ReadFile(unit).find("ExecStart=\"" RERAZ_SERVICE_EXE "\"\n"), std::string::npos)
        << ReadFile(unit);
    const std::vector<std::string> calls = SystemctlCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "enable RerazWorklistService.service"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "start RerazWorklistService.service"), calls.end());
    EXPECT_NE(echo(), "") << "mode 1: the manager no longer serves";

    setupClickingTheBox(window, true);
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Run Server As Service", -1), 0);
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_EQ(echo(), "") << "back in mode 0";
    EXPECT_TRUE(desktop.messages.empty()) << desktop.messages[0].text;
  };
  RunAsMain(std::move(startup), walk);
}

}  // namespace
