// The worklist query client: its pure rules (dates, port, value cut, identifier, enabling), then
// echo, search, view and import against dcmtk's wlmscpfs and against the project's own service
// program, with the manager's SCU rows reaching its own Service.log and the report.
#include "manager/dialogs/CDlgWLQuery.h"

#include <signal.h>
#include <sys/wait.h>

#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <optional>

#include "dicom/ModalityTable.h"
#include "manager/app/ManagerSettings.h"
#include "manager/dialogs/CDlgNetworkReport.h"
#include "manager/ui/CButtonColor.h"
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
#include "tests/support/ScriptedProvider.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"
#include "tests/support/WidgetFixture.h"
#include "tests/support/WorklistItems.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/HL7Message.h"
#include "worklist/WorklistDatabase.h"

namespace {

// One row of the date table: the button pressed, the day taken as today, the two picker dates and
// the expected search text. Today is part of the row, so the results do not depend on the clock.
struct DateCase {
  const char* what;
  int button;
  QDate today;
  QDate from;
  QDate to;
  const char* text;
};
// GoogleTest finds this overload through the argument's namespace and names a failing row by its
// description; without it the struct would be printed as raw bytes.
void PrintTo(const DateCase& c, std::ostream* out) { *out << c.what; }

class SearchDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(SearchDates, FollowTheCalendar) {
  const DateCase& c = GetParam();
  EXPECT_EQ(SearchDateText(c.button, c.today, c.from, c.to), c.text);
}

// Stands in the date slots that a row should not use. No expected text contains 15 June 2024, so a
// button that wrongly read the pickers, or a date search that wrongly read today, would fail.
const QDate kAnyDay(2024, 6, 15);
// Both ends of a range count: six days before 3 January is 28 December, and 28 to 31 December plus
// 1 to 3 January make seven days. 2100 divides by 100 but not by 400, so the day before 1 March is
// the 28th. An empty text means no limit on the date.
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

// Leading blanks are skipped and reading stops at the first character that is no digit, so "12ab"
// gives 12. Text without a leading number gives 0, the same value as a typed "0", and the dialog
// refuses both alike.
TEST(QueryRules, PortIsTheNumberTheTextBeginsWith) {
  EXPECT_EQ(PortNumber("104"), 104);
  EXPECT_EQ(PortNumber(" 11112"), 11112);
  EXPECT_EQ(PortNumber("12ab"), 12);
  EXPECT_EQ(PortNumber("abc"), 0);
  EXPECT_EQ(PortNumber("0"), 0);
  EXPECT_EQ(PortNumber(""), 0);
  // Twenty nines exceed even an unsigned 64-bit number, whose largest value is about 1.8e19. The
  // result must be 0, not a wrapped or clamped number that could pass for a port.
  EXPECT_EQ(PortNumber("99999999999999999999"), 0);
}

TEST(QueryRules, ValuesAreEncodedInTheDeclaredSetAndCutTo255Bytes) {
  // Returns the raw bytes by the field's own length, so a pad character stays visible in the
  // comparison. A missing element gives a marker text, which keeps it distinct from an element
  // that is present but empty.
  const auto value = [](const MCNetFieldArray& identifier, std::uint16_t group, std::uint16_t element) {
    const MCNetField* field = identifier.FindField(group, element);
    return field ? std::string(reinterpret_cast<const char*>(field->value.get()), field->ValueLength())
                 : std::string("<absent>");
  };
  // Regression: the values went out in UTF-8 under "ISO_IR 100", so no peer found M\xC3\x9CLLER*.
  MCNetFieldArray identifier = BuildQueryIdentifier("M\xC3\x9CLLER*", "", "", "ACC1", "ISO_IR 100");
  EXPECT_EQ(value(identifier, 0x0008, 0x0005), "ISO_IR 100");
  // Seven characters are seven bytes in Latin-1, an odd length, so one blank is added to reach
  // eight.
  EXPECT_EQ(value(identifier, 0x0010, 0x0010), "M\xDCLLER* ") << "Latin-1, padded to even";
  EXPECT_EQ(value(identifier, 0x0010, 0x0020), "<absent>") << "empty fields give no element";
  EXPECT_EQ(value(identifier, 0x0010, 0x0030), "<absent>");
  EXPECT_EQ(value(identifier, 0x0008, 0x0050), "ACC1");
  identifier = BuildQueryIdentifier("M\xC3\x9CLLER*", "", "", "", "ISO_IR 192");
  // In UTF-8 the umlaut takes two bytes, which makes eight in all. That is even already, so no pad
  // follows.
  EXPECT_EQ(value(identifier, 0x0010, 0x0010), "M\xC3\x9CLLER*");

  // The cut counts the bytes of the set: "é" is one byte in Latin-1 and two in UTF-8.
  const std::string name = std::string(254, 'a') + "\xC3\xA9";
  // 254 letters and a one-byte "é" make exactly 255 bytes, so nothing is cut. The even-length pad
  // would bring the value to 256, which is why it is trimmed before comparing.
  EXPECT_EQ(TrimRight(value(BuildQueryIdentifier(name, "", "", "", "ISO_IR 100"), 0x0010, 0x0010)),
            std::string(254, 'a') + "\xE9");
  // Here the name has 256 bytes and a plain cut at 255 would leave half of the "é". The whole
  // character is dropped instead, which leaves 254 bytes, an even length without a pad.
  EXPECT_EQ(value(BuildQueryIdentifier(name, "", "", "", "ISO_IR 192"), 0x0010, 0x0010),
            std::string(254, 'a'));
  // The limit applies before the pad: 300 letters are cut to 255, and trimming removes the blank
  // that makes the length even.
  EXPECT_EQ(
      TrimRight(value(BuildQueryIdentifier(std::string(300, 'x'), "", "", "", "ISO_IR 100"), 0x0010, 0x0010))
          .size(),
      255u);
}

// Gives each test a temporary folder with an empty worklist database and service log, a running
// server state in this process, and a dialog factory that records what would have been opened.
// Tests drive the dialog's controls by id and read the outcome from the list, the recorded message
// boxes, the database and the log files.
class WLQueryTest : public WidgetFixture {
 protected:
  void SetUp() override {
    WidgetFixture::SetUp();
    SetDialogFactory(&dialogs);
    // Service.log is created inside this folder two steps later, so the folder has to exist first.
    std::filesystem::create_directories(folder.File(".Log Files"));
    // A failed ASSERT in SetUp makes GoogleTest skip the test body but still run TearDown, so
    // TearDown has to cope with a half-finished setup.
    ASSERT_TRUE(CreateWorklistDatabaseFile(database) && PrepareWorklistDatabase(database));
    ASSERT_TRUE(CreateServiceLogDatabaseFile(folder.File(".Log Files/Service.log")));
    InitServer("RerazWorklistServer", "1.0", "MANAGER", database);
  }
  void TearDown() override {
    ShutdownServer();
    {
      // The records are a global that outlives the fixture. Left in place, they would reach the
      // next test in the same process, and one test here expects to find none at all.
      std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
      g_ServiceRecords.clear();
    }
    // The factory double is a member of this fixture, so the global pointer to it must be
    // withdrawn before the object is destroyed.
    SetDialogFactory(nullptr);
    WidgetFixture::TearDown();
  }

