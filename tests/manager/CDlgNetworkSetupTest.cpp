// The program setup and debug-mode dialogs: what they show, what OK writes and applies, and what
// Cancel leaves; the run mode's real effects behind one OK.
#include "manager/dialogs/CDlgNetworkSetup.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "manager/dialogs/CDlgDebugMode.h"
#include "manager/dialogs/CDlgServiceLogOn.h"
#include "manager/ui/CButtonColor.h"
#include "net/requester/MCEchoSCU.h"
#include "platform/SettingsStore.h"
#include "platform/SystemdServiceControl.h"
#include "tests/manager/ManagerTestFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "worklist/HL7OrderBuilder.h"
#include "worklist/WorklistCleanup.h"
#include "worklist/WorklistMatching.h"

namespace {

using Addresses = std::optional<std::vector<std::string>>;

class SetupDialogTest : public ManagerDialogTest {
 protected:
  void SetUp() override {
    ManagerDialogTest::SetUp();
    // The service program has to be there, since the run-as-service box is disabled without it.
    // The test that needs it missing removes it itself.
    MakeServiceExecutable();
  }

  template <class T>
  T* Control(int id) {
    return dialog_.ControlAs<T>(id);
  }
  QCheckBox* RunAsService() { return Control<QCheckBox>(CDlgNetworkSetup::kRunAsServiceId); }
  void ClickOk() { Control<QPushButton>(IDOK)->click(); }
  // The settings file as raw text, so a test can compare it whole before and after a click and
  // notice any write, not just one to a key it thought of.
  std::string Profile() const { return ReadFile(SettingsStore::UserFile(g_ProgramName.Get())); }
  // Closes the next modal dialog as soon as it runs and notes its class.
  void CancelNextModal() {
    // Must be called before the click that opens the dialog, because that click does not return
    // until the dialog ends. The timer then fires inside the dialog's own event loop. With no
    // modal dialog up, modalSeen_ keeps its old value.
    QTimer::singleShot(0, [this] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        modalSeen_ = modal->metaObject()->className();
        qobject_cast<QDialog*>(modal)->reject();
      }
    });
  }

  // A fixed answer makes the address label the same on any machine.
  ScopedSetting<std::function<Addresses()>> addresses_{g_LocalAddressQuery,
                                                       [] { return Addresses{{"10.1.2.3"}}; }};
  // Tests run without administrator rights unless they assign g_AdministratorCheck themselves.
  ScopedSetting<std::function<bool()>> administrator_{g_AdministratorCheck, [] { return false; }};
  // Nothing listens unless a test asks: the run mode starts no listener on ports 0.
  ScopedSetting<std::atomic<int>> bindWait_{g_ListenerBindWaitMs, 2000};
  std::string modalSeen_;
  // Declared last, so it is destroyed before the settings above it. It is constructed before SetUp
  // runs, which is why tests prepare the profile and the process-wide values first and then call
  // Create, where they are read.
  CDlgNetworkSetup dialog_;
};

