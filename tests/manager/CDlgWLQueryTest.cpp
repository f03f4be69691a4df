// The worklist query client: its pure rules (dates, port, value cut, identifier, enabling), then
// echo, search, view and import against dcmtk's wlmscpfs and against the project's own service
// program, with the manager's SCU rows reaching its own Service.log and the report.
#include "manager/dialogs/CDlgWLQuery.h"

#include <signal.h>
#include <sys/wait.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <fstream>

#include "dicom/ModalityTable.h"
#include "manager/app/ManagerSettings.h"
#include "manager/dialogs/CDlgNetworkReport.h"
#include "manager/ui/CSortListCtrl.h"
#include "net/ServerRuntime.h"
#include "net/ServiceRegistry.h"
#include "net/requester/MCEchoSCU.h"
#include "net/requester/MCWorklistSCU.h"
#include "platform/ServerState.h"
#include "platform/Text.h"
#include "tests/support/CaseNames.h"
#include "tests/support/DcmtkWorklistServer.h"
#include "tests/support/DialogFactoryDouble.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WidgetFixture.h"
#include "tests/support/WorklistItems.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistDatabase.h"

namespace {

struct DateCase {
  const char* what;
  int button;
  QDate today;
  QDate from;
  QDate to;
  const char* text;
};
void PrintTo(const DateCase& c, std::ostream* out) { *out << c.what; }

class SearchDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(SearchDates, FollowTheCalendar) {
  const DateCase& c = GetParam();
  EXPECT_EQ(SearchDateText(c.button, c.today, c.from, c.to), c.text);
}

const QDate kAnyDay(2024, 6, 15);
INSTANTIATE_TEST_SUITE_P(
    Buttons, SearchDates,
    ::testing::Values(
        DateCase{"today", CDlgWLQuery::kSearchTodayId, QDate(2024, 3, 1), kAnyDay, kAnyDay, "20240301"},
        DateCase{"yesterday of 1 March in a leap year", CDlgWLQuery::kYesterdayId, QDate(2024, 3, 1), kAnyDay,
                 kAnyDay, "20240229"},
        DateCase{"yesterday of 1 March 2100, no leap year", CDlgWLQuery::kYesterdayId, QDate(2100, 3, 1),
                 kAnyDay, kAnyDay, "21000228"},
        DateCase{"last 7 days of 3 January", CDlgWLQuery::kLast7DaysId, QDate(2024, 1, 3), kAnyDay, kAnyDay,
                 "20231228-20240103"},
        DateCase{"search all", CDlgWLQuery::kSearchAllId, QDate(2024, 1, 3), kAnyDay, kAnyDay, ""},
        DateCase{"a reversed range is sent unchanged", CDlgWLQuery::kSearchDatesId, kAnyDay,
                 QDate(2024, 5, 9), QDate(2024, 5, 2), "20240509-20240502"}),
    NameByWhat());

TEST(QueryRules, PortIsTheNumberTheTextBeginsWith) {
  EXPECT_EQ(PortNumber("104"), 104);
  EXPECT_EQ(PortNumber(" 11112"), 11112);
  EXPECT_EQ(PortNumber("12ab"), 12);
  EXPECT_EQ(PortNumber("abc"), 0);
  EXPECT_EQ(PortNumber("0"), 0);
  EXPECT_EQ(PortNumber(""), 0);
  EXPECT_EQ(PortNumber("99999999999999999999"), 0);
}

TEST(QueryRules, ValuesAreCutTo255BytesOnACharacterBoundary) {
  const std::string fits(255, 'a');
  EXPECT_EQ(CutToUtf8Bytes(fits, 255), fits);
  // "é" takes bytes 255 and 256: it goes whole.
  EXPECT_EQ(CutToUtf8Bytes(std::string(254, 'a') + "\xC3\xA9", 255), std::string(254, 'a'));
  // A four-byte character across the limit.
  EXPECT_EQ(CutToUtf8Bytes(std::string(253, 'a') + "\xF0\x9F\x98\x80", 255), std::string(253, 'a'));

  const MCNetFieldArray identifier = BuildQueryIdentifier(std::string(300, 'x'), "", "", "ACC1");
  ASSERT_NE(identifier.FindField(0x0010, 0x0010), nullptr);
  EXPECT_EQ(TrimRight(identifier.FindField(0x0010, 0x0010)->GetValueText()).size(), 255u)
      << "then padded to even";
  EXPECT_EQ(identifier.FindField(0x0010, 0x0020), nullptr) << "empty fields give no element";
  EXPECT_EQ(identifier.FindField(0x0010, 0x0030), nullptr);
  ASSERT_NE(identifier.FindField(0x0008, 0x0050), nullptr);
}

class WLQueryTest : public WidgetFixture {
 protected:
  void SetUp() override {
    WidgetFixture::SetUp();
    SetDialogFactory(&dialogs);
    std::filesystem::create_directories(folder.File(".Log Files"));
    ASSERT_TRUE(CreateWorklistDatabaseFile(database) && UpgradeWorklistDatabase(database));
    ASSERT_TRUE(CreateServiceLogDatabaseFile(folder.File(".Log Files/Service.log")));
    InitServer("RerazWorklistServer", "1.0", "MANAGER", database);
  }
  void TearDown() override {
    ShutdownServer();
    {
      std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
      g_ServiceRecords.clear();
    }
    SetDialogFactory(nullptr);
    WidgetFixture::TearDown();
  }

