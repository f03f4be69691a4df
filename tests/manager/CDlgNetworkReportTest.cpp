// The network report over a Service.log made from the template schema: the four filters, rows
// newest first with their display texts and colours, Delete (also one the database refuses), and
// the log windows it opens and takes with it.
#include "manager/dialogs/CDlgNetworkReport.h"

#include <QItemSelectionModel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <memory>

#include "dicom/DateTimeDisplay.h"
#include "manager/dialogs/CDlgNetworkLog.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/CEditDisabled.h"
#include "tests/support/CaseNames.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WidgetFixture.h"
#include "worklist/DatabaseFiles.h"

namespace {

// Dates are counted back from today because the report's filters are relative to today as well;
// fixed dates would drop out of them.
std::string Day(int daysBack) { return DicomDateText(QDate::currentDate().addDays(-daysBack)); }

class NetworkReportTest : public WidgetFixture {
 protected:
  void SetUp() override {
    WidgetFixture::SetUp();
    // SQLite creates a missing database file but not the folder it lies in.
    std::filesystem::create_directories(folder.File(".Log Files"));
    ASSERT_TRUE(CreateServiceLogDatabaseFile(serviceLog));
    // The report is handed no path. It finds Service.log through the worklist database named here,
    // in the ".Log Files" folder beside it.
    strings.Set({"RerazWorklistServer", "1.0", "RERAZ", folder.File("WorklistDB.db")});
    // In table order: the list shows them the other way round.
    AddRow("0001H", "C-ECHO", "SCP", "CT1", "Succeeded", Day(0), "100000", 0);
    // The ages of the five rows, 0, 0, 1, 5 and 30 days, are picked so that the filters differ:
    // today shows two rows, yesterday one, the last 7 days four and all of them five. A changed
    // age changes the expected lists.
    AddRow("001AH", "C-FIND", "SCU", "WLSERVER", "Failed", Day(0), "110500", 3);
    AddRow("0002H", "C-FIND", "SCP", "MR1", "Succeeded", Day(1), "090000", 1);
    AddRow("0003H", "C-ECHO", "SCU", "KEEP", "Succeeded", Day(5), "080000", 2);
    AddRow("0004H", "C-FIND", "SCP", "US1", "Aborted", Day(30), "070000", 4);
  }
  void TearDown() override {
    // One test switches the interface language, which is process-wide, so it is put back to 0 for
    // the tests that follow.
    SetInterfaceLanguage(0);
    WidgetFixture::TearDown();
  }