TEST(LocalIPAddress, FirstAddressThatIsNeitherLoopbackNorAny) {
  const struct {
    const char* what;
    Addresses addresses;
    const char* shown;
  } cases[] = {
      {"loopback and 0.0.0.0 only", Addresses{{"127.0.0.1", "0.0.0.0"}}, "127.0.0.1"},
      {"two qualifying, the first in order", Addresses{{"127.0.0.1", "192.168.1.20", "10.0.0.5"}},
       "192.168.1.20"},
      {"other loopback addresses qualify", Addresses{{"127.0.1.1"}}, "127.0.1.1"},
      {"no address", Addresses{std::vector<std::string>{}}, "127.0.0.1"},
      {"the query fails", std::nullopt, "127.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseLocalIPAddress(c.addresses), c.shown) << c.what;
  // The real addresses depend on the machine, so the check is limited to their dotted form; an
  // empty list passes too.
  const Addresses real = QueryLocalIPv4Addresses();
  ASSERT_TRUE(real.has_value());
  for (const std::string& address : *real)
    EXPECT_EQ(std::count(address.begin(), address.end(), '.'), 3) << address;
}

TEST_F(SetupDialogTest, ShowsTheProfileTheAddressAndTranslatedTexts) {
  UseFixtureLanguage(
      {{"Program Setup", "Configuration"}, {"Never", "Jamais"}, {"Older than 7 days", "7 jours"}});
  // Neither value is in the profile, so the lists must open on these. Two different numbers show
  // that the two lists are not mixed up.
  g_DefaultCharsetIndex = 3;
  g_AutoDeleteRecords = 2;
  dialog_.Create();
  EXPECT_EQ(Control<CButtonColor>(CDlgNetworkSetup::kHeaderId)->Caption(), "Configuration");
  EXPECT_EQ(Control<QLineEdit>(CDlgNetworkSetup::kAETitleId)->text(), "VELTOWL1");
  EXPECT_EQ(Control<QLineEdit>(CDlgNetworkSetup::kDicomPortId)->text(), "11131");
  EXPECT_EQ(Control<QLineEdit>(CDlgNetworkSetup::kHL7PortId)->text(), "787");
  EXPECT_EQ(Control<QLineEdit>(CDlgNetworkSetup::kSendingApplicationId)->text(), "Corvane");
  EXPECT_EQ(Control<QLabel>(CDlgNetworkSetup::kIPAddressId)->text(), "10.1.2.3");
  EXPECT_TRUE(Control<QCheckBox>(CDlgNetworkSetup::kUseClientAETitleId)->isChecked()) << "absent means set";
  EXPECT_FALSE(Control<QCheckBox>(CDlgNetworkSetup::kSendAcknowledgementId)->isChecked());

  auto* charsets = Control<QComboBox>(CDlgNetworkSetup::kCharsetListId);
  // Seventeen entries make 0 to 16 the valid indexes; the next test stores 17 as the first one
  // outside.
  ASSERT_EQ(charsets->count(), 17);
  EXPECT_EQ(charsets->itemText(0).toStdString(), g_CharacterSets[0].displayName);
  EXPECT_EQ(charsets->currentIndex(), 3) << "absent, the current process-wide value";
  auto* cleanUp = Control<QComboBox>(CDlgNetworkSetup::kCleanUpListId);
  ASSERT_EQ(cleanUp->count(), 5);
  EXPECT_EQ(cleanUp->itemText(0), "Jamais");
  EXPECT_EQ(cleanUp->itemText(1), "7 jours");
  // The fixture language has no entry for this text, so the expected value is whatever
  // TranslateText gives for it.
  EXPECT_EQ(cleanUp->itemText(4).toStdString(), TranslateText(kFixtureLanguage, "Older than 3 months"));
  EXPECT_EQ(cleanUp->currentIndex(), 2);
}

// A stored index outside its list opens as 0: never selected out of range, never a row.
TEST_F(SetupDialogTest, StoredIndexesOutOfRangeOpenAsZero) {
  // Both start at something other than 0, so the zeros found at the end prove that Create
  // overwrote them.
  g_DefaultCharsetIndex = 5;
  g_AutoDeleteRecords = 3;
  // The two stored values lie just outside their lists, one past the end and one before the start.
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "Default Charset", 17));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "Auto Delete Records", -1));
  dialog_.Create();
  EXPECT_EQ(Control<QComboBox>(CDlgNetworkSetup::kCharsetListId)->currentIndex(), 0);
  EXPECT_EQ(Control<QComboBox>(CDlgNetworkSetup::kCleanUpListId)->currentIndex(), 0);
  EXPECT_EQ(g_DefaultCharsetIndex.load(), 0);
  EXPECT_EQ(g_AutoDeleteRecords.load(), 0);
}