  static QLineEdit* Edit(CDlgWLQuery& dialog, int id) { return dialog.ControlAs<QLineEdit>(id); }
  static QPushButton* Button(CDlgWLQuery& dialog, int id) { return dialog.ControlAs<QPushButton>(id); }
  static CSortListCtrl* List(CDlgWLQuery& dialog) {
    return dialog.ControlAs<CSortListCtrl>(CDlgWLQuery::kResultListId);
  }
  static void Connect(CDlgWLQuery& dialog, const std::string& title, int port) {
    Edit(dialog, CDlgWLQuery::kCalledAETitleId)->setText(QString::fromStdString(title));
    Edit(dialog, CDlgWLQuery::kHostId)->setText("127.0.0.1");
    Edit(dialog, CDlgWLQuery::kPortId)->setText(QString::number(port));
  }
  // Column `column` of every row, top to bottom.
  static std::vector<std::string> Column(CDlgWLQuery& dialog, int column) {
    std::vector<std::string> cells;
    for (int row = 0; row < List(dialog)->rowCount(); ++row)
      cells.push_back(List(dialog)->RowData(row)->texts[static_cast<std::size_t>(column)]);
    return cells;
  }
  static void SelectRow(CDlgWLQuery& dialog, int row) { List(dialog)->selectRow(row); }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const RecordedMessage& message : desktop.messages) texts.push_back(message.text);
    return texts;
  }
  std::string StoredNames() const {
    std::string names =
        RunCommand("sqlite3 '" + database + "' \"SELECT group_concat(PATIENT_NAME, ',') FROM WORKLIST\"");
    if (!names.empty() && names.back() == '\n') names.pop_back();
    return names;
  }

  const TemporaryFolder folder{"reraz-wl-query"};
  const std::string database = folder.File("WorklistDB.db");
  const ScopedEnvironment configHome{"XDG_CONFIG_HOME", folder.File("config").c_str()};
  ScopedSetting<LockedValue<std::string>> programName{g_ProgramName, std::string("RerazWorklistServer")};
  ScopedSetting<ServerStrings> strings{g_ServerStrings};
  ScopedSetting<std::atomic<int>> queryTimeout{MCWorklistSCU::timeoutSeconds, 5};
  ScopedSetting<std::atomic<std::uint32_t>> serviceTimeout{MCServiceCU::serviceTimeoutMs, 5000u};
  DialogFactoryDouble dialogs;
};