  std::string Sql(const std::string& query) const {
    // The query travels inside double quotes through the shell, so its SQL may use single quotes
    // but no double quotes, dollar signs or backticks. One closing line feed is cut from the
    // output; those between rows stay.
    std::string value = RunCommand("sqlite3 -separator '|' '" + serviceLog + "' \"" + query + "\"");
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  void AddRow(const std::string& id, const std::string& service, const std::string& role,
              const std::string& peer, const std::string& result, const std::string& date,
              const std::string& time, int duration) {
    // The values are pasted between quotes without escaping, so a caller must not pass one that
    // holds a quote character.
    Sql("INSERT INTO SERVICE (SERVICE_ID, SERVICE, SERVICE_ROLE, AE_TITLE, PEER_AE_TITLE, SERVICE_RESULT, "
        "SERVICE_DATE, SERVICE_TIME, SERVICE_DURATION, SERVICE_TEXT_SIZE, SERVICE_MESSAGE) VALUES ('" +
        id + "', '" + service + "', '" + role + "', 'RERAZ', '" + peer + "', '" + result + "', '" + date +
        "', '" + time + "', " + std::to_string(duration) + ", 9, 'log of " + peer + "')");
  }

  static QTableWidget* List(CDlgNetworkReport& report) {
    return report.ControlAs<QTableWidget>(CDlgNetworkReport::kListId);
  }
  static std::string Cell(CDlgNetworkReport& report, int row, int column) {
    // item() gives null for a cell that does not exist, so callers must stay inside the rows the
    // current filter shows.
    return List(report)->item(row, column)->text().toStdString();
  }
  // Column 4 of every row, top to bottom.
  static std::vector<std::string> Peers(CDlgNetworkReport& report) {
    std::vector<std::string> peers;
    for (int row = 0; row < List(report)->rowCount(); ++row) peers.push_back(Cell(report, row, 4));
    return peers;
  }
  static void Select(CDlgNetworkReport& report, std::initializer_list<int> rows) {
    QTableWidget* list = List(report);
    // The Select flag adds to what is already selected, so several rows can be picked one after
    // the other, and Rows widens the index in column 0 to the whole row.
    for (int row : rows)
      list->selectionModel()->select(list->model()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  static QPushButton* Button(CDlgNetworkReport& report, int id) { return report.ControlAs<QPushButton>(id); }

  const TemporaryFolder folder{"reraz-network-report"};
  // Initialised from folder, so it has to be declared after it: members are set up in the order of
  // their declaration.
  const std::string serviceLog = folder.File(".Log Files/Service.log");
  ScopedSetting<ServerStrings> strings{g_ServerStrings};
};

TEST_F(NetworkReportTest, FiltersListEveryRoleNewestFirst) {
  CDlgNetworkReport report;
  report.Create();
  EXPECT_EQ(report.windowTitle().toStdString(), "Network Report");
  EXPECT_EQ(report.ControlAs<CButtonColor>(CDlgNetworkReport::kTitleBarId)->Caption(), "Network Report");
  EXPECT_EQ(List(report)->columnCount(), 9);
  EXPECT_EQ(List(report)->horizontalHeaderItem(8)->text().toStdString(), "Service Duration");
  // Both of today's rows match. The one from 11:05 comes before the one from 10:00 although it was
  // inserted later, as the list runs newest first.
  EXPECT_EQ(Peers(report), (std::vector<std::string>{"WLSERVER", "CT1"})) << "opens on today";
  // The stored values are turned into display text: time "110500" shows as "11:05:00" and duration
  // 3 as "3 sec", while the number and the names come through unchanged.
  const std::vector<std::string> first = {
      "RERAZ", "001AH", "C-FIND", "SCU", "WLSERVER", "Failed", FormatDicomDate(Day(0)), "11:05:00", "3 sec"};
  for (int column = 0; column < 9; ++column) EXPECT_EQ(Cell(report, 0, column), first[column]) << column;
  EXPECT_EQ(Cell(report, 1, 8), "0 sec");

  Button(report, CDlgNetworkReport::kYesterdayId)->click();
  EXPECT_EQ(Peers(report), (std::vector<std::string>{"MR1"}));
  // The span includes today, so the row five days back is in and the one thirty days back is out.
  Button(report, CDlgNetworkReport::kLast7DaysId)->click();
  EXPECT_EQ(Peers(report), (std::vector<std::string>{"KEEP", "MR1", "WLSERVER", "CT1"}));
  Button(report, CDlgNetworkReport::kAllId)->click();
  EXPECT_EQ(Peers(report), (std::vector<std::string>{"US1", "KEEP", "MR1", "WLSERVER", "CT1"}));

  // Even rows on pale cyan, odd ones on white, black text; a selection white on blue.
  EXPECT_EQ(List(report)->item(0, 3)->background().color(), QColor(0xE8, 0xFF, 0xFF));
  EXPECT_EQ(List(report)->item(1, 3)->background().color(), QColor(Qt::white));
  EXPECT_EQ(List(report)->item(1, 3)->foreground().color(), QColor(Qt::black));
  // Qt keeps separate colours for active and inactive windows. Asking for the inactive group makes
  // sure a selection stays blue when the window loses the focus.
  EXPECT_EQ(List(report)->palette().color(QPalette::Inactive, QPalette::Highlight), QColor(0x33, 0x99, 0xFF));
  EXPECT_EQ(List(report)->palette().color(QPalette::Active, QPalette::HighlightedText), QColor(Qt::white));
}

TEST_F(NetworkReportTest, ResultIsShownInTheInterfaceLanguage) {
  SetInterfaceLanguage(1);
  CDlgNetworkReport report;
  report.Create();
  ASSERT_EQ(List(report)->rowCount(), 2);
  EXPECT_EQ(Cell(report, 1, 5), TranslateText(1, "Succeeded"));
  // Guards the line above: if the text fell back to English on both sides, they would be equal
  // without any translation.
  EXPECT_NE(Cell(report, 1, 5), "Succeeded");
  EXPECT_EQ(report.windowTitle().toStdString(), TranslateText(1, "Network Report"));
}

TEST_F(NetworkReportTest, DeleteRemovesTheSelectedRowsAndKeepsWhatTheDatabaseRefused) {
  // RAISE(ABORT) makes the DELETE statement fail for the KEEP row and undoes what that statement
  // did, so this one row cannot be removed while the others can.
  Sql("CREATE TRIGGER keep BEFORE DELETE ON SERVICE WHEN OLD.PEER_AE_TITLE = 'KEEP' "
      "BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  CDlgNetworkReport report;
  report.Create();
  Button(report, CDlgNetworkReport::kAllId)->click();
  EXPECT_FALSE(Button(report, CDlgNetworkReport::kDeleteId)->isEnabled());
  // Under All the rows are US1, KEEP, MR1, WLSERVER and CT1, numbered 0 to 4, so KEEP and CT1 are
  // the two left unselected.
  Select(report, {0, 2, 3});  // US1, MR1, WLSERVER
  ASSERT_TRUE(Button(report, CDlgNetworkReport::kDeleteId)->isEnabled());
  Button(report, CDlgNetworkReport::kDeleteId)->click();
  EXPECT_TRUE(desktop.messages.empty()) << "no question";
  EXPECT_EQ(Peers(report), (std::vector<std::string>{"KEEP", "CT1"}));
  // Read from the database itself, which shows that the rows are gone there and not merely from
  // the list. Table order puts CT1 first, the reverse of what the report displays.
  EXPECT_EQ(Sql("SELECT group_concat(PEER_AE_TITLE) FROM SERVICE"), "CT1,KEEP");
  EXPECT_FALSE(Button(report, CDlgNetworkReport::kDeleteId)->isEnabled());

  // KEEP is now row 0. The trigger refuses it, and the list must go on showing what the database
  // still holds.
  Select(report, {0});
  Button(report, CDlgNetworkReport::kDeleteId)->click();
  EXPECT_EQ(Peers(report), (std::vector<std::string>{"KEEP", "CT1"})) << "the refused row stays listed";
}

TEST_F(NetworkReportTest, DoubleClickOpensALogWindowThatGoesWithTheReport) {
  auto report = std::make_unique<CDlgNetworkReport>();
  report->Create();
  report->show();
  QTableWidget* list = List(*report);
  // visualItemRect gives viewport coordinates, which is why the mouse events go to the viewport
  // and not to the list itself.
  const QPoint cell = list->visualItemRect(list->item(0, 1)).center();
  // A real double click begins with a single one, which selects the row. Sending it here gives the
  // later check a selection that opening the window has to clear.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell);
  QList<CDlgNetworkLog*> windows = report->findChildren<CDlgNetworkLog*>();
  ASSERT_EQ(windows.size(), 1);
  EXPECT_TRUE(windows[0]->isVisible());
  EXPECT_EQ(windows[0]->windowTitle().toStdString(), "Network Log (Service ID:001AH)");
  EXPECT_EQ(windows[0]->ControlAs<CEditDisabled>(CDlgNetworkLog::kLogTextId)->Text(), "log of WLSERVER");
  const AssociationIdentity& identity = windows[0]->Identity();
  // The identity is rebuilt from the row's texts: "001AH" becomes 26, and date and time are joined
  // into one string of 14 digits.
  EXPECT_EQ(identity.sequenceNumber, 26);
  EXPECT_EQ(identity.peerAETitle, "WLSERVER");
  EXPECT_EQ(identity.role, "SCU");
  EXPECT_EQ(identity.service, "C-FIND");
  EXPECT_EQ(identity.writtenAt, Day(0) + "110500");
  EXPECT_FALSE(list->selectionModel()->hasSelection());
  EXPECT_FALSE(Button(*report, CDlgNetworkReport::kDeleteId)->isEnabled());

  Select(*report, {0});
  // NoUpdate moves the current cell without touching the selection made above. The direct call
  // below then finds row 0 both selected and current.
  list->setCurrentCell(0, 0, QItemSelectionModel::NoUpdate);
  report->OnDoubleClick();
  windows = report->findChildren<CDlgNetworkLog*>();
  ASSERT_EQ(windows.size(), 2) << "each double click opens its own window";
  // After the reset the plain pointers in the list would dangle, so the windows are watched
  // through QPointer.
  QPointer<CDlgNetworkLog> first = windows[0];
  QPointer<CDlgNetworkLog> second = windows[1];
  report.reset();
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(second.isNull());
}

struct FilterCase {
  const char* what;
  const char* keyword;
  QDate today;
  // One day is written as YYYYMMDD and a span as two such dates joined by a hyphen. An empty
  // string means no restriction on the date.
  const char* range;  // DateCondition::ToDateRange
};
// GoogleTest finds this overload through the namespace of FilterCase and prints the case's name
// where it would otherwise dump the bytes of the struct.
void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.what; }

class ServiceDateFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ServiceDateFilter, GivesTheCalendarDays) {
  // The filter takes today as an argument, so leap years and year ends can be tested whatever the
  // clock says.
  EXPECT_EQ(BuildServiceDateFilter(GetParam().keyword, GetParam().today).ToDateRange(), GetParam().range);
}

// Seven days means today and the six before it: from 3 March 2024 that reaches back over 29
// February to 26 February. The year 2100 is divisible by 100 but not by 400, so it has no 29
// February and the day before 1 March is the 28th.
INSTANTIATE_TEST_SUITE_P(
    Keywords, ServiceDateFilter,
    ::testing::Values(
        FilterCase{"today", "TODAY", QDate(2024, 5, 10), "20240510"},
        FilterCase{"any letter case", "yesterday", QDate(2024, 3, 1), "20240229"},
        FilterCase{"yesterday outside a leap year", "YESTERDAY", QDate(2023, 3, 1), "20230228"},
        FilterCase{"yesterday of 2100 1 March", "YESTERDAY", QDate(2100, 3, 1), "21000228"},
        FilterCase{"yesterday across the year", "YESTERDAY", QDate(2024, 1, 1), "20231231"},
        FilterCase{"last 7 days in a leap February", "LAST7DAYS", QDate(2024, 3, 3), "20240226-20240303"},
        FilterCase{"last 7 days within the month", "LAST7DAYS", QDate(2024, 5, 10), "20240504-20240510"},
        FilterCase{"all", "ALL", QDate(2024, 5, 10), ""}, FilterCase{"empty", "", QDate(2024, 5, 10), ""}),
    NameByWhat());

TEST(ServiceIdNumber, IsTheLeadingHexadecimalDigits) {
  // Reading stops at the first character that is no hexadecimal digit, here the H: 0x001A is 26.
  // Without any leading digit the result is 0, and so it is for nine digits, which are not wrapped
  // or cut to fit.
  EXPECT_EQ(SequenceNumberOfServiceId("001AH"), 26);
  EXPECT_EQ(SequenceNumberOfServiceId("FFFFH"), 0xFFFF);
  EXPECT_EQ(SequenceNumberOfServiceId("1a2bH"), 0x1A2B);
  EXPECT_EQ(SequenceNumberOfServiceId("12345678H"), 0x12345678);
  EXPECT_EQ(SequenceNumberOfServiceId("H"), 0);
  EXPECT_EQ(SequenceNumberOfServiceId(""), 0);
  EXPECT_EQ(SequenceNumberOfServiceId("FFFFFFFFFH"), 0) << "too long for a number";
}

}  // namespace