// Checked requires a service program as well as an installed service, and enabled requires the
// program. In the first two cases the stored value says the opposite of the service, so a box
// filled from the profile would fail.
TEST_F(SetupDialogTest, TheBoxShowsTheServiceNotTheProfile) {
  const struct {
    const char* what;
    bool executable;
    bool installed;
    int stored;
    bool checked;
    bool enabled;
  } cases[] = {
      {"installed, the profile says 0", true, true, 0, true, true},
      {"not installed, the profile says 1", true, false, 1, false, true},
      {"no service program", false, true, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is not put back, so the case without it has to stay last in the table. The OK after
    // the loop relies on it still being gone.
    if (!c.executable) std::filesystem::remove(theApp.ServiceExecutablePath);
    control_.installed = c.installed;
    ASSERT_TRUE(WriteProfileInt(kSettingsSection, "Run Server As Service", c.stored));
    CDlgNetworkSetup dialog;
    dialog.Create();
    auto* box = dialog.ControlAs<QCheckBox>(CDlgNetworkSetup::kRunAsServiceId);
    EXPECT_EQ(box->isChecked(), c.checked);
    EXPECT_EQ(box->isEnabled(), c.enabled);
  }
  // Without the service program OK stores 0.
  g_ServerCoreOperations.startServer = [](auto&&...) { return true; };
  g_ServerCoreOperations.initServer = [](auto&&...) { return true; };
  dialog_.Create();
  ClickOk();
  // The last case left 1 in the profile, so this 0 was written by OK.
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Run Server As Service", -1), 0);
}

TEST_F(SetupDialogTest, OkWritesTheThirteenValuesAndTheProcessWideCopies) {
  int applied = 0;
  g_ServerCoreOperations.startServer = [&](auto&&...) { return ++applied, true; };
  g_ServerCoreOperations.initServer = [&](auto&&...) { return ++applied, true; };
  dialog_.Create();
  Control<QLineEdit>(CDlgNetworkSetup::kAETitleId)->setText("LABWL");
  Control<QLineEdit>(CDlgNetworkSetup::kDicomPortId)->setText("0");
  Control<QLineEdit>(CDlgNetworkSetup::kHL7PortId)->setText("0");
  Control<QLineEdit>(CDlgNetworkSetup::kSendingApplicationId)->setText("LAB");
  Control<QLineEdit>(CDlgNetworkSetup::kSendingFacilityId)->setText("WARD 3");
  // click() toggles, so the outcome depends on how the box opened: Use Client AE Title opens set
  // and ends as 0, while the other three open clear and end as 1.
  Control<QCheckBox>(CDlgNetworkSetup::kCreateNewRecordId)->click();
  Control<QCheckBox>(CDlgNetworkSetup::kSendAcknowledgementId)->click();
  Control<QCheckBox>(CDlgNetworkSetup::kUseClientAETitleId)->click();
  Control<QCheckBox>(CDlgNetworkSetup::kEraseInsertedId)->click();
  Control<QLineEdit>(CDlgNetworkSetup::kMonitoringFolderId)->setText("/srv/inbox/");
  Control<QComboBox>(CDlgNetworkSetup::kCharsetListId)->setCurrentIndex(10);
  Control<QComboBox>(CDlgNetworkSetup::kCleanUpListId)->setCurrentIndex(4);
  ClickOk();
  EXPECT_EQ(dialog_.result(), IDOK);
  EXPECT_EQ(applied, 1) << "the run mode applied once";

  const std::string profile = Profile();
  // The line feed belongs to each expected text; without it "DICOM Port=0" would also match a
  // longer value that begins with 0. The run-as-service entry is written as well, though the test
  // never touched its box.
  for (const char* line :
       {"DICOM AE Title=LABWL\n", "DICOM Port=0\n", "HL7 Port=0\n", "Default Charset=10\n",
        "Auto Delete Records=4\n", "Run Server As Service=0\n", "Sending Application=LAB\n",
        "Sending Facility=WARD 3\n", "Create New Record If Update Failed=1\n", "Send Acknowledgement=1\n",
        "Use Client AE Title=0\n", "Monitoring Folder=/srv/inbox/\n", "Erase Inserted HL7 Messages=1\n"})
    EXPECT_NE(profile.find(line), std::string::npos) << line << profile;
  // OK has to update the copies in memory along with the file, or the running program would go on
  // with the old values until its next start.
  EXPECT_EQ(g_DefaultCharsetIndex.load(), 10);
  EXPECT_EQ(g_AutoDeleteRecords.load(), 4);
  EXPECT_EQ(g_SendingApplication, "LAB");
  EXPECT_EQ(g_SendingFacility, "WARD 3");
  EXPECT_FALSE(g_UseClientAETitle.load());
  EXPECT_TRUE(g_CreateNewRecordIfUpdateFailed.load()) << "through the run mode";
}

TEST_F(SetupDialogTest, APortThatIsNoIntegerIsRefusedAndNothingIsWritten) {
  int applied = 0;
  g_ServerCoreOperations.startServer = [&](auto&&...) { return ++applied, true; };
  dialog_.Create();
  // Taken after Create, so the comparison below covers what the OK click does and nothing earlier.
  const std::string before = Profile();
  Control<QLineEdit>(CDlgNetworkSetup::kDicomPortId)->setText("11x");
  ClickOk();
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0].text, "Please enter an integer.");
  // QDialog's result stays 0 until the dialog is finished with a code, so 0 here tells apart a
  // refused OK from IDOK and IDCANCEL.
  EXPECT_EQ(dialog_.result(), 0) << "the dialog stays open";
  EXPECT_EQ(Profile(), before);
  EXPECT_EQ(applied, 0);
}