TEST_F(WLQueryTest, OpensOnTheSavedNodeWithOneBlankRowAndTheButtonsFollowTheFields) {
  ASSERT_TRUE(WriteProfileString("WL Server", "AE Title", "SAVEDWL"));
  CDlgWLQuery dialog;
  dialog.Create();
  EXPECT_EQ(Edit(dialog, CDlgWLQuery::kCalledAETitleId)->text().toStdString(), "SAVEDWL");
  EXPECT_EQ(List(dialog)->columnCount(), 21);
  EXPECT_EQ(List(dialog)->rowCount(), 1);
  EXPECT_EQ(Column(dialog, 0), (std::vector<std::string>{""}));
  auto* modality = dialog.ControlAs<QComboBox>(CDlgWLQuery::kModalityTypeId);
  EXPECT_EQ(modality->count(), 55);
  EXPECT_EQ(modality->currentText().toStdString(), "All");
  EXPECT_EQ(modality->itemText(1).toStdString(), g_Modalities[1].code);
  EXPECT_FALSE(dialog.ControlAs<QDateEdit>(CDlgWLQuery::kDateOfBirthId)->isEnabled());

  const auto enabled = [&] {
    std::vector<bool> states;
    for (int id : CDlgWLQuery::kQueryButtonIds) states.push_back(Button(dialog, id)->isEnabled());
    return states;
  };
  const std::vector<bool> none(6, false), all(6, true);
  EXPECT_EQ(enabled(), none);
  Edit(dialog, CDlgWLQuery::kHostId)->setText("localhost");
  EXPECT_EQ(enabled(), none);
  Edit(dialog, CDlgWLQuery::kPortId)->setText("1");
  EXPECT_EQ(enabled(), all) << "the last missing character enables them";
  Edit(dialog, CDlgWLQuery::kCalledAETitleId)->clear();
  EXPECT_EQ(enabled(), none);
  EXPECT_FALSE(Button(dialog, CDlgWLQuery::kViewId)->isEnabled());
  SelectRow(dialog, 0);
  EXPECT_TRUE(Button(dialog, CDlgWLQuery::kViewId)->isEnabled());
  EXPECT_TRUE(Button(dialog, CDlgWLQuery::kImportId)->isEnabled());

  dialog.ControlAs<QAbstractButton>(CDlgWLQuery::kDateOfBirthCheckId)->click();
  EXPECT_TRUE(dialog.ControlAs<QDateEdit>(CDlgWLQuery::kDateOfBirthId)->isEnabled());
  Edit(dialog, CDlgWLQuery::kPatientNameId)->setText("DOE");
  Edit(dialog, CDlgWLQuery::kModalityAETitleId)->setText("CT1");
  modality->setCurrentIndex(3);
  Button(dialog, CDlgWLQuery::kClearFieldsId)->click();
  EXPECT_TRUE(Edit(dialog, CDlgWLQuery::kPatientNameId)->text().isEmpty());
  EXPECT_TRUE(Edit(dialog, CDlgWLQuery::kModalityAETitleId)->text().isEmpty());
  EXPECT_FALSE(dialog.ControlAs<QDateEdit>(CDlgWLQuery::kDateOfBirthId)->isEnabled());
  EXPECT_EQ(modality->currentIndex(), 3) << "the modality stays";
  EXPECT_EQ(Edit(dialog, CDlgWLQuery::kHostId)->text().toStdString(), "localhost");

  Button(dialog, CDlgWLQuery::kLogFileId)->click();
  EXPECT_EQ(dialogs.Count("NetworkReport"), 1);
}

TEST_F(WLQueryTest, EchoRefusesAPortOfLettersOrZeroButSavesTheFields) {
  CDlgWLQuery dialog;
  dialog.Create();
  for (const char* port : {"abc", "0"}) {
    desktop.messages.clear();
    Edit(dialog, CDlgWLQuery::kCalledAETitleId)->setText("NODE");
    Edit(dialog, CDlgWLQuery::kHostId)->setText("example.invalid");
    Edit(dialog, CDlgWLQuery::kPortId)->setText(port);
    Button(dialog, CDlgWLQuery::kEchoId)->click();
    ASSERT_EQ(desktop.messages.size(), 1u) << port;
    EXPECT_EQ(desktop.messages[0].text, "Please select a valid port");
    EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(GetProfileString("WL Server", "AE Title", "-"), "NODE");
    EXPECT_EQ(GetProfileString("WL Server", "IP Address", "-"), "example.invalid");
    EXPECT_EQ(GetProfileString("WL Server", "Port", "-"), port);
  }
}

