// The main window's command table: each button reaches its command, and the commands that keep
// the list current (edit, duplicate, delete) do so, on a real database with the dialog double.
#include <QAbstractButton>
#include <QLineEdit>
#include <filesystem>

#include "manager/app/ManagerSettings.h"
#include "manager/ui/ProductInfo.h"
#include "tests/manager/MainWindowFixture.h"
#include "tests/support/OlderWorklistDatabase.h"
#include "tests/support/PeerProcesses.h"

namespace {

class MainWindowCommandsTest : public MainWindowFixture {
 protected:
  static void Click(CRerazWorklistServerDlg& window, int id) {
    auto* button = qobject_cast<QAbstractButton*>(window.Control(id));
    ASSERT_TRUE(button) << id;
    // A disabled button ignores click(), so it is enabled first; the test is about which command a
    // button reaches and not about when the window enables it.
    button->setEnabled(true);
    button->click();
  }
  static std::vector<std::string> Names(CRerazWorklistServerDlg& window) {
    std::vector<std::string> names;
    for (int row = 0; row < List(window)->ItemCount(); ++row)
      names.push_back(List(window)->RowData(row)->texts[1]);
    return names;
  }
  // Selects the rows showing these patient names.
  static void Select(CRerazWorklistServerDlg& window, const std::vector<std::string>& names) {
    // Rows are added to the selection one at a time after clearing it, because selectRow would
    // replace the previous row and leave only the last. Names not in the list are skipped
    // silently.
    CSortListCtrl* list = List(window);
    list->clearSelection();
    for (int row = 0; row < list->ItemCount(); ++row)
      if (std::find(names.begin(), names.end(), list->RowData(row)->texts[1]) != names.end())
        list->selectionModel()->select(list->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
};

TEST_F(MainWindowCommandsTest, EachButtonReachesItsCommand) {
  Stored(Order(1));
  auto window = OpenWindow();
  List(*window)->selectRow(0);
  dialogs.defaultResult = IDCANCEL;  // every dialog cancelled: only the opening counts
  // Answering No keeps the record, so the buttons that come after the deletion still have a row to
  // work on.
  desktop.messageAnswers = {IDNO};
  struct Case {
    int id;
    std::string opened;  // the dialog, or what the desktop was asked for
  };
  const Case cases[] = {
      {1164, "NetworkSetup"},
      {1173, "NetworkReport"},
      {1171, "About"},
      {1169, "WorklistQuery"},
      {1165, "FieldMapping"},
      {1125, "SendHL7Message"},
      {1153, "HL7Comparison"},
      {1140, "RecordEditor 0"},
      {1122, "RecordEditor 5"},
      {1141, "RecordEditor 4"},
      {1142, "RecordEditor 4"},
      {1177, "HL7Host"},
      {1179, "save"},
      {1123, "clipboard"},
      {1121, "question"},
      {1167, "open"},
      {1174, "url"},
      {1175, "url"},
      {1135, "url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The doubles keep adding to their records, so each is emptied before the click; otherwise an
    // earlier button's trace would be taken for this one's.
    dialogs.opened.clear();
    dialogs.editorCalls.clear();
    desktop.saveRequests.clear();
    desktop.openRequests.clear();
    desktop.openedUrls.clear();
    desktop.messages.clear();
    desktop.clipboard.clear();
    Click(*window, c.id);
    // Reduces the traces to one word. A later check overrides an earlier one, so a desktop request
    // wins over an opened dialog. For the record editor the first number of its call is appended,
    // which tells apart buttons that open the same dialog: 1140 gives "RecordEditor 0" and 1122
    // gives "RecordEditor 5".
    std::string seen = dialogs.opened.empty() ? "" : dialogs.opened.front();
    if (seen == "RecordEditor") seen += " " + std::to_string(dialogs.editorCalls.front().first);
    if (!desktop.saveRequests.empty()) seen = "save";
    if (!desktop.openRequests.empty()) seen = "open";
    if (!desktop.openedUrls.empty()) seen = "url";
    if (!desktop.clipboard.empty()) seen = "clipboard";
    if (!desktop.messages.empty() && desktop.messages[0].icon == MessageIcon::Question) seen = "question";
    EXPECT_EQ(seen, c.opened);
    if (c.id == 1167) {
      EXPECT_EQ(desktop.openRequests[0].filter, "HL7 Files (*.hl7,*.txt)|*.hl7;*.txt|All Files (*.*)|*.*||");
    }
  }
  EXPECT_EQ(Rows().size(), 1u);  // No to the deletion
}

TEST_F(MainWindowCommandsTest, CtrlSetupOpensDebugModeAndOnlyTheSetupRereadsTheFolderValues) {
  WriteProfileString(kSettingsSection, "Monitoring Folder", "/orders/a/");
  auto window = OpenWindow();
  EXPECT_EQ(window->MonitoringFolder(), "/orders/a/");
  // The profile changes behind the open window, which keeps "/orders/a/" until something makes it
  // read again.
  WriteProfileString(kSettingsSection, "Monitoring Folder", "/orders/b/");
  WriteProfileInt(kSettingsSection, "Erase Inserted HL7 Messages", 1);
  desktop.controlKeyDown = true;
  dialogs.results["DebugMode"] = {IDCANCEL};
  window->OnSetup();
  EXPECT_EQ(dialogs.opened, std::vector<std::string>{"DebugMode"});
  EXPECT_EQ(window->MonitoringFolder(), "/orders/a/");

  desktop.controlKeyDown = false;
  // Even a cancelled setup makes the window read the profile again, so both the folder and the
  // erase flag follow.
  dialogs.results["NetworkSetup"] = {IDCANCEL};
  window->OnSetup();
  EXPECT_EQ(dialogs.opened.back(), "NetworkSetup");
  EXPECT_EQ(window->MonitoringFolder(), "/orders/b/");
  EXPECT_TRUE(window->EraseFlag());
}

TEST_F(MainWindowCommandsTest, LogFolderGuidesAndHomePage) {
  auto strings = g_ServerStrings.GetAll();
  // The log folder is placed beside the database file, so this path must be set before the command
  // runs. Its parent "new" is part of what has to be created.
  strings[kServerDatabasePath] = folder_ + "new/WorklistDB.db";
  g_ServerStrings.SetAll(strings);
  auto window = OpenWindow();
  window->OnOpenLogFolder();
  EXPECT_TRUE(std::filesystem::is_directory(folder_ + "new/.Log Files"));
  g_InterfaceLanguage = 22;
  window->OnQuickStartGuide();
  g_InterfaceLanguage = 0;
  window->OnQuickStartGuide();
  // 23 lies past the last guide and must fall back to the first, which is why kQuickStartGuides[0]
  // is expected twice in a row.
  g_InterfaceLanguage = 23;
  window->OnQuickStartGuide();
  window->OnHomePage();
  EXPECT_EQ(desktop.openedUrls,
            (std::vector<std::string>{folder_ + "new/.Log Files", kQuickStartGuides[22], kQuickStartGuides[0],
                                      kQuickStartGuides[0], kProductHomePage}));
  // Were the two addresses equal, the check above could not tell a guide chosen by language from
  // the fallback.
  EXPECT_NE(std::string(kQuickStartGuides[22]), kQuickStartGuides[0]);
}

TEST_F(MainWindowCommandsTest, ClearFieldsEmptiesTheKeysAndLeavesTheList) {
  Stored(Order(1));
  auto window = OpenWindow();
  const std::vector<std::string> shown = Names(*window);
  window->ControlAs<QLineEdit>(1235)->setText("ROE");
  window->OnClearFields();
  EXPECT_EQ(window->ControlAs<QLineEdit>(1235)->text(), "");
  // The control goes back to disabled together with the emptied keys.
  EXPECT_FALSE(window->Control(1072)->isEnabled());
  EXPECT_EQ(Names(*window), shown);
  EXPECT_FALSE(shown.empty());
}

TEST_F(MainWindowCommandsTest, EditRewritesItsRowDuplicateShowsTheTwoAndDeleteRequeries) {
  for (int n = 1; n <= 4; ++n) Stored(Order(n));
  auto window = OpenWindow();
  ASSERT_EQ(Names(*window).size(), 4u);
  const std::string second = Order(2).PATIENT_NAME;

  Select(*window, {second});
  // The editor double applies this change to the record it is given, standing in for the
  // operator's typing.
  dialogs.editorEdits = {[](WorklistItem& r) { r.MODALITY = "MR"; }};
  window->OnEditRecord();
  const int modalityColumn = 8;
  // The edited row is searched by name, not assumed at a fixed position. The loop has no bound and
  // relies on the row still being listed.
  int row = 0;
  while (List(*window)->RowData(row)->texts[1] != second) ++row;
  EXPECT_EQ(List(*window)->ItemText(row, modalityColumn), "MR");
  // A row's userData is its index in QueryResults, so the cell and the record behind it must both
  // carry the new value.
  EXPECT_EQ(window->QueryResults[static_cast<std::size_t>(List(*window)->RowData(row)->userData)].MODALITY,
            "MR");

  desktop.messageAnswers = {IDYES};
  Select(*window, {Order(1).PATIENT_NAME, Order(3).PATIENT_NAME, Order(4).PATIENT_NAME});
  window->OnDeleteRecords();
  EXPECT_EQ(Names(*window), std::vector<std::string>{second});

  // The deletion filled the list anew, so the remaining row is selected again before it is
  // duplicated.
  List(*window)->selectRow(0);
  window->OnDuplicateRecord();
  EXPECT_EQ(Names(*window), (std::vector<std::string>{second, second + " (copy)"}));
  EXPECT_EQ(Rows().size(), 2u);
}

// What the list shows after a save is the row as stored: an order's update while the editor was
// open beside the operator's change, or, for a row gone meanwhile, the rows as they are now. It
// showed the editor's copy, and kept listing a row that was gone.
TEST_F(MainWindowCommandsTest, AfterAnEditTheListShowsTheRowsAsTheyAreStored) {
  for (int n = 1; n <= 2; ++n) Stored(Order(n));
  auto window = OpenWindow();
  // Reads a cell by patient name. A missing row gives a text that no expectation uses, so the
  // check fails with a readable value.
  const auto cell = [&](const std::string& name, int column) {
    for (int row = 0; row < List(*window)->ItemCount(); ++row)
      if (List(*window)->RowData(row)->texts[1] == name) return List(*window)->ItemText(row, column);
    return std::string("(not listed)");
  };
  const int modalityColumn = 8, stationNameColumn = 19;

  Select(*window, {Order(1).PATIENT_NAME});
  // The change runs while the editor holds its own copy, read before the station name became
  // "ROOM9". Writing that whole copy back would undo the other update, so the save has to keep
  // both: "MR" from the editor and "ROOM9" from the order.
  dialogs.editorEdits = {[](WorklistItem& record) {
    WorklistItem moved = Order(1);
    moved.SCHEDULED_STATION_NAME = "ROOM9";
    ASSERT_TRUE(UpdateWorklistRecord(moved));  // an order's update while the editor is open
    record.MODALITY = "MR";
  }};
  window->OnEditRecord();
  EXPECT_EQ(cell(Order(1).PATIENT_NAME, modalityColumn), "MR");
  EXPECT_EQ(cell(Order(1).PATIENT_NAME, stationNameColumn), "ROOM9");

  Select(*window, {Order(2).PATIENT_NAME});
  // Here the row vanishes under the editor. The save finds nothing to update, reports it, and must
  // neither insert the record again nor leave it in the list.
  dialogs.editorEdits = {[](WorklistItem& record) {
    ASSERT_TRUE(DeleteWorklistRecord(Order(2)));  // a cancel while the editor is open
    record.MODALITY = "MR";
  }};
  window->OnEditRecord();
  EXPECT_EQ(MessageTexts().back(), "The record could not be updated");
  EXPECT_EQ(Names(*window), std::vector<std::string>{Order(1).PATIENT_NAME});
  EXPECT_EQ(Rows().size(), 1u);
}

// A database an earlier version wrote, opened by the manager as its start-up opens it. Rows whose
// date was typed "12/15/2026" or "2026-12-15", or padded, were not "Today"'s (the date compared as it
// stood), were listed as typed, and an edit wrote them back so.
TEST_F(MainWindowCommandsTest, AnOlderDatabaseIsListedFoundTodayAndEditedInTodaysForms) {
  std::filesystem::remove(databasePath_);
  ASSERT_TRUE(MakeOlderWorklistDatabase(databasePath_));
  // Writes the values with their spaces and separators untouched, since the usual insert would not
  // leave the older forms this test needs.
  const auto row = [&](const char* name, const char* id, const char* date, const char* time) {
    WorklistItem item;
    item.PATIENT_NAME = name;
    item.PATIENT_ID = id;
    item.PATIENT_BIRTHDATE = " 19610202 ";
    item.START_DATE = date;
    item.START_TIME = time;
    ASSERT_NE(InsertRowAsItStands(databasePath_, item), 0);
  };
  row("TYPED^MONTH FIRST", "P1 ", "12/15/2026", "16:15");
  row("TYPED^ISO", " P2", "2026-12-15", "161500+0900");
  row("PADDED^DA", "P3  ", " 20261215 ", "0930  ");
  row("TOMORROW^ANN", "P4", "12/16/2026", "");
  ::testing::internal::CaptureStderr();
  // Must run before the window opens: "Today" finds a row only once its date has the stored form,
  // as "12/15/2026" becomes "20261215".
  ASSERT_TRUE(PrepareWorklistDatabase(databasePath_));  // the start-up's step on the profile's file
  ::testing::internal::GetCapturedStderr();

  auto window = OpenWindow();
  Click(*window, 1132);  // Today
  std::vector<std::string> shown;
  for (int n = 0; n < List(*window)->ItemCount(); ++n) {
    const std::vector<std::string>& texts = List(*window)->RowData(n)->texts;
    shown.push_back(texts[1] + "|" + texts[2] + "|" + texts[3] + "|" + texts[10] + "|" + texts[11]);
  }
  // The time "161500+0900" is shown as 16:15:00: the offset is cut off and not applied. "0930" has
  // no seconds and is shown without them. The row dated the 16th is left out.
  EXPECT_EQ(shown, (std::vector<std::string>{"TYPED^MONTH FIRST|P1|1961/02/02|2026/12/15|16:15",
                                             "TYPED^ISO|P2|1961/02/02|2026/12/15|16:15:00",
                                             "PADDED^DA|P3|1961/02/02|2026/12/15|09:30"}));

  Select(*window, {"TYPED^ISO"});
  dialogs.editorEdits = {[](WorklistItem& r) { r.MODALITY = "MR"; }};
  window->OnEditRecord();
  // Reads the file with a separate program, so the stored forms are checked and not the window's
  // display of them. The row for the 16th was converted too although it was never listed, and only
  // the edited row has a modality.
  EXPECT_EQ(
      RunCommand("sqlite3 -separator '|' '" + databasePath_ +
                 "' \"SELECT PATIENT_ID, PATIENT_BIRTHDATE, START_DATE, START_TIME, MODALITY FROM WORKLIST "
                 "ORDER BY WORKLIST_PRKEY\""),
      "P1|19610202|20261215|1615|\nP2|19610202|20261215|161500|MR\nP3|19610202|20261215|0930|\n"
      "P4|19610202|20261216||\n");
}

}  // namespace