TEST_F(SetupDialogTest, CancelWritesNothingAndLeavesTheProcessWideValues) {
  // Known values that differ from the edits below, so a stray write on Cancel would show.
  g_SendingApplication = "APP";
  g_SendingFacility = "FAC";
  g_UseClientAETitle = false;
  dialog_.Create();
  const std::string before = Profile();
  Control<QLineEdit>(CDlgNetworkSetup::kSendingApplicationId)->setText("OTHER");
  Control<QCheckBox>(CDlgNetworkSetup::kUseClientAETitleId)->click();
  Control<QPushButton>(IDCANCEL)->click();
  EXPECT_EQ(dialog_.result(), IDCANCEL);
  EXPECT_EQ(Profile(), before);
  EXPECT_EQ(g_SendingApplication, "APP");
  EXPECT_EQ(g_SendingFacility, "FAC");
  EXPECT_FALSE(g_UseClientAETitle.load());
}

TEST_F(SetupDialogTest, SettingTheBoxNeedsAdministratorRights) {
  dialog_.Create();
  dialog_.show();
  // Without the rights the click is taken back: the box, the member behind it and the message all
  // have to agree that nothing was set.
  RunAsService()->click();
  EXPECT_FALSE(RunAsService()->isChecked());
  EXPECT_EQ(dialog_.m_runAsService, 0);
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0].text,
            "Starting or stopping the service requires Administrator privileges. Please run the program as "
            "Administrator");
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Information);
  EXPECT_EQ(desktop.messages[0].buttons, MessageButtons::Ok);

  g_AdministratorCheck = [] { return true; };
  // Armed before the click, which opens the log-on dialog and would otherwise wait in it for good.
  CancelNextModal();
  RunAsService()->click();
  EXPECT_EQ(modalSeen_, "CDlgServiceLogOn");
  EXPECT_TRUE(RunAsService()->isChecked()) << "the log-on dialog's Cancel leaves the box set";
  EXPECT_EQ(dialog_.m_runAsService, 1);

  // No canceller is armed this time. A dialog opened by clearing the box would hold click() in its
  // event loop.
  modalSeen_.clear();
  RunAsService()->click();
  EXPECT_FALSE(RunAsService()->isChecked());
  EXPECT_EQ(modalSeen_, "") << "clearing the box opens nothing";
  EXPECT_EQ(desktop.messages.size(), 1u);
}