const std::vector<DcmtkWorklistItem> kPeerItems = {
    {"DOE^JOHN", "PID001", "MR"}, {"ROE^JANE", "PID002", "CT"}, {"POE^EDGAR", "PID003", "MR"}};

TEST_F(WLQueryTest, EchoSearchViewAndImportAgainstWlmscpfs) {
  DcmtkWorklistServer peer(folder.Path(), kPeerItems);
  ASSERT_TRUE(peer.Ready());
  CDlgWLQuery dialog;
  dialog.Create();

  Connect(dialog, "WORKLIST", peer.port);
  Button(dialog, CDlgWLQuery::kEchoId)->click();
  Connect(dialog, "WORKLIST", FreeLoopbackPort());
  Button(dialog, CDlgWLQuery::kEchoId)->click();
  ASSERT_EQ(desktop.messages.size(), 2u);
  EXPECT_EQ(desktop.messages[0].text, "Successful operation");
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Information);
  EXPECT_EQ(desktop.messages[1].text, "Failed operation");
  EXPECT_EQ(desktop.messages[1].icon, MessageIcon::Error);
  desktop.messages.clear();

  Connect(dialog, "WORKLIST", peer.port);
  Button(dialog, CDlgWLQuery::kSearchAllId)->click();
  EXPECT_TRUE(desktop.messages.empty());
  std::vector<std::string> names = Column(dialog, 1);
  for (std::string& name : names) name = TrimRight(name);  // the odd-length value keeps its pad
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DOE^JOHN", "POE^EDGAR", "ROE^JANE"}));
  EXPECT_EQ(Column(dialog, 0), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Column(dialog, 10)[0], "2026/12/15");
  EXPECT_EQ(Column(dialog, 11)[0], "08:00:00");

  dialog.ControlAs<QComboBox>(CDlgWLQuery::kModalityTypeId)->setCurrentText("CT");
  Button(dialog, CDlgWLQuery::kSearchAllId)->click();
  EXPECT_EQ(Column(dialog, 1), (std::vector<std::string>{"ROE^JANE"}));

  // Import the one result twice: both succeed, one row is stored.
  SelectRow(dialog, 0);
  Button(dialog, CDlgWLQuery::kImportId)->click();
  Button(dialog, CDlgWLQuery::kImportId)->click();
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"The message was imported successfully",
                                                      "The message was imported successfully"}));
  EXPECT_EQ(StoredNames(), "ROE^JANE");
  EXPECT_NE(dialog.Results()[0].WORKLIST_PRKEY, 0) << "the result now names its row";
  Button(dialog, CDlgWLQuery::kViewId)->click();
  ASSERT_EQ(dialogs.editorCalls.size(), 1u);
  EXPECT_EQ(dialogs.editorCalls[0].first, 5);
  EXPECT_EQ(dialogs.editorCalls[0].second.PATIENT_ID, "PID002");
  desktop.messages.clear();

  // A date of birth that no item has: nothing matches, one blank row without a number.
  dialog.ControlAs<QComboBox>(CDlgWLQuery::kModalityTypeId)->setCurrentText("All");
  dialog.ControlAs<QAbstractButton>(CDlgWLQuery::kDateOfBirthCheckId)->click();
  dialog.ControlAs<QDateEdit>(CDlgWLQuery::kDateOfBirthId)->setDate(QDate(1980, 1, 1));
  Button(dialog, CDlgWLQuery::kSearchAllId)->click();
  EXPECT_EQ(Column(dialog, 0), (std::vector<std::string>{""}));
  EXPECT_EQ(Column(dialog, 1), (std::vector<std::string>{""}));
  EXPECT_TRUE(desktop.messages.empty()) << "no match is no failure";
  SelectRow(dialog, 0);
  Button(dialog, CDlgWLQuery::kViewId)->click();
  ASSERT_EQ(dialogs.editorCalls.size(), 2u);
  EXPECT_EQ(dialogs.editorCalls[1].first, 5);
  EXPECT_TRUE(dialogs.editorCalls[1].second.IsEmpty());
  Button(dialog, CDlgWLQuery::kImportId)->click();
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"The message could not be imported"}));
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Error);

  // Unchecked, the picker's date is not sent: every item matches again.
  dialog.ControlAs<QAbstractButton>(CDlgWLQuery::kDateOfBirthCheckId)->click();
  Button(dialog, CDlgWLQuery::kSearchAllId)->click();
  EXPECT_EQ(Column(dialog, 1).size(), 3u);

  // A node that is gone: "Failed operation" and the blank row.
  desktop.messages.clear();
  Connect(dialog, "WORKLIST", FreeLoopbackPort());
  Button(dialog, CDlgWLQuery::kSearchAllId)->click();
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Failed operation"}));
  EXPECT_EQ(Column(dialog, 1), (std::vector<std::string>{""}));
}