  static QLineEdit* Edit(CDlgWLQuery& dialog, int id) { return dialog.ControlAs<QLineEdit>(id); }
  static QPushButton* Button(CDlgWLQuery& dialog, int id) { return dialog.ControlAs<QPushButton>(id); }
  static CSortListCtrl* List(CDlgWLQuery& dialog) {
    return dialog.ControlAs<CSortListCtrl>(CDlgWLQuery::kResultListId);
  }
  // Fills in the three node fields and opens no connection; that happens when a test presses Echo
  // or a search button.
  static void Connect(CDlgWLQuery& dialog, const std::string& title, int port) {
    Edit(dialog, CDlgWLQuery::kCalledAETitleId)->setText(QString::fromStdString(title));
    Edit(dialog, CDlgWLQuery::kHostId)->setText("127.0.0.1");
    Edit(dialog, CDlgWLQuery::kPortId)->setText(QString::number(port));
  }
  // Column `column` of every row, top to bottom.
  static std::vector<std::string> Column(CDlgWLQuery& dialog, int column) {
    std::vector<std::string> cells;
    // The blank row shown for an empty result counts as a row. A search without a match therefore
    // gives one empty string, while a cleared list gives an empty vector, and the tests rely on
    // that difference.
    for (int row = 0; row < List(dialog)->ItemCount(); ++row)
      cells.push_back(List(dialog)->RowData(row)->texts[static_cast<std::size_t>(column)]);
    return cells;
  }
  static void SelectRow(CDlgWLQuery& dialog, int row) { List(dialog)->selectRow(row); }
  // Holds the boxes shown since the test last cleared the list, oldest first. Tests that reuse a
  // dialog clear it between steps to see only the new ones.
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const RecordedMessage& message : desktop.messages) texts.push_back(message.text);
    return texts;
  }
  std::string StoredNames() const {
    // Reads the file through the sqlite3 program, a separate process, so only committed rows are
    // seen. Names are joined by commas: a second stored copy would read "ROE^JANE,ROE^JANE" and
    // fail the comparison with a single name.
    std::string names =
        RunCommand("sqlite3 '" + database + "' \"SELECT group_concat(PATIENT_NAME, ',') FROM WORKLIST\"");
    if (!names.empty() && names.back() == '\n') names.pop_back();
    return names;
  }

  // The first line of the newest C-FIND association log that dumps this element: the request's
  // identifier comes before the responses.
  std::string FirstDumpLine(const std::string& element) const {
    // "Newest" is decided by the greatest file name and not by the file's time, so this depends on
    // log names that sort in the order they were made.
    std::filesystem::path newest;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.File(".Log Files")))
      if (entry.path().filename().string().find("(C-FIND-SCU)") != std::string::npos &&
          (newest.empty() || entry.path().filename() > newest.filename()))
        newest = entry.path();
    std::ifstream log(newest, std::ios::binary);
    for (std::string line; std::getline(log, line);)
      if (line.find(element) != std::string::npos) return TrimRight(line);
    return "<none>";
  }
  // Types the name through key events, as a user would, after clearing what an earlier search
  // left. It then presses Search All, which puts no limit on the date, so the name is the key that
  // decides the result.
  void Search(CDlgWLQuery& dialog, const std::string& patientName) {
    QLineEdit* name = Edit(dialog, CDlgWLQuery::kPatientNameId);
    name->clear();
    QTest::keyClicks(name, QString::fromStdString(patientName));
    QTest::mouseClick(Button(dialog, CDlgWLQuery::kSearchAllId), Qt::LeftButton);
  }

  // Must stay the first member: the database path and the configuration folder below are built
  // from it, and members are initialised in the order of their declaration. Being destroyed last,
  // it also outlives them.
  const TemporaryFolder folder{"reraz-wl-query"};
  const std::string database = folder.File("WorklistDB.db");
  // Points the user's configuration folder into the temporary one for the life of the fixture.
  // Tests that expect a setting to be absent need this, since each starts with a folder of its
  // own.
  const ScopedEnvironment configHome{"XDG_CONFIG_HOME", folder.File("config").c_str()};
  ScopedSetting<LockedValue<std::string>> programName{g_ProgramName, std::string("RerazWorklistServer")};
  ScopedSetting<ServerStrings> strings{g_ServerStrings};
  // Short limits keep a test from hanging for long when a peer does not answer, yet leave a local
  // peer enough time.
  ScopedSetting<std::atomic<int>> queryTimeout{MCWorklistSCU::timeoutSeconds, 5};
  ScopedSetting<std::atomic<std::uint32_t>> serviceTimeout{MCServiceCU::serviceTimeoutMs, 5000u};
  // Python's start is no silence of a scripted peer.
  ScopedSetting<std::atomic<int>> echoTimeout{MCEchoSCU::timeoutSeconds, 30};
  DialogFactoryDouble dialogs;
};