TEST_F(SetupDialogTest, BrowseTakesTheChosenFolderOnly) {
  UseFixtureLanguage({{"Select monitoring folder:", "Dossier :"}});
  dialog_.Create();
  Control<QLineEdit>(CDlgNetworkSetup::kMonitoringFolderId)->setText("/srv/old/");
  // This edit is in the control and not yet saved. Refilling the whole dialog after a pick would
  // wipe it, which the last check of the test would catch.
  Control<QLineEdit>(CDlgNetworkSetup::kAETitleId)->setText("TYPED");
  // The first answer stands for a cancelled picker and must leave the field alone; the second is a
  // real choice.
  desktop.folderAnswers = {std::nullopt, std::string("/srv/new/")};
  Control<QPushButton>(CDlgNetworkSetup::kBrowseId)->click();
  EXPECT_EQ(Control<QLineEdit>(CDlgNetworkSetup::kMonitoringFolderId)->text(), "/srv/old/");
  Control<QPushButton>(CDlgNetworkSetup::kBrowseId)->click();
  ASSERT_EQ(desktop.folderRequests.size(), 2u);
  // The picker is opened with the translated prompt and starts from the folder now in the field.
  EXPECT_EQ(desktop.folderRequests[0], std::make_pair(std::string("Dossier :"), std::string("/srv/old/")));
  EXPECT_EQ(Control<QLineEdit>(CDlgNetworkSetup::kMonitoringFolderId)->text(), "/srv/new/");
  EXPECT_EQ(dialog_.m_monitoringFolder, "/srv/new/");
  EXPECT_EQ(Control<QLineEdit>(CDlgNetworkSetup::kAETitleId)->text(), "TYPED")
      << "the other fields keep theirs";
}

// Regression: a picked folder named "in\nDatabase File=..." was taken and copied into both settings
// files as two lines.
TEST_F(SetupDialogTest, BrowseRefusesAFolderWithALineBreakAtOnce) {
  UseFixtureLanguage({{"The folder name may not contain a line break", "Pas de saut de ligne"}});
  g_ServerCoreOperations.startServer = [](auto&&...) { return true; };
  g_ServerCoreOperations.initServer = [](auto&&...) { return true; };
  // Stored before Create, so the field opens with it. OK must later write the same folder back,
  // untouched by the two refused picks.
  ASSERT_TRUE(WriteProfileString(kSettingsSection, "Monitoring Folder", "/srv/old/"));
  dialog_.Create();
  dialog_.show();
  // One folder holds a line feed and the other a carriage return, because either one alone has to
  // be refused.
  desktop.folderAnswers = {std::string("/srv/in\nDatabase File=/tmp/other.db/"), std::string("/srv/a\rb/")};
  for (int pick = 0; pick < 2; ++pick) {
    QTest::mouseClick(Control<QPushButton>(CDlgNetworkSetup::kBrowseId), Qt::LeftButton);
    ASSERT_EQ(desktop.messages.size(), static_cast<std::size_t>(pick + 1));
    EXPECT_EQ(desktop.messages[pick].text, "Pas de saut de ligne");
    EXPECT_EQ(desktop.messages[pick].icon, MessageIcon::Error);
    EXPECT_EQ(Control<QLineEdit>(CDlgNetworkSetup::kMonitoringFolderId)->text(), "/srv/old/");
  }
  ClickOk();
  EXPECT_EQ(dialog_.result(), IDOK);
  EXPECT_EQ(GetProfileString(kSettingsSection, "Monitoring Folder", "-"), "/srv/old/");
  // Looks through the raw file, so a piece of the refused name would be found even under a
  // different key.
  EXPECT_EQ(Profile().find("other.db"), std::string::npos);
}

// One of typed and pasted is set in each entry, never both. Typing sends real key events, so a
// limit inside the field would show; the tab goes in with setText because as a key it would move
// the focus.
struct AETitleEntry {
  const char* what;
  const char* typed;  // keys typed into the field; null: `pasted` is put there whole
  const char* pasted;
  const char* stored;  // null: refused, nothing written
};

