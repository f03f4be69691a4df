// The main window's list under the mouse: the record commands act on the records the user clicked,
// after a sort, after a refill and after a click made while the list was still filling; on a real
// worklist database with the dialog double.
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <mutex>
#include <thread>

#include "manager/ui/WorklistListColumns.h"
#include "net/hl7/HL7Sender.h"
#include "tests/manager/MainWindowFixture.h"
#include "tests/manager/ShownWhole.h"
#include "tests/support/CaseNames.h"
#include "tests/support/LoopbackPorts.h"

namespace {

// Inserted in this order, so the list shows them so until a sort; sorted by name, each moves.
const std::vector<std::string> kStoredNames = {"CARTER^ANN", "DAVIS^DAN", "ADAMS^AMY"};
constexpr int kPatientNameColumn = 1;

class MainWindowListFixture : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    for (std::size_t n = 0; n < kStoredNames.size(); ++n) {
      WorklistItem item = Order(static_cast<int>(n) + 1);
      item.PATIENT_NAME = kStoredNames[n];
      Stored(item);
    }
  }

  // The window shown, on today's worklist (every stored order is for today).
  std::unique_ptr<CRerazWorklistServerDlg> OpenShownWindow() {
    auto window = OpenWindow();
    window->setWindowState(Qt::WindowNoState);
    window->resize(1400, 800);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }

  static std::string NameAt(CRerazWorklistServerDlg& window, int row) {
    return List(window)->ItemText(row, kPatientNameColumn);
  }
  static int RowOf(CRerazWorklistServerDlg& window, const std::string& name) {
    for (int row = 0; row < List(window)->ItemCount(); ++row)
      if (NameAt(window, row) == name) return row;
    return -1;
  }
  static std::vector<std::string> SelectedNames(CRerazWorklistServerDlg& window) {
    std::vector<std::string> names;
    for (int row : List(window)->SelectedRows()) names.push_back(NameAt(window, row));
    return names;
  }

  static void ClickRow(CRerazWorklistServerDlg& window, int row, Qt::KeyboardModifiers modifiers = {}) {
    CSortListCtrl* list = List(window);
    const QRect cell = list->visualRect(list->model()->index(row, kPatientNameColumn));
    ASSERT_TRUE(cell.isValid()) << row;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, cell.center());
  }
  static void ClickHeader(CRerazWorklistServerDlg& window, int column) {
    QHeaderView* header = List(window)->horizontalHeader();
    const QPoint middle(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
  }
  static void ClickButton(CRerazWorklistServerDlg& window, int id) {
    auto* button = qobject_cast<QAbstractButton*>(window.Control(id));
    ASSERT_TRUE(button && button->isEnabled()) << id;
    QTest::mouseClick(button, Qt::LeftButton);
  }

  std::vector<std::string> StoredNames() const {
    std::vector<std::string> names;
    for (const WorklistItem& row : Rows()) names.push_back(row.PATIENT_NAME);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> StoredNamesWithout(std::vector<std::string> gone) const {
    std::vector<std::string> names;
    for (const std::string& name : kStoredNames)
      if (std::find(gone.begin(), gone.end(), name) == gone.end()) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Accepts the sender's connections until it is told to stop and keeps each message it was sent.
class HL7Receiver {
 public:
  HL7Receiver() : listener_(ListenOnLoopback(port)) {
    thread_ = std::thread([this] {
      for (;;) {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        std::string received;
        char buffer[65536];
        while (received.size() < 2 || received.compare(received.size() - 2, 2, "\x1C\r") != 0) {
          const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
          if (count <= 0) break;
          received.append(buffer, static_cast<std::size_t>(count));
        }
        {
          const std::lock_guard lock(mutex_);
          messages_.push_back(received);
        }
        ::send(connection, "\x0BMSH|^~\\&|ACK\r\x1C\r", 17, MSG_NOSIGNAL);
        ::close(connection);
      }
    });
  }
  ~HL7Receiver() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::vector<std::string> Messages() const {
    const std::lock_guard lock(mutex_);
    return messages_;
  }

  int port = 0;

 private:
  int listener_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  std::thread thread_;
};

// One record command, what it is answered, and the names of the records it acted on.
struct CommandCase {
  const char* what;
  int button;
  bool multiRow;  // the second record is selected too
  std::vector<std::string> actedOn;
};
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.what; }

class RecordCommandOnSortedList : public MainWindowListFixture,
                                  public ::testing::WithParamInterface<CommandCase> {
 protected:
  // The names the command acted on, from what it left behind.
  std::vector<std::string> ActedOn(int button, CRerazWorklistServerDlg& window, const HL7Receiver& receiver) {
    std::vector<std::string> names;
    const auto found = [&names](const std::string& text) {
      for (const std::string& name : kStoredNames)
        if (text.find(name) != std::string::npos) names.push_back(name);
    };
    switch (button) {
      case 1122:  // view
        for (const auto& [mode, record] : dialogs.editorCalls) names.push_back(record.PATIENT_NAME);
        break;
      case 1141:  // edit
        for (const WorklistItem& row : Rows())
          if (row.MODALITY == "MR") names.push_back(row.PATIENT_NAME);
        break;
      case 1142:  // duplicate: the list shows the source and its copy
        EXPECT_EQ(List(window)->ItemCount(), 2);
        EXPECT_EQ(NameAt(window, 1), NameAt(window, 0) + " (copy)");
        names.push_back(NameAt(window, 0));
        break;
      case 1177:  // send
        for (const std::string& message : receiver.Messages()) found(message);
        break;
      case 1179:  // export: the proposed file names
        for (const FileDialogRequest& request : desktop.saveRequests)
          found(ReplaceAll(request.initialPath, " ", "^"));
        break;
      case 1123:  // copy
        found(desktop.clipboard);
        break;
      case 1121:  // delete
        for (const std::string& name : kStoredNames) {
          const std::vector<std::string> left = StoredNames();
          if (std::find(left.begin(), left.end(), name) == left.end()) names.push_back(name);
        }
        break;
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_P(RecordCommandOnSortedList, ActsOnTheRecordsClickedBeforeTheSort) {
  const CommandCase& c = GetParam();
  HL7Receiver receiver;
  dialogs.hl7Port = static_cast<unsigned>(receiver.port);
  dialogs.editorEdits = {[](WorklistItem& record) { record.MODALITY = "MR"; }};
  desktop.messageAnswers = {IDYES};
  desktop.saveAnswers = {folder_ + "first.txt", folder_ + "second.txt"};
  ScopedSetting<std::atomic<int>> sendTimeout(g_HL7SendTimeoutMs, 2000);
  ScopedSetting<std::atomic<int>> receiveTimeout(g_HL7SendReceiveTimeoutMs, 2000);

  auto window = OpenShownWindow();
  ASSERT_EQ(NameAt(*window, 0), "CARTER^ANN");
  ClickRow(*window, 0);
  if (c.multiRow) ClickRow(*window, 1, Qt::ControlModifier);
  ClickHeader(*window, kPatientNameColumn);
  ASSERT_EQ(NameAt(*window, 0), "ADAMS^AMY") << "sorted ascending: every selected record moved";
  std::vector<std::string> selected = {"CARTER^ANN"};
  if (c.multiRow) selected.push_back("DAVIS^DAN");
  EXPECT_EQ(SelectedNames(*window), selected) << "the selection travelled with its records";
  EXPECT_EQ(List(*window)->currentIndex().row(), RowOf(*window, selected.back()));

  ClickButton(*window, c.button);
  EXPECT_EQ(ActedOn(c.button, *window, receiver), c.actedOn);
  if (c.button == 1121) {
    EXPECT_EQ(StoredNames(), StoredNamesWithout(c.actedOn)) << "and only those are deleted";
  }
}

const std::vector<std::string> kCarter = {"CARTER^ANN"};
const std::vector<std::string> kCarterAndDavis = {"CARTER^ANN", "DAVIS^DAN"};

INSTANTIATE_TEST_SUITE_P(
    Commands, RecordCommandOnSortedList,
    ::testing::Values(CommandCase{"view", 1122, false, kCarter}, CommandCase{"edit", 1141, false, kCarter},
                      CommandCase{"duplicate", 1142, false, kCarter},
                      CommandCase{"send", 1177, false, kCarter}, CommandCase{"export", 1179, false, kCarter},
                      CommandCase{"copy", 1123, false, kCarter}, CommandCase{"delete", 1121, false, kCarter},
                      CommandCase{"view the first of two", 1122, true, kCarter},
                      CommandCase{"edit the first of two", 1141, true, kCarter},
                      CommandCase{"duplicate the first of two", 1142, true, kCarter},
                      CommandCase{"send two", 1177, true, kCarterAndDavis},
                      CommandCase{"export two", 1179, true, kCarterAndDavis},
                      CommandCase{"copy the first of two", 1123, true, kCarter},
                      CommandCase{"delete two", 1121, true, kCarterAndDavis}),
    NameByWhat());

class MainWindowListTest : public MainWindowListFixture {};

TEST_F(MainWindowListTest, ARefillKeepsTheSelectedRecordsAndDeleteRemovesOnlyThem) {
  auto window = OpenShownWindow();
  ClickRow(*window, 1);
  ASSERT_EQ(SelectedNames(*window), std::vector<std::string>{"DAVIS^DAN"});
  window->showMaximized();
  QApplication::processEvents();
  EXPECT_EQ(SelectedNames(*window), std::vector<std::string>{"DAVIS^DAN"}) << "not row 1 instead";
  EXPECT_EQ(List(*window)->currentIndex().row(), 1);
  desktop.messageAnswers = {IDYES};
  ClickButton(*window, 1121);
  EXPECT_EQ(StoredNames(), StoredNamesWithout({"DAVIS^DAN"}));

  // Two records, then a resize and a language change: both stay selected; none, and none is.
  window->showNormal();
  ClickRow(*window, 0);
  ClickRow(*window, 1, Qt::ControlModifier);
  const std::vector<std::string> both = SelectedNames(*window);
  ASSERT_EQ(both.size(), 2u);
  window->resize(1100, 700);
  EXPECT_EQ(SelectedNames(*window), both);
  window->OnLanguage(1);
  EXPECT_EQ(SelectedNames(*window), both);
  ClickRow(*window, 0, Qt::ControlModifier);
  ClickRow(*window, 1, Qt::ControlModifier);
  ASSERT_TRUE(SelectedNames(*window).empty());
  window->OnLanguage(0);
  EXPECT_TRUE(SelectedNames(*window).empty()) << "nothing else is selected instead";
  EXPECT_FALSE(window->Control(1121)->isEnabled());
}

// A refill once put the rows back in database order and dropped the header's indicator.
TEST_F(MainWindowListTest, ARefillKeepsTheSortItsIndicatorAndTheSelection) {
  constexpr int kAccessionColumn = 7;
  auto window = OpenShownWindow();
  ClickHeader(*window, kAccessionColumn);
  ClickHeader(*window, kAccessionColumn);
  const std::vector<std::string> descending = {"ADAMS^AMY", "DAVIS^DAN", "CARTER^ANN"};  // A00003 first
  ClickRow(*window, 2);
  const auto shown = [&] {
    std::vector<std::string> names;
    for (int row = 0; row < List(*window)->ItemCount(); ++row) names.push_back(NameAt(*window, row));
    return names;
  };
  const auto expectSortKept = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(shown(), descending);
    QHeaderView* header = List(*window)->horizontalHeader();
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), kAccessionColumn);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(SelectedNames(*window), std::vector<std::string>{"CARTER^ANN"});
    EXPECT_EQ(List(*window)->currentIndex().row(), 2);
  };
  expectSortKept("the sort");
  window->showMaximized();
  QApplication::processEvents();
  expectSortKept("maximise");
  window->showNormal();
  QApplication::processEvents();
  expectSortKept("restore");
  window->OnLanguage(1);
  expectSortKept("a language change");
  window->OnLanguage(0);

  ClickHeader(*window, kAccessionColumn);
  EXPECT_EQ(shown(), (std::vector<std::string>{"CARTER^ANN", "DAVIS^DAN", "ADAMS^AMY"}))
      << "the direction was kept too: the next click reverses it";
  ClickButton(*window, 1127);  // Search All: a new result, in database order
  EXPECT_EQ(shown(), kStoredNames);
  EXPECT_FALSE(List(*window)->horizontalHeader()->isSortIndicatorShown()) << "no sort shown over it";
}

// 1,000 records of today: most rows lie below the view. Each case presses its keys on the list from
// where a click on "Today" leaves it (the first row selected and focused), then clicks Delete Record.
// Once, End and Home scrolled sideways and left row 0 selected, and Ctrl+End left the unseen row 0
// selected for Delete, whose question names no record, to remove.
struct KeyPress {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
struct KeyboardCase {
  const char* what;
  std::vector<KeyPress> keys;
  int firstSelected;  // the selection is the rows first..last; -1: none
  int lastSelected;
  int current;  // the row with the focus
  bool scrolledSideways = false;
};
void PrintTo(const KeyboardCase& c, std::ostream* out) { *out << c.what; }

constexpr int kKeyboardRows = 1000;
constexpr int kLast = kKeyboardRows - 1;
constexpr int kPageRow = -2;  // wherever Page Down leads: a row further down, in view

class MainWindowKeyboardTest : public MainWindowFixture, public ::testing::WithParamInterface<KeyboardCase> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    WorklistDatabase database;
    ASSERT_TRUE(database.Open(databasePath_));
    ASSERT_TRUE(database.InOneTransaction([&] {
      for (int n = 1; n <= kKeyboardRows; ++n) {
        WorklistItem item = Order(n);
        std::int64_t key = 0;
        database.InsertItem(item, key);
      }
    }));
  }
  std::vector<std::string> StoredIds() const {
    std::vector<std::string> ids;
    for (const WorklistItem& row : Rows()) ids.push_back(row.PATIENT_ID);
    return ids;
  }
};

TEST_P(MainWindowKeyboardTest, KeysMoveTheSelectionAndDeleteRemovesOnlyWhatIsSelected) {
  const KeyboardCase& c = GetParam();
  auto window = OpenWindow();
  window->setWindowState(Qt::WindowNoState);
  window->resize(1400, 800);
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  CSortListCtrl* list = List(*window);
  ASSERT_EQ(list->ItemCount(), kKeyboardRows);
  // "Today", as an operator starts: the search leaves the keyboard focus on the list.
  QTest::mouseClick(qobject_cast<QAbstractButton*>(window->Control(1132)), Qt::LeftButton);
  ASSERT_TRUE(list->hasFocus());
  ASSERT_EQ(list->SelectedRows(), std::vector<int>{0});

  for (const KeyPress& press : c.keys) QTest::keyClick(list, press.key, press.modifiers);

  const int current = list->currentIndex().row();
  int first = c.firstSelected;
  int last = c.lastSelected;
  if (c.current == kPageRow) {
    EXPECT_GT(current, 1);
    EXPECT_LT(current, kLast);
    first = last = current;
  } else {
    EXPECT_EQ(current, c.current);
  }
  std::vector<int> selected;
  for (int row = first; row >= 0 && row <= last; ++row) selected.push_back(row);
  EXPECT_EQ(list->SelectedRows(), selected);
  const QRect focused = list->visualRect(list->currentIndex());
  EXPECT_TRUE(focused.bottom() >= 0 && focused.top() < list->viewport()->height())
      << "the focused row is in view";
  EXPECT_EQ(list->horizontalScrollBar()->value() > 0, c.scrolledSideways);

  // What Delete Record removes: exactly the selected rows, or nothing with its button disabled.
  std::vector<std::string> expectedLeft;
  for (int row = 0; row < kKeyboardRows; ++row) {
    if (row < first || row > last) expectedLeft.push_back(list->ItemText(row, 2));
  }
  std::sort(expectedLeft.begin(), expectedLeft.end());
  auto* deleteButton = qobject_cast<QAbstractButton*>(window->Control(1121));
  ASSERT_NE(deleteButton, nullptr);
  EXPECT_EQ(deleteButton->isEnabled(), !selected.empty());
  desktop.messageAnswers = {IDYES};
  QTest::mouseClick(deleteButton, Qt::LeftButton);
  std::vector<std::string> left = StoredIds();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expectedLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MainWindowKeyboardTest,
    ::testing::Values(
        KeyboardCase{"End selects the last row", {{Qt::Key_End}}, kLast, kLast, kLast},
        KeyboardCase{"End then Home selects the first row", {{Qt::Key_End}, {Qt::Key_Home}}, 0, 0, 0},
        KeyboardCase{"Ctrl+End moves the focus and drops the unseen first row",
                     {{Qt::Key_End, Qt::ControlModifier}},
                     -1,
                     -1,
                     kLast},
        KeyboardCase{"Ctrl+End then Ctrl+Space selects the last row",
                     {{Qt::Key_End, Qt::ControlModifier}, {Qt::Key_Space, Qt::ControlModifier}},
                     kLast,
                     kLast,
                     kLast},
        KeyboardCase{"a row the user chose stays chosen under Ctrl+End",
                     {{Qt::Key_Down}, {Qt::Key_End, Qt::ControlModifier}},
                     1,
                     1,
                     kLast},
        KeyboardCase{"Page Down selects the row a page down", {{Qt::Key_PageDown}}, 0, 0, kPageRow},
        KeyboardCase{
            "Shift+End selects to the last row", {{Qt::Key_End, Qt::ShiftModifier}}, 0, kLast, kLast},
        KeyboardCase{"Shift+End then End keeps the last row alone",
                     {{Qt::Key_End, Qt::ShiftModifier}, {Qt::Key_End}},
                     kLast,
                     kLast,
                     kLast},
        KeyboardCase{"Shift+End, End and Shift+Up select from the last row up",
                     {{Qt::Key_End, Qt::ShiftModifier}, {Qt::Key_End}, {Qt::Key_Up, Qt::ShiftModifier}},
                     kLast - 1,
                     kLast,
                     kLast - 1},
        KeyboardCase{"Down and Shift+Down twice select three rows",
                     {{Qt::Key_Down}, {Qt::Key_Down, Qt::ShiftModifier}, {Qt::Key_Down, Qt::ShiftModifier}},
                     1,
                     3,
                     3},
        KeyboardCase{"Ctrl+Shift+End selects to the last row",
                     {{Qt::Key_Down}, {Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier}},
                     1,
                     kLast,
                     kLast},
        KeyboardCase{"Right scrolls the columns and keeps the selection", {{Qt::Key_Right}}, 0, 0, 0, true},
        KeyboardCase{"Ctrl+Down twice and Up move the selection back up",
                     {{Qt::Key_Down, Qt::ControlModifier}, {Qt::Key_Down, Qt::ControlModifier}, {Qt::Key_Up}},
                     1,
                     1,
                     1}),
    NameByWhat());

// The "#" column holds the largest row number whole at every size of the window, the ratio's width
// its least; the other columns have the ratio's widths of the list's client area as it stands,
// also when the vertical scroll bar came with the rows, after the window's resize; and a size of
// the window gives back its widths.
TEST_F(MainWindowListFixture, TheNumberColumnShowsEveryRowNumberWholeAndASizeGivesBackItsWidths) {
  auto window = OpenShownWindow();
  CSortListCtrl* list = List(*window);
  const auto widths = [&] {
    std::vector<int> all;
    for (int column = 0; column < list->ColumnCount(); ++column) all.push_back(list->columnWidth(column));
    return all;
  };
  const auto expectWidthsOfTheClientArea = [&](const char* when) {
    SCOPED_TRACE(when);
    QApplication::processEvents();
    const auto ratio = WorklistColumnWidths(list->viewport()->width());
    const std::vector<int> now = widths();
    EXPECT_TRUE(ShownWhole(*list, 0, "1000")) << now[0];
    EXPECT_GE(now[0], ratio[0]);
    EXPECT_EQ(std::vector<int>(now.begin() + 1, now.end()), std::vector<int>(ratio.begin() + 1, ratio.end()));
  };
  // A size of its own: the offscreen screen is smaller than the window's least size.
  window->showNormal();
  window->resize(1400, 800);
  QApplication::processEvents();
  ASSERT_EQ(window->width(), 1400);
  ClickButton(*window, 1130);  // Yesterday: no row, no vertical scroll bar
  ASSERT_EQ(list->ItemCount(), 0);
  window->QueryResults.assign(1000, Rows().front());
  window->FillRecordList();
  ASSERT_EQ(list->ItemCount(), 1000);
  expectWidthsOfTheClientArea("filled");
  const std::vector<int> first = widths();
  window->resize(900, 600);
  expectWidthsOfTheClientArea("smaller");
  window->resize(1400, 800);
  expectWidthsOfTheClientArea("back");
  EXPECT_EQ(widths(), first);
}

// A dispatch after every row, so that the test's click lands while the list is still filling.
class MainWindowFillTest : public MainWindowListFixture {
 protected:
  // Runs `during` from the fill's first dispatch after `rows` rows are listed.
  static void WhenListed(CRerazWorklistServerDlg& window, int rows, std::function<void()> during) {
    QTimer::singleShot(0, &window, [&window, rows, during] {
      if (List(window)->ItemCount() >= rows)
        during();
      else
        WhenListed(window, rows, during);
    });
  }

  ScopedSetting<std::atomic<int>> dispatchAlways_{CRerazWorklistServerDlg::fillDispatchIntervalMs, 0};
};

TEST_F(MainWindowFillTest, AClickDuringTheFillKeepsItsRowAndDeleteActsOnIt) {
  auto window = OpenShownWindow();
  bool clicked = false;
  WhenListed(*window, 2, [&] {
    ClickRow(*window, 1);
    clicked = List(*window)->ItemCount() < 3;
  });
  ClickButton(*window, 1127);  // Search All
  ASSERT_TRUE(clicked) << "the click came while the list was filling";
  ASSERT_EQ(List(*window)->ItemCount(), 3);
  EXPECT_EQ(SelectedNames(*window), std::vector<std::string>{"DAVIS^DAN"}) << "not the first row after";
  desktop.messageAnswers = {IDYES};
  ClickButton(*window, 1121);
  EXPECT_EQ(StoredNames(), StoredNamesWithout({"DAVIS^DAN"}));
  EXPECT_EQ(SelectedNames(*window), std::vector<std::string>{"CARTER^ANN"}) << "the new result's first row";
}

// The rows are read while the window handles its events: a search started meanwhile is the one
// shown, not the earlier one that ends after it.
TEST_F(MainWindowFillTest, ASearchStartedWhileAnotherReadsItsRowsIsTheOneShown) {
  auto window = OpenShownWindow();
  bool searchedAll = false;
  QTimer::singleShot(0, window.get(), [&] {
    ClickButton(*window, 1127);  // Search All
    searchedAll = true;
  });
  ClickButton(*window, 1130);  // Yesterday: no record
  ASSERT_TRUE(searchedAll);
  EXPECT_EQ(List(*window)->ItemCount(), 3) << "not Yesterday's empty result over it";
  EXPECT_EQ(window->QueryResults.size(), 3u);
  EXPECT_EQ(SelectedNames(*window), std::vector<std::string>{"CARTER^ANN"});
}

TEST_F(MainWindowFillTest, ACommandThatReplacesTheResultDuringTheFillStartsItOver) {
  auto window = OpenShownWindow();
  desktop.messageAnswers = {IDYES};
  WhenListed(*window, 2, [&] {
    ClickRow(*window, 0);
    ClickButton(*window, 1121);  // deletes CARTER and queries again, within the running fill
  });
  ClickButton(*window, 1127);
  EXPECT_EQ(StoredNames(), StoredNamesWithout({"CARTER^ANN"}));
  ASSERT_EQ(List(*window)->ItemCount(), 2);
  EXPECT_EQ(NameAt(*window, 0), "DAVIS^DAN");
  EXPECT_EQ(NameAt(*window, 1), "ADAMS^AMY");
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(
        window->QueryResults[static_cast<std::size_t>(List(*window)->RowData(row)->userData)].PATIENT_NAME,
        NameAt(*window, row))
        << "every row points at its own record";
  }
  EXPECT_EQ(SelectedNames(*window), std::vector<std::string>{"DAVIS^DAN"});
}

}  // namespace