TEST_F(WLQueryTest, OpensOnTheSavedNodeWithOneBlankRowAndTheButtonsFollowTheFields) {
  // Written before the dialog is created, because the dialog takes the saved node while it is
  // being set up.
  ASSERT_TRUE(WriteProfileString("WL Server", "AE Title", "SAVEDWL"));
  CDlgWLQuery dialog;
  dialog.Create();
  EXPECT_EQ(Edit(dialog, CDlgWLQuery::kCalledAETitleId)->text().toStdString(), "SAVEDWL");
  EXPECT_EQ(List(dialog)->ColumnCount(), 21);
  EXPECT_EQ(List(dialog)->ItemCount(), 1);
  EXPECT_EQ(Column(dialog, 0), (std::vector<std::string>{""}));
  auto* modality = dialog.ControlAs<QComboBox>(CDlgWLQuery::kModalityTypeId);
  EXPECT_EQ(modality->count(), 55);
  EXPECT_EQ(modality->currentText().toStdString(), "All");
  // Entry 0 of the box is "All", and entry 1 carries the code at index 1 of the table, so the box
  // index and the table index run together. Inserting another entry at the top would shift them
  // apart.
  EXPECT_EQ(modality->itemText(1).toStdString(), g_Modalities[1].code);
  EXPECT_FALSE(dialog.ControlAs<QDateEdit>(CDlgWLQuery::kDateOfBirthId)->isEnabled());

  // Reads the state of the query buttons afresh at each call, in the order of the id list.
  const auto enabled = [&] {
    std::vector<bool> states;
    for (int id : CDlgWLQuery::kQueryButtonIds) states.push_back(Button(dialog, id)->isEnabled());
    return states;
  };
  // Comparing vectors also compares their sizes, so adding a button to the id list or removing one
  // fails here until the six is changed too.
  const std::vector<bool> none(6, false), all(6, true);
  // The saved title alone is not enough. The following steps add the host and then the port, and
  // the buttons come on when the third field has text.
  EXPECT_EQ(enabled(), none);
  Edit(dialog, CDlgWLQuery::kHostId)->setText("localhost");
  EXPECT_EQ(enabled(), none);
  Edit(dialog, CDlgWLQuery::kPortId)->setText("1");
  EXPECT_EQ(enabled(), all) << "the last missing character enables them";
  Edit(dialog, CDlgWLQuery::kCalledAETitleId)->clear();
  EXPECT_EQ(enabled(), none);
  EXPECT_FALSE(Button(dialog, CDlgWLQuery::kViewId)->isEnabled());
  // View and Import follow the selection, not the content or the node: the row is blank and the
  // query buttons are disabled at this moment, yet both become available.
  SelectRow(dialog, 0);
  EXPECT_TRUE(Button(dialog, CDlgWLQuery::kViewId)->isEnabled());
  EXPECT_TRUE(Button(dialog, CDlgWLQuery::kImportId)->isEnabled());

  dialog.ControlAs<QAbstractButton>(CDlgWLQuery::kDateOfBirthCheckId)->click();
  EXPECT_TRUE(dialog.ControlAs<QDateEdit>(CDlgWLQuery::kDateOfBirthId)->isEnabled());
  Edit(dialog, CDlgWLQuery::kPatientNameId)->setText("DOE");
  Edit(dialog, CDlgWLQuery::kModalityAETitleId)->setText("CT1");
  modality->setCurrentIndex(3);
  // Clear Fields resets the search keys: the two texts are emptied and the date of birth is
  // switched off. The node fields stay, as the host shows, so that the user can search again
  // without retyping them.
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
  // "abc" and "0" both come out of the port rule as 0, so one check has to catch letters and a
  // literal zero alike.
  for (const char* port : {"abc", "0"}) {
    desktop.messages.clear();
    Edit(dialog, CDlgWLQuery::kCalledAETitleId)->setText("NODE");
    // The ending .invalid is reserved and names no real host, so the test reaches nobody even if a
    // connection were tried.
    Edit(dialog, CDlgWLQuery::kHostId)->setText("example.invalid");
    Edit(dialog, CDlgWLQuery::kPortId)->setText(port);
    Button(dialog, CDlgWLQuery::kEchoId)->click();
    ASSERT_EQ(desktop.messages.size(), 1u) << port;
    EXPECT_EQ(desktop.messages[0].text, "Please select a valid port");
    EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Error);
    // The fields are saved before the port is judged, and the port is kept as typed, "abc" and not
    // 0. A title that does not fit behaves differently: it is refused before saving.
    EXPECT_EQ(GetProfileString("WL Server", "AE Title", "-"), "NODE");
    EXPECT_EQ(GetProfileString("WL Server", "IP Address", "-"), "example.invalid");
    EXPECT_EQ(GetProfileString("WL Server", "Port", "-"), port);
  }
}