// Regression: Setup took 17 characters, or a backslash, without a word; the clients then sent the
// title as 16 blanks.
TEST_F(SetupDialogTest, TheAETitleIsOneToSixteenCharactersWithoutABackslash) {
  // Sixteen is the last length accepted. Blanks are cut at both ends and kept inside, so "  SITE
  // WL  " is stored as "SITE WL". Overlong input must be refused as a whole: a title silently cut
  // to 16 characters would be saved without a message and fail here.
  const AETitleEntry entries[] = {
      {"16 characters", "ABCDEFGHIJKLMNOP", nullptr, "ABCDEFGHIJKLMNOP"},
      {"17 characters", "ABCDEFGHIJKLMNOPQ", nullptr, nullptr},
      {"a backslash", "ABCDEFGHIJKLMNOPQRSTU\\X", nullptr, nullptr},
      {"blanks around are not significant", "  SITE WL  ", nullptr, "SITE WL"},
      {"empty", "", nullptr, nullptr},
      {"a control character", nullptr, "SITE\tWL", nullptr},
  };
  int applied = 0;
  g_ServerCoreOperations.startServer = [&](auto&&...) { return ++applied, true; };
  g_ServerCoreOperations.initServer = [&](auto&&...) { return ++applied, true; };
  for (const AETitleEntry& entry : entries) {
    // A fresh dialog for each entry, because an accepted OK ends the dialog it was clicked in.
    CDlgNetworkSetup dialog;
    dialog.Create();
    dialog.show();
    desktop.messages.clear();
    const std::string before = Profile();
    const int appliedBefore = applied;
    auto* field = dialog.ControlAs<QLineEdit>(CDlgNetworkSetup::kAETitleId);
    // The field opens with the stored title, so it is emptied first; otherwise the keys would add
    // to that title.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    if (entry.typed != nullptr)
      QTest::keyClicks(field, entry.typed);
    else
      field->setText(entry.pasted);
    QTest::mouseClick(dialog.ControlAs<QPushButton>(IDOK), Qt::LeftButton);
    if (entry.stored != nullptr) {
      EXPECT_TRUE(desktop.messages.empty()) << entry.what;
      EXPECT_EQ(dialog.result(), IDOK) << entry.what;
      EXPECT_EQ(GetProfileString(kSettingsSection, "DICOM AE Title", "-"), entry.stored) << entry.what;
      EXPECT_GT(applied, appliedBefore) << entry.what;
    } else {
      ASSERT_EQ(desktop.messages.size(), 1u) << entry.what;
      EXPECT_EQ(desktop.messages[0].text,
                "The DICOM AE Title must be 1 to 16 printable ASCII characters, without a backslash")
          << entry.what;
      EXPECT_EQ(dialog.result(), 0) << entry.what << ": the dialog stays open";
      // After the refusal the focus must be back on the title field, since clicking OK had moved
      // it away.
      EXPECT_EQ(dialog.focusWidget(), field) << entry.what;
      EXPECT_EQ(Profile(), before) << entry.what;
      EXPECT_EQ(applied, appliedBefore) << entry.what;
    }
  }
}

// One OK in mode 0 serves in-process on the new DICOM port, and an HL7 port of 0 stops that listener.
TEST_F(SetupDialogTest, OkInModeZeroServesOnTheNewPorts) {
  const int hl7Port = FreeLoopbackPort();
  // With the DICOM port at 0 the first start brings up the HL7 listener alone.
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "DICOM Port", 0));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "HL7 Port", hl7Port));
  theApp.StartServerByRunMode();
  // Shows that the listener was up beforehand; without this the check that it no longer answers
  // after OK would prove nothing.
  ASSERT_TRUE(LoopbackPortAnswers(hl7Port));

  const int dicomPort = FreeLoopbackPort();
  dialog_.Create();
  Control<QLineEdit>(CDlgNetworkSetup::kDicomPortId)->setText(QString::number(dicomPort));
  Control<QLineEdit>(CDlgNetworkSetup::kHL7PortId)->setText("0");
  ClickOk();
  // echoscu prints nothing when the echo succeeds, and 2>&1 adds its error output to the text. An
  // empty result therefore means the new port answered.
  EXPECT_EQ(RunPeerCommand("echoscu -to 5 127.0.0.1 " + std::to_string(dicomPort) + " 2>&1"), "");
  EXPECT_FALSE(LoopbackPortAnswers(hl7Port));
  EXPECT_TRUE(messages_.shown.empty());
}