// The project's own service program on a settings file and a seeded database of its own.
class OwnServiceQueryTest : public WLQueryTest {
 protected:
  void SetUp() override {
    WLQueryTest::SetUp();
    const std::string serviceFolder = folder.File("service");
    std::filesystem::create_directories(folder.File("etc/Corvane"));
    std::filesystem::create_directories(serviceFolder + "/.Log Files");
    const std::string serviceDatabase = serviceFolder + "/WorklistDB.db";
    ASSERT_TRUE(CreateWorklistDatabaseFile(serviceDatabase) && UpgradeWorklistDatabase(serviceDatabase));
    {
      WorklistDatabase seeded;
      ASSERT_TRUE(seeded.Open(serviceDatabase));
      for (WorklistItem item : {Item("S1", "SEED^ONE", "CT"), Item("S2", "SEED^TWO", "MR")}) {
        std::int64_t key = 0;
        ASSERT_TRUE(seeded.InsertItem(item, key));
      }
    }
    RunCommand("sqlite3 '" + serviceDatabase +
               "' \"INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME) VALUES ('S3', '')\"");
    port = FreeLoopbackPort();
    std::ofstream(folder.File("etc/Corvane/RerazWorklistService.conf"))
        << "[Settings]\nDICOM AE Title=OWNWL\nDICOM Port=" << port << "\nHL7 Port=" << FreeLoopbackPort()
        << "\nDatabase File=" << serviceDatabase << "\n";
    service = SpawnQuietly({RERAZ_SERVICE_EXE});
    ASSERT_GT(service, 0);
    for (int attempt = 0; attempt < 500 && !LoopbackPortAnswers(port); ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void TearDown() override {
    if (service > 0) {
      ::kill(service, SIGTERM);
      ::waitpid(service, nullptr, 0);
    }
    WLQueryTest::TearDown();
  }

  const ScopedEnvironment machineConfig{"RERAZ_MACHINE_CONFIG_DIR", folder.File("etc").c_str()};
  int port = 0;
  pid_t service = -1;
};

TEST_F(OwnServiceQueryTest, SeededRowsComeBackAndTheScuRowsReachTheReport) {
  CDlgWLQuery dialog;
  dialog.Create();
  Connect(dialog, "OWNWL", port);
  Button(dialog, CDlgWLQuery::kEchoId)->click();
  Button(dialog, CDlgWLQuery::kSearchAllId)->click();
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Successful operation"}));
  EXPECT_EQ(Column(dialog, 1), (std::vector<std::string>{"SEED^ONE", "SEED^TWO"}))
      << "the row without a patient name is never listed";
  EXPECT_EQ(dialog.Results().size(), 2u);

  SaveFinishedServiceRecords();  // the main window's timer pass
  CDlgNetworkReport report;
  report.Create();
  const std::vector<ServiceLogRecord>& rows = report.Records();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].SERVICE + "|" + rows[0].SERVICE_ROLE + "|" + rows[0].PEER_AE_TITLE + "|" +
                rows[0].SERVICE_RESULT,
            "C-ECHO|SCU|OWNWL|Succeeded");
  EXPECT_EQ(rows[1].SERVICE + "|" + rows[1].SERVICE_ROLE + "|" + rows[1].PEER_AE_TITLE + "|" +
                rows[1].SERVICE_RESULT,
            "C-FIND|SCU|OWNWL|Succeeded");
}

}  // namespace