// An AE title that does not fit is refused before anything is saved or sent.
TEST_F(WLQueryTest, AETitlesThatDoNotFitAreRefusedAndNothingIsSaved) {
  // A known earlier value. Finding it unchanged after each refusal shows that the new title was
  // not written.
  ASSERT_TRUE(WriteProfileString("WL Server", "AE Title", "SAVEDWL"));
  CDlgWLQuery dialog;
  dialog.Create();
  dialog.show();
  const struct {
    const char* what;
    const char* called;
    const char* station;
    const char* message;
  } cases[] = {
      {"17 characters", "ABCDEFGHIJKLMNOPQ", "",
       "The Worklist AE Title must be 1 to 16 printable ASCII characters, without a backslash"},
      {"a backslash", "WL\\1", "",
       "The Worklist AE Title must be 1 to 16 printable ASCII characters, without a backslash"},
      {"blanks only", "   ", "",
       "The Worklist AE Title must be 1 to 16 printable ASCII characters, without a backslash"},
      {"a station of 17 characters", "NODE", "ABCDEFGHIJKLMNOPQ",
       "The Modality AE Title must be empty or up to 16 printable ASCII characters, without a backslash"},
  };
  // Seventeen characters is one more than the limit. An empty station is allowed while an empty or
  // blank called title is not, so the first three rows can leave the station empty and still test
  // the title alone.
  for (const auto& c : cases) {
    // Echo sends no station key, so only a search looks at it.
    const bool stationCase = *c.station != '\0';
    for (int button : {CDlgWLQuery::kEchoId, CDlgWLQuery::kSearchAllId}) {
      if (stationCase && button == CDlgWLQuery::kEchoId) continue;
      desktop.messages.clear();
      Edit(dialog, CDlgWLQuery::kCalledAETitleId)->setText(c.called);
      Edit(dialog, CDlgWLQuery::kHostId)->setText("127.0.0.1");
      // The port is valid and nobody listens on it, so the title is the sole reason for a refusal.
      // Had a connection been tried, the box would carry a connection error instead of the
      // expected text.
      Edit(dialog, CDlgWLQuery::kPortId)->setText(QString::number(FreeLoopbackPort()));
      Edit(dialog, CDlgWLQuery::kModalityAETitleId)->setText(c.station);
      QTest::mouseClick(Button(dialog, button), Qt::LeftButton);
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{c.message}) << c.what;
      EXPECT_EQ(GetProfileString("WL Server", "AE Title", "-"), "SAVEDWL") << c.what;
      // The host was never saved in this fixture's own configuration, so getting back the default
      // "-" proves that the refusal came before any field was written.
      EXPECT_EQ(GetProfileString("WL Server", "IP Address", "-"), "-") << c.what;
    }
  }
  // Associations leave their records in this global, which is guarded by the mutex. TearDown
  // empties it after each test, so an empty list speaks for this test alone.
  std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
  EXPECT_TRUE(g_ServiceRecords.empty()) << "no association was tried";
}

// Two MR items and one CT item, so a search for CT must leave exactly one. POE^EDGAR has nine
// characters and travels with a pad blank; the other two names have eight and need none.
const std::vector<DcmtkWorklistItem> kPeerItems = {
    {"DOE^JOHN", "PID001", "MR"}, {"ROE^JANE", "PID002", "CT"}, {"POE^EDGAR", "PID003", "MR"}};

// Runs the whole cycle on one dialog, so later steps build on earlier ones: the modality, the
// selection and the date of birth stay set until a step changes them.
TEST_F(WLQueryTest, EchoSearchViewAndImportAgainstWlmscpfs) {
  DcmtkWorklistServer peer(folder.Path(), kPeerItems);
  ASSERT_TRUE(peer.Ready());
  CDlgWLQuery dialog;
  dialog.Create();

  Connect(dialog, "WORKLIST", peer.port);
  Button(dialog, CDlgWLQuery::kEchoId)->click();
  // The second echo goes to a port where nobody listens. The system refuses at once, which gives a
  // definite error text without waiting for a timeout.
  Connect(dialog, "WORKLIST", FreeLoopbackPort());
  Button(dialog, CDlgWLQuery::kEchoId)->click();
  ASSERT_EQ(desktop.messages.size(), 2u);
  EXPECT_EQ(desktop.messages[0].text, "Successful operation");
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Information);
  EXPECT_EQ(desktop.messages[1].text, "Failed operation\nTCP Initialization Error: Connection refused");
  EXPECT_EQ(desktop.messages[1].icon, MessageIcon::Error);
  desktop.messages.clear();

  Connect(dialog, "WORKLIST", peer.port);
  Button(dialog, CDlgWLQuery::kSearchAllId)->click();
  EXPECT_TRUE(desktop.messages.empty());
  std::vector<std::string> names = Column(dialog, 1);
  std::sort(names.begin(), names.end());  // POE^EDGAR arrives with its pad, and is shown without
  EXPECT_EQ(names, (std::vector<std::string>{"DOE^JOHN", "POE^EDGAR", "ROE^JANE"}));
  EXPECT_EQ(Column(dialog, 0), (std::vector<std::string>{"1", "2", "3"}));
  // The peer may send its items in any order, so row 0 can be any of the three. This holds because
  // the items leave the scheduled date and time to the same defaults.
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
  // The second import reports success but adds no row, so importing a result again is harmless to
  // the user and to the table.
  EXPECT_EQ(StoredNames(), "ROE^JANE");
  // The key is 0 until a result is stored. The import writes the key back into the dialog's own
  // result, so the result and its database row stay linked.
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
  // The blank row has no result behind it. View still opens the editor, with an empty item, while
  // Import refuses and says so.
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

  // A node that is gone: "Failed operation", why, and the blank row.
  desktop.messages.clear();
  // The previous search had listed three items, so the single blank row checked below shows that a
  // failed query does not leave old results standing.
  Connect(dialog, "WORKLIST", FreeLoopbackPort());
  Button(dialog, CDlgWLQuery::kSearchAllId)->click();
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{"Failed operation\nTCP Initialization Error: Connection refused"}));
  EXPECT_EQ(Column(dialog, 1), (std::vector<std::string>{""}));
}