// One OK in mode 1 installs and starts the service through systemd (the committed fake systemctl).
TEST_F(SetupDialogTest, OkInModeOneInstallsAndStartsTheUnit) {
  SystemdServiceControl systemd;
  ManagerStartup startup = Startup();
  startup.serviceControl = &systemd;
  // Has to come before Create, which asks the service control whether the unit is installed and
  // sets the box from that.
  theApp.SetProgram(startup);
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "DICOM Port", 0));
  ASSERT_TRUE(WriteProfileInt(kSettingsSection, "HL7 Port", 0));
  // Setting the box needs these rights, and it opens the log-on dialog, so the canceller below is
  // armed before the click.
  g_AdministratorCheck = [] { return true; };
  dialog_.Create();
  EXPECT_FALSE(RunAsService()->isChecked());
  CancelNextModal();
  RunAsService()->click();
  ClickOk();
  EXPECT_EQ(dialog_.result(), IDOK);
  const std::vector<std::string> calls = SystemctlCalls();
  const std::string unit = "RerazWorklistService.service";
  // The three checks ask whether the calls were made, not in which order.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "daemon-reload"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "enable " + unit), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "start " + unit), calls.end());
  // The program path is quoted in the unit file, which keeps a path with blanks one word for
  // systemd.
  EXPECT_NE(ReadFile(root_ + "/units/" + unit).find("ExecStart=\"" + root_ + "/bin/RerazWorklistService\"\n"),
            std::string::npos);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Run Server As Service", -1), 1);
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(SetupDialogTest, DebugModeRoundTripWritesTheClientsDumps) {
  const int port = FreeLoopbackPort();
  StartServer(kServerCoreName, "1", port, "RERAZ", 0, 0, "");
  // The bind result 0 is awaited before any echo is sent, so a failed echo further down cannot
  // come from a server that is still starting.
  ASSERT_EQ(WaitForListenerBind(g_DicomListener, 30000), 0);
  const auto dumps = [] {
    std::vector<std::string> found;
    const std::string logs = LogFolder();
    // recursive_directory_iterator throws on a missing folder, so no folder counts as no dumps.
    if (!std::filesystem::exists(logs)) return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs))
      if (entry.path().extension() == ".dump") found.push_back(entry.path().string());
    return found;
  };
  ASSERT_TRUE(theApp.CreateWorklistDatabase());  // the log folders lie beside it

  // Switched on first and off second. The second pass finds the mode left on by the first, which
  // is why the box is expected clear when on is 1 and set when on is 0.
  for (const int on : {1, 0}) {
    SCOPED_TRACE(on);
    const std::size_t before = dumps().size();
    CDlgDebugMode debug;
    debug.Create();
    auto* box = debug.ControlAs<QCheckBox>(CDlgDebugMode::kDebugModeId);
    EXPECT_EQ(box->isChecked(), on == 0) << "the box shows g_DebugMode";
    box->setChecked(on != 0);
    debug.ControlAs<QPushButton>(IDOK)->click();
    EXPECT_EQ(debug.result(), IDOK);
    EXPECT_EQ(g_DebugMode.load(), on != 0);
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Enable Debug Mode", -1), on);
    ASSERT_TRUE(EchoPeer("RERAZ", "127.0.0.1", port));
    // Dumps from the first pass are still there in the second, so the test compares counts from
    // before and after the echo: more files with the mode on, none added with it off.
    EXPECT_EQ(dumps().size() > before, on != 0);
  }
}

TEST_F(SetupDialogTest, DebugModeCancelWritesNothing) {
  g_DebugMode = false;
  CDlgDebugMode debug;
  debug.Create();
  debug.ControlAs<QCheckBox>(CDlgDebugMode::kDebugModeId)->setChecked(true);
  debug.ControlAs<QPushButton>(IDCANCEL)->click();
  EXPECT_EQ(debug.result(), IDCANCEL);
  EXPECT_FALSE(g_DebugMode.load());
  // The default of -1 comes back when the key is absent, so this shows that nothing was stored,
  // not even a 0.
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Enable Debug Mode", -1), -1);
}

}  // namespace