// A new query takes the last result off the screen as it starts, not once its answer has come: a
// node that takes the connection and never answers leaves the list empty while the query waits,
// without a row to view or import.
TEST_F(WLQueryTest, ANewQueryClearsTheLastResultAsItStarts) {
  DcmtkWorklistServer peer(folder.Path(), kPeerItems);
  ASSERT_TRUE(peer.Ready());
  CDlgWLQuery dialog;
  dialog.Create();
  Connect(dialog, "WORKLIST", peer.port);
  Button(dialog, CDlgWLQuery::kSearchAllId)->click();
  ASSERT_EQ(Column(dialog, 1).size(), 3u);
  SelectRow(dialog, 0);
  ASSERT_TRUE(Button(dialog, CDlgWLQuery::kViewId)->isEnabled());

  int silentPort = 0;
  int silent = ListenOnLoopback(silentPort);  // the system takes the connection; nobody reads it
  Connect(dialog, "SILENT", silentPort);
  // Stays unset until the timer has looked at the list, so "never looked" cannot be taken for "saw
  // no rows". The flag below starts as true for the same reason: it must be seen to become false.
  std::optional<int> rowsWhileWaiting;
  bool viewWhileWaiting = true;
  QTimer watch;
  // Its first tick comes inside the query's wait, the only loop the click runs.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    // Only the first tick observes and closes. Later ticks must not overwrite what was seen, nor
    // close the socket number again.
    if (rowsWhileWaiting) return;
    rowsWhileWaiting = List(dialog)->ItemCount();
    viewWhileWaiting = Button(dialog, CDlgWLQuery::kViewId)->isEnabled();
    ::close(silent);  // the waiting connection is reset: the query fails at once
    silent = -1;
  });
  watch.start(10);
  Button(dialog, CDlgWLQuery::kSearchAllId)->click();
  watch.stop();
  // Closes the socket only if no tick has done it. The -1 set in the callback prevents a second
  // close, which could hit an unrelated descriptor that has been given the same number.
  if (silent >= 0) ::close(silent);
  ASSERT_TRUE(rowsWhileWaiting) << "the query ended before its wait";
  // No rows at all while waiting, against one blank row once the query has failed. The difference
  // shows that the list was cleared at the start and filled in again at the end.
  EXPECT_EQ(*rowsWhileWaiting, 0);
  EXPECT_FALSE(viewWhileWaiting);
  ASSERT_EQ(MessageTexts().size(), 1u);
  // Checks only how the text begins, because the reason after the line break depends on how the
  // broken connection is reported.
  EXPECT_EQ(MessageTexts()[0].rfind("Failed operation\n", 0), 0u) << MessageTexts()[0];
  EXPECT_EQ(Column(dialog, 1), (std::vector<std::string>{""}));
}

// Regression: a final 0xC000 after a match was shown as a success, a refused context as nothing at
// all. Now the box says what the peer answered beneath "Failed operation", the match before the
// failure stays listed and the list says it is incomplete; a warning is shown as one.
TEST_F(WLQueryTest, TheBoxSaysWhatThePeerAnsweredAndAnIncompleteListIsMarked) {
  CDlgWLQuery dialog;
  dialog.Create();
  dialog.show();
  // Reads the caption afresh at each call, since the title changes from case to case.
  const auto title = [&] { return dialog.ControlAs<CButtonColor>(CDlgWLQuery::kResultsTitleId)->Caption(); };
  // The script tells the peer what to answer. A listed value of "" stands for the blank row. The
  // list counts as incomplete only when a failure follows a match: 0xA700 alone leaves nothing to
  // mark, and a closing warning still ends a complete list.
  const struct {
    const char* what;
    std::vector<std::string> script;
    int button;
    std::string text;
    MessageIcon icon;
    std::vector<std::string> listed;
    bool incomplete;
  } cases[] = {
      {"a match, then 0xC000",
       {"accept-and", "statuses", "FF00", "C000", "comment", "Database locked"},
       CDlgWLQuery::kSearchAllId,
       "Failed operation\nFinal Find Response: 0xC000 (Failed: UnableToProcess), Error Comment: Database "
       "locked",
       MessageIcon::Error,
       {"PENDING^1"},
       true},
      {"0xA700 alone",
       {"accept-and", "statuses", "A700"},
       CDlgWLQuery::kSearchAllId,
       "Failed operation\nFinal Find Response: 0xA700 (Refused: OutOfResources)",
       MessageIcon::Error,
       {""},
       false},
      {"a match, then a warning",
       {"accept-and", "statuses", "FF00", "B000"},
       CDlgWLQuery::kSearchAllId,
       "Successful operation\nFinal Find Response: 0xB000 (Warning)",
       MessageIcon::Warning,
       {"PENDING^1"},
       false},
      {"the query context refused",
       {"refuse", "3", "nots"},
       CDlgWLQuery::kSearchTodayId,
       "Failed operation\nNo Acceptable Presentation Contexts: Modality Worklist Information Model - FIND "
       "(1.2.840.10008.5.1.4.31): Abstract Syntax Not Supported",
       MessageIcon::Error,
       {""},
       false},
      {"the echo context refused",
       {"refuse", "4", "ts"},
       CDlgWLQuery::kEchoId,
       "Failed operation\nNo Acceptable Presentation Contexts: Verification SOP Class (1.2.840.10008.1.1): "
       "Transfer Syntaxes Not Supported",
       MessageIcon::Error,
       {""},
       false},
      {"the echo rejected",
       {"reject", "1", "1", "7"},
       CDlgWLQuery::kEchoId,
       "Failed operation\nAssociation Rejected: Result: Rejected Permanent, Source: Service User, Reason: "
       "Called AE Title Not Recognized",
       MessageIcon::Error,
       {""},
       false},
      {"the echo aborted",
       {"accept-and", "abort", "2", "1"},
       CDlgWLQuery::kEchoId,
       "Failed operation\nPeer Aborted Association: Source: Service Provider, Reason: Unrecognized PDU",
       MessageIcon::Error,
       {""},
       false},
  };
  // One dialog serves all cases, so their order matters. The case after the incomplete one also
  // shows that the mark goes away again, and the echo cases expect the blank row that the refused
  // search before them has left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    desktop.messages.clear();
    // A new peer for each case, on a port of its own; it goes out of scope at the end of the
    // round, before the next script starts.
    ScriptedProvider peer(folder.File("peer.txt"), c.script);
    // The time python takes to start is no silence of the peer's: the query waits 5 s for an answer.
    ASSERT_TRUE(WaitForState([&] { return peer.Ready(); }));
    Connect(dialog, "PEER", peer.port);
    QTest::mouseClick(Button(dialog, c.button), Qt::LeftButton);
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, c.text);
    EXPECT_EQ(desktop.messages[0].icon, c.icon);
    EXPECT_EQ(Column(dialog, 1), c.listed);
    EXPECT_EQ(dialog.ResultsIncomplete(), c.incomplete);
    EXPECT_EQ(title(), c.incomplete ? "Query Results - Incomplete answer" : "Query Results");
  }
}

// While the peer is silent the dialog answers: its timers tick, its controls are held but Close,
// and a real click on Close ends it at once. The peer receives an A-ABORT, and nothing after it.
TEST_F(WLQueryTest, CloseWhileThePeerIsSilentAbortsTheAssociation) {
  // Echo and search each have their own request, so both are closed in mid-wait, each round with a
  // new peer and a new dialog because the click ends the dialog.
  for (const int button : {CDlgWLQuery::kSearchAllId, CDlgWLQuery::kEchoId}) {
    SCOPED_TRACE(button);
    desktop.messages.clear();
    const std::string said = folder.File("peer.txt");
    ScriptedProvider peer(said, {"accept-and", "silent"});
    CDlgWLQuery dialog;
    dialog.Create();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    Connect(dialog, "SILENT", peer.port);
    // All three start as false and are set inside the wait. If the timer never saw the request,
    // the checks after the click fail instead of passing unnoticed.
    bool requestArrived = false;
    bool searchHeld = false;
    bool closeFree = false;
    QTimer watch;
    // Its ticks come inside the dialog's wait, the only loop the click runs: the peer's own word
    // that the request has come, then the click.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (requestArrived) return;
      std::ifstream file(said);
      // The peer is another process that adds to its file as it goes, so each tick reads the whole
      // file again until the awaited text appears.
      const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (text.find("received P-DATA-TF on context 1 (command)") == std::string::npos) return;
      requestArrived = true;
      // Both states are taken before Close is clicked, because afterwards the wait is ending and
      // the buttons no longer show how they were held.
      searchHeld = !Button(dialog, CDlgWLQuery::kSearchAllId)->isEnabled();
      QPushButton* close = Button(dialog, IDCANCEL);
      closeFree = close->isEnabled();
      QTest::mouseClick(close, Qt::LeftButton);
    });
    watch.start(10);
    // This call returns only when the query is over. The timer's click on Close happens inside it,
    // nested in the dialog's wait.
    QTest::mouseClick(Button(dialog, button), Qt::LeftButton);
    watch.stop();
    EXPECT_TRUE(requestArrived);
    EXPECT_TRUE(searchHeld);
    EXPECT_TRUE(closeFree);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(desktop.messages.empty()) << "a closed dialog shows no box";
    // An echo request is a command without a data set, so the peer sees one message. A search
    // sends its command and then the identifier, which makes two.
    const std::vector<std::string> request =
        button == CDlgWLQuery::kEchoId ? std::vector<std::string>{"received P-DATA-TF on context 1 (command)"}
                                       : std::vector<std::string>{"received P-DATA-TF on context 1 (command)",
                                                                  "received P-DATA-TF on context 1"};
    std::vector<std::string> expected = {"received A-ASSOCIATE-RQ", "sent A-ASSOCIATE-AC 1:0"};
    expected.insert(expected.end(), request.begin(), request.end());
    expected.insert(expected.end(), {"received A-ABORT 0 0", "closed"});
    // The complete transcript is compared, so anything sent between the request and the abort, or
    // after the abort, would fail the test.
    EXPECT_EQ(peer.Lines(), expected);
  }
}

// Regression: the name went out in UTF-8 under (0008,0005) "ISO_IR 100"; wlmscpfs compared
// 4D C3 9C 4C ... with its Latin-1 4D DC 4C ... and found nothing.
TEST_F(WLQueryTest, ANameWithAnUmlautFindsItsItemOnWlmscpfs) {
  // The peer's files hold the names in Latin-1, with DC for the umlaut. MILLER is there to show
  // that the key selects: a search that ignored the name would list both.
  DcmtkWorklistServer peer(folder.Path(),
                           {{"M\xDCLLER^GR\xDCN", "PID007", "MR"}, {"MILLER^ANN", "PID008", "MR"}});
  ASSERT_TRUE(peer.Ready());
  CDlgWLQuery dialog;
  dialog.Create();
  dialog.show();
  Connect(dialog, "WORKLIST", peer.port);
  Search(dialog, "M\xC3\x9CLLER*");
  EXPECT_TRUE(desktop.messages.empty());
  // The answer is converted back on arrival: the single byte DC from the peer appears in the list
  // as the UTF-8 pair C3 9C.
  EXPECT_EQ(Column(dialog, 1), std::vector<std::string>{"M\xC3\x9CLLER^GR\xC3\x9CN"});
  // The identifier as sent: Latin-1 bytes (8 with the pad) under ISO_IR 100, dumped in that set.
  EXPECT_EQ(FirstDumpLine("0008\t 0005\t CS"), std::string(10, ' ') + "0008\t 0005\t CS\t 10\t ISO_IR 100");
  // The dump gives the length as sent, seven Latin-1 bytes and a pad, but shows the text in UTF-8.
  // The pad itself is not seen here because the helper trims the end of the line.
  EXPECT_EQ(FirstDumpLine("0010\t 0010\t PN"),
            std::string(10, ' ') + "0010\t 0010\t PN\t 8\t M\xC3\x9CLLER*");
}

// Regression: a Patient ID, Accession Number or Study Instance UID of odd length came in with its
// pad ("P1001 "), so the imported row differed from the one an HL7 order with the same values makes.
TEST_F(WLQueryTest, AnImportedResultHoldsItsValuesWithoutPadding) {
  // The odd lengths are the point: five characters in the patient ID and the accession number,
  // thirteen in the study UID. DICOM needs an even length, so all three arrive with a pad.
  DcmtkWorklistServer peer(folder.Path(), {{"DOE^JOHN", "P1001", "CT", "A1001", "1.2.300.7.101"}});
  ASSERT_TRUE(peer.Ready());
  CDlgWLQuery dialog;
  dialog.Create();
  dialog.show();
  Connect(dialog, "WORKLIST", peer.port);
  QTest::mouseClick(Button(dialog, CDlgWLQuery::kSearchAllId), Qt::LeftButton);
  ASSERT_EQ(Column(dialog, 1), std::vector<std::string>{"DOE^JOHN"});
  SelectRow(dialog, 0);
  QTest::mouseClick(Button(dialog, CDlgWLQuery::kImportId), Qt::LeftButton);
  QTest::mouseClick(Button(dialog, CDlgWLQuery::kImportId), Qt::LeftButton);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"The message was imported successfully",
                                                      "The message was imported successfully"}));
  const auto column = [&](const char* select) {
    return RunCommand("sqlite3 '" + database + "' \"SELECT " + select +
                      " FROM WORKLIST ORDER BY WORKLIST_PRKEY\"");
  };
  // The brackets and bars make a trailing blank visible, which would vanish in a plain listing. A
  // second row would add a second line, so the same check also covers the repeated import.
  EXPECT_EQ(column("'[' || PATIENT_ID || '|' || ACCESSION_NUMBER || '|' || STUDY_INSTANCE_UID || ']'"),
            "[P1001|A1001|1.2.300.7.101]\n")
      << "one row, without padding";

  // The same values from an HL7 order give the same texts.
  HL7Message order(
      "MSH|^~\\&|HIS|HOSP|WL|RAD|20261215101500||ORM^O01|1|P|2.3\rPID|1||P1001||DOE^JOHN\rORC|NW|A1001\r"
      "ZDS|1.2.300.7.101\r");
  // Compares field by field through member pointers, since the two items also differ in values
  // that only one of the sources supplies.
  const WorklistItem imported = dialog.Results()[0];
  for (const WorklistItem::TextField field :
       {&WorklistItem::PATIENT_ID, &WorklistItem::PATIENT_NAME, &WorklistItem::ACCESSION_NUMBER,
        &WorklistItem::STUDY_INSTANCE_UID})
    EXPECT_EQ(imported.*field, order.item.*field);
}

// A result clicked, then sorted away from its row: View shows it and Import stores it.
TEST_F(WLQueryTest, ViewAndImportActOnTheResultClickedBeforeASort) {
  DcmtkWorklistServer peer(folder.Path(), kPeerItems);
  ASSERT_TRUE(peer.Ready());
  CDlgWLQuery dialog;
  dialog.Create();
  dialog.show();
  // The clicks below aim at positions computed from the layout of the list and its header, so the
  // window has to be on screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  Connect(dialog, "WORKLIST", peer.port);
  QTest::mouseClick(Button(dialog, CDlgWLQuery::kSearchAllId), Qt::LeftButton);
  CSortListCtrl* list = List(dialog);
  ASSERT_EQ(list->ItemCount(), 3);

  // The name is read from the list and not assumed, because the order in which the peer sends its
  // items is not fixed.
  const std::string clicked = list->ItemText(0, 1);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                    list->visualRect(list->model()->index(0, 1)).center());
  // Ascending, or else descending: one of the two moves the first row's result.
  QHeaderView* header = list->horizontalHeader();
  const QPoint name(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2);
  // With three different names, no result is first in both directions. If DOE^JOHN was clicked,
  // the ascending sort may leave it on top, and the second click then sorts descending and brings
  // ROE^JANE there.
  for (int click = 0; click < 2 && list->ItemText(0, 1) == clicked; ++click)
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, name);
  ASSERT_NE(list->ItemText(0, 1), clicked);
  ASSERT_EQ(list->SelectedRows().size(), 1u);
  // The selection has moved with the result to its new row. View and Import must agree with that,
  // or they would act on whatever now stands in the old place.
  EXPECT_EQ(list->ItemText(list->SelectedRows().front(), 1), clicked);

  QTest::mouseClick(Button(dialog, CDlgWLQuery::kViewId), Qt::LeftButton);
  ASSERT_EQ(dialogs.editorCalls.size(), 1u);
  EXPECT_EQ(dialogs.editorCalls[0].second.PATIENT_NAME, clicked);
  QTest::mouseClick(Button(dialog, CDlgWLQuery::kImportId), Qt::LeftButton);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"The message was imported successfully"});
  EXPECT_EQ(TrimRight(StoredNames()), TrimRight(clicked));
}

// The project's own service program on a settings file and a seeded database of its own.
class OwnServiceQueryTest : public WLQueryTest {
 protected:
  // The base setup runs first and gives the manager its own database. The service gets a second
  // one in a separate folder, so a listed row can only have come over the network.
  void SetUp() override {
    WLQueryTest::SetUp();
    const std::string serviceFolder = folder.File("service");
    std::filesystem::create_directories(folder.File("etc/Corvane"));
    std::filesystem::create_directories(serviceFolder + "/.Log Files");
    const std::string serviceDatabase = serviceFolder + "/WorklistDB.db";
    ASSERT_TRUE(CreateWorklistDatabaseFile(serviceDatabase) && PrepareWorklistDatabase(serviceDatabase));
    {
      // The inner block closes this connection before the service program is started on the same
      // file.
      WorklistDatabase seeded;
      ASSERT_TRUE(seeded.Open(serviceDatabase));
      for (WorklistItem item : {Item("S1", "SEED^ONE", "CT"), Item("S2", "SEED^TWO", "MR"),
                                Item("S4", "M\xC3\x9CLLER^J\xC3\x96RG", "MR")}) {
        std::int64_t key = 0;
        ASSERT_TRUE(seeded.InsertItem(item, key));
      }
    }
    // Inserted by plain SQL, past the project's own insert method, to get a row with an empty
    // patient name into the table. The search test expects the service to leave it out.
    RunCommand("sqlite3 '" + serviceDatabase +
               "' \"INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME) VALUES ('S3', '')\"");
    port = FreeLoopbackPort();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the service starts and reads it.
    std::ofstream(folder.File("etc/Corvane/RerazWorklistService.conf"))
        << "[Settings]\nDICOM AE Title=OWNWL\nDICOM Port=" << port << "\nHL7 Port=" << FreeLoopbackPort()
        << "\nDatabase File=" << serviceDatabase << "\n";
    service = SpawnQuietly({RERAZ_SERVICE_EXE});
    ASSERT_GT(service, 0);
    // The process exists before it listens. Waiting for the port keeps the first test step from
    // being refused merely because the service is still starting.
    ASSERT_TRUE(WaitForState([this] { return LoopbackPortAnswers(port); })) << "the service did not start";
  }
  void TearDown() override {
    // The check matters: with the initial -1, kill would send the signal to every process the user
    // may signal. Waiting for the exit reaps the child and ensures it no longer uses the folder
    // when that is removed.
    if (service > 0) {
      ::kill(service, SIGTERM);
      ::waitpid(service, nullptr, 0);
    }
    WLQueryTest::TearDown();
  }

  // Set while the fixture is constructed, before SetUp starts the service, because a child process
  // receives the environment as it is at its start.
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
  // One box for two actions: the echo reports its success, while a search that succeeds shows its
  // rows and no box.
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Successful operation"}));
  EXPECT_EQ(Column(dialog, 1),
            (std::vector<std::string>{"SEED^ONE", "SEED^TWO", "M\xC3\x9CLLER^J\xC3\x96RG"}))
      << "the row without a patient name is never listed";
  EXPECT_EQ(dialog.Results().size(), 3u);

  // The finished associations are still in memory at this point. They have to be written to
  // Service.log before the report is created, or it would have nothing to show.
  SaveFinishedServiceRecords();  // the main window's timer pass
  CDlgNetworkReport report;
  report.Create();
  const std::vector<ServiceLogRecord>& rows = report.Records();
  // One row for each of the two associations the dialog opened, the echo first.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].SERVICE + "|" + rows[0].SERVICE_ROLE + "|" + rows[0].PEER_AE_TITLE + "|" +
                rows[0].SERVICE_RESULT,
            "C-ECHO|SCU|OWNWL|Succeeded");
  EXPECT_EQ(rows[1].SERVICE + "|" + rows[1].SERVICE_ROLE + "|" + rows[1].PEER_AE_TITLE + "|" +
                rows[1].SERVICE_RESULT,
            "C-FIND|SCU|OWNWL|Succeeded");
}

// The umlaut travels in Latin-1 under ISO_IR 100 and the service reads it so.
TEST_F(OwnServiceQueryTest, ANameWithAnUmlautFindsItsRow) {
  CDlgWLQuery dialog;
  dialog.Create();
  dialog.show();
  Connect(dialog, "OWNWL", port);
  Search(dialog, "M\xC3\x9CLLER*");
  EXPECT_TRUE(desktop.messages.empty());
  EXPECT_EQ(Column(dialog, 1), std::vector<std::string>{"M\xC3\x9CLLER^J\xC3\x96RG"});
  // The same eight bytes as in the search against wlmscpfs, so what is sent does not depend on
  // which server answers.
  EXPECT_EQ(FirstDumpLine("0010\t 0010\t PN"),
            std::string(10, ' ') + "0010\t 0010\t PN\t 8\t M\xC3\x9CLLER*");
}

}  // namespace
