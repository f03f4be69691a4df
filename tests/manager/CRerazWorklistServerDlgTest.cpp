// The main window offscreen on a seeded database: its template and set-up, the searches, the rows
// kept through resizes and language changes, the editor on a double click, the tray, dropped files,
// the keyboard, the timers and the language menu.
#include "manager/window/CRerazWorklistServerDlg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>

#include "manager/app/ManagerSettings.h"
#include "manager/dialogs/CDlgWorklistItem.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/CSortListCtrl.h"
#include "manager/ui/ControlText.h"
#include "manager/ui/DialogTemplate.h"
#include "manager/ui/ProductInfo.h"
#include "manager/ui/QtDesktopServices.h"
#include "manager/ui/TerminationSignals.h"
#include "net/ServiceRegistry.h"
#include "platform/ServerState.h"
#include "tests/support/OlderWorklistDatabase.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/SqliteToolLock.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WidgetFixture.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/ServiceLog.h"
#include "worklist/WorklistCleanup.h"
#include "worklist/WorklistPreparation.h"

namespace {

WorklistItem Order(std::string name, std::string id, std::string modality, std::string date) {
  WorklistItem item;
  item.PATIENT_NAME = std::move(name);
  item.PATIENT_ID = std::move(id);
  item.MODALITY = std::move(modality);
  item.START_DATE = std::move(date);
  item.START_TIME = "0930";
  item.ACCESSION_NUMBER = "ACC-" + item.PATIENT_ID;
  return item;
}

// The window with the drop seam recorded.
class RecordingWindow : public CRerazWorklistServerDlg {
 public:
  std::vector<std::string> imported;
  void ImportHL7MessageFile(const std::string& path) override { imported.push_back(path); }
};

class MainWindowTest : public WidgetFixture {
 protected:
  void SetUp() override {
    WidgetFixture::SetUp();
    SetInterfaceLanguage(0);
    ASSERT_TRUE(CreateWorklistDatabaseFile(database));
    ASSERT_TRUE(PrepareWorklistDatabase(database));
    InitServer("RerazWorklistServer", "1.0.0.0", "RERAZ", database);
  }
  void TearDown() override {
    SetInterfaceLanguage(0);
    std::lock_guard lock(g_ServiceRecordsMutex);
    g_ServiceRecords.clear();
    WidgetFixture::TearDown();
  }

  void Seed(std::vector<WorklistItem> items) {
    WorklistDatabase store;
    ASSERT_TRUE(store.Open(database));
    for (WorklistItem& item : items) {
      std::int64_t key = 0;
      ASSERT_TRUE(store.InsertItem(item, key));
    }
  }

  // A window set up as the program does, on 15 December 2026, on a desktop 1,920 pixels wide.
  std::unique_ptr<RecordingWindow> OpenWindow(std::uint16_t uiLanguage = 0x0409, int desktopWidth = 1920) {
    SetInterfaceLanguage(0);  // as at the program's start: the template's texts are captured in English
    auto window = std::make_unique<RecordingWindow>();
    window->today = [] { return QDate(2026, 12, 15); };
    window->desktopWidth = [desktopWidth] { return desktopWidth; };
    window->userUILanguage = [uiLanguage] { return uiLanguage; };
    window->Create();
    window->setWindowState(Qt::WindowNoState);
    window->resize(1400, 800);
    return window;
  }

  static CSortListCtrl* List(CRerazWorklistServerDlg& window) {
    return window.ControlAs<CSortListCtrl>(CRerazWorklistServerDlg::kListId);
  }
  static std::vector<std::string> Names(CRerazWorklistServerDlg& window) {
    std::vector<std::string> names;
    CSortListCtrl* list = List(window);
    for (int row = 0; row < list->ItemCount(); ++row) names.push_back(list->RowData(row)->texts[1]);
    return names;
  }
  static void Type(CRerazWorklistServerDlg& window, int id, const char* text) {
    window.ControlAs<QLineEdit>(id)->setText(text);
  }
  static int StoredInt(const char* name) { return GetProfileInt(kSettingsSection, name, -100); }

  // Runs `action`; the first modal dialog it opens is handed to `inspect` once its event loop runs,
  // and then closed. False when none opened.
  static bool WithModalDialog(const std::function<void()>& action,
                              const std::function<void(QWidget*)>& inspect) {
    bool opened = false;
    QTimer::singleShot(0, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      opened = true;
      inspect(modal);
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    });
    action();
    QApplication::processEvents();
    return opened;
  }

  const TemporaryFolder temporary_{"reraz-mainwindow"};
  const ScopedEnvironment config_{"XDG_CONFIG_HOME", temporary_.File("config").c_str()};
  ScopedSetting<ServerStrings> serverStrings_{g_ServerStrings};
  const std::string database = temporary_.File("WorklistDB.db");
};

TEST_F(MainWindowTest, TemplateHoldsEveryControlAtItsPlace) {
  const std::optional<DialogTemplate> main = FindDialogTemplate(464);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->caption, "Reraz Worklist Server");
  EXPECT_EQ(main->width, 812);
  EXPECT_EQ(main->height, 414);
  EXPECT_EQ(main->controls.size(), 72u);
  int imageButtons = 0;
  for (const ControlTemplate& control : main->controls) imageButtons += control.HasStyle("bitmap");
  EXPECT_EQ(imageButtons, 21);

  struct Case {
    int id;
    ControlKind kind;
    const char* text;
    DialogUnitRect rect;
    QRect pixels;  // at the pinned base units (6, 13)
  };
  const Case cases[] = {
      {1020, ControlKind::Frame, "", {7, 7, 798, 50}, QRect(11, 11, 1197, 81)},
      {1164, ControlKind::PushButton, "", {31, 12, 23, 21}, QRect(47, 20, 35, 34)},
      {1044, ControlKind::Label, "Minimize To Tray", {741, 35, 58, 17}, QRect(1112, 57, 87, 28)},
      {1132, ControlKind::PushButton, "Today", {10, 80, 74, 14}, QRect(15, 130, 111, 23)},
      {1073, ControlKind::DatePicker, "", {92, 96, 86, 14}, QRect(138, 156, 129, 23)},
      {1235, ControlKind::Edit, "", {14, 213, 160, 12}, QRect(21, 346, 240, 20)},
      {1064, ControlKind::CheckBox, "Date of birth", {14, 302, 160, 19}, QRect(21, 491, 240, 31)},
      {1085, ControlKind::ComboBox, "", {12, 360, 53, 145}, QRect(18, 585, 80, 236)},
      {1001, ControlKind::ListView, "", {191, 77, 449, 315}, QRect(287, 125, 674, 512)},
      {1135, ControlKind::PushButton, "", {7, 399, 798, 15}, QRect(11, 648, 1197, 24)},
      {1030, ControlKind::Label, "View Record", {676, 76, 123, 19}, QRect(1014, 124, 185, 31)},
      {1031, ControlKind::Label, "Edit Record", {676, 101, 123, 19}, QRect(1014, 164, 185, 31)},
      {1045, ControlKind::Label, "Compare HL7 Messages", {676, 375, 123, 19}, QRect(1014, 609, 185, 31)},
  };
  for (const Case& c : cases) {
    const ControlTemplate* control = main->FindControl(c.id);
    ASSERT_TRUE(control) << c.id;
    EXPECT_EQ(control->kind, c.kind) << c.id;
    EXPECT_EQ(control->text, c.text) << c.id;
    EXPECT_EQ(control->rect, c.rect) << c.id;
    EXPECT_EQ(DialogUnitsToPixels(control->rect, kPinnedUnits), c.pixels) << c.id;
  }
}

TEST_F(MainWindowTest, OpensOnTodaysWorklistWithTheModalitiesStripsAndTimers) {
  Seed({Order("DOE^JANE", "1234", "CT", "20261215"), Order("ROE^RICHARD", "5678", "MR", "20261214")});
  auto window = OpenWindow();
  EXPECT_EQ(Names(*window), std::vector<std::string>{"DOE^JANE"});
  CSortListCtrl* list = List(*window);
  EXPECT_EQ(list->ColumnCount(), 21);
  EXPECT_EQ(list->currentIndex().row(), 0);
  EXPECT_TRUE(window->Control(1122)->isEnabled());
  EXPECT_TRUE(window->Control(1140)->isEnabled());
  EXPECT_TRUE(desktop.messages.empty());

  auto* combo = window->ControlAs<QComboBox>(1085);
  ASSERT_EQ(combo->count(), 55);
  EXPECT_EQ(combo->itemText(0), "All");
  EXPECT_EQ(combo->itemText(1), "CR");
  EXPECT_EQ(combo->itemText(2), "CT");
  EXPECT_EQ(window->ControlAs<CButtonColor>(1144)->Caption(), "Search Database");
  EXPECT_EQ(window->ControlAs<CButtonColor>(1135)->Caption(), kCopyrightNotice);
  EXPECT_FALSE(window->ControlAs<CButtonColor>(1134)->Centred());
  EXPECT_TRUE(window->ControlAs<CButtonColor>(1131)->Centred());
  EXPECT_FALSE(window->Control(1072)->isEnabled());
  for (int timer : {1, 2, 3}) EXPECT_TRUE(window->TimerActive(timer));
}

TEST_F(MainWindowTest, ButtonImagesFollowTheDesktopWidth) {
  struct Case {
    int desktopWidth;
    int button;
    QSize size;
  };
  const Case cases[] = {
      {1920, 1164, {32, 32}}, {1920, 1122, {24, 24}}, {1919, 1163, {30, 30}},
      {1919, 1174, {22, 26}}, {1919, 1151, {28, 28}}, {1919, 1122, {22, 22}},
  };
  for (const Case& c : cases) {
    auto window = OpenWindow(0x0409, c.desktopWidth);
    auto* button = window->ControlAs<QPushButton>(c.button);
    EXPECT_EQ(button->iconSize(), c.size) << c.desktopWidth << " " << c.button;
    EXPECT_FALSE(button->icon().isNull()) << c.button;
  }
}

TEST_F(MainWindowTest, SearchesReadTheFieldsAndTheDates) {
  Seed({Order("DOE^JANE", "1234", "CT", "20261215"), Order("DOE^JOHN", "1299", "MR", "20261209"),
        Order("ROE^RICHARD", "5678", "MR", "20261214"), Order("MOE^MARY", "1200", "CT", "20250101")});
  auto window = OpenWindow();
  struct Case {
    const char* name;
    const char* id;
    void (CRerazWorklistServerDlg::*search)();
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"do", "", &CRerazWorklistServerDlg::OnSearchAll, {"DOE^JANE", "DOE^JOHN"}},
      {"", "12*", &CRerazWorklistServerDlg::OnSearchAll, {"DOE^JANE", "DOE^JOHN", "MOE^MARY"}},
      {"  doe^ja  ", "", &CRerazWorklistServerDlg::OnSearchAll, {"DOE^JANE"}},
      {"", "", &CRerazWorklistServerDlg::OnSearchAll, {"DOE^JANE", "DOE^JOHN", "ROE^RICHARD", "MOE^MARY"}},
      {"", "", &CRerazWorklistServerDlg::OnSearchYesterday, {"ROE^RICHARD"}},
      {"", "", &CRerazWorklistServerDlg::OnSearchLast7Days, {"DOE^JANE", "DOE^JOHN", "ROE^RICHARD"}},
      {"", "", &CRerazWorklistServerDlg::OnSearchToday, {"DOE^JANE"}},
  };
  for (const Case& c : cases) {
    Type(*window, 1235, c.name);
    Type(*window, 1236, c.id);
    ((*window).*c.search)();
    EXPECT_EQ(Names(*window), c.found) << c.name << "|" << c.id;
  }
  EXPECT_EQ(window->LastDateCondition, TodayCondition(QDate(2026, 12, 15)));
  EXPECT_TRUE(desktop.messages.empty());

  // The pickers' range, the first date after the second: nothing.
  window->ControlAs<QDateEdit>(1073)->setDate(QDate(2026, 12, 14));
  window->ControlAs<QDateEdit>(1074)->setDate(QDate(2026, 12, 9));
  window->OnSearchDates();
  EXPECT_TRUE(Names(*window).empty());
  window->ControlAs<QDateEdit>(1073)->setDate(QDate(2026, 12, 9));
  window->ControlAs<QDateEdit>(1074)->setDate(QDate(2026, 12, 14));
  window->OnSearchDates();
  EXPECT_EQ(Names(*window), (std::vector<std::string>{"DOE^JOHN", "ROE^RICHARD"}));

  // The birth date counts only while its box is ticked.
  window->ControlAs<QDateEdit>(1072)->setDate(QDate(1980, 3, 15));
  window->OnSearchAll();
  EXPECT_EQ(Names(*window).size(), 4u);
  window->ControlAs<QCheckBox>(1064)->click();
  EXPECT_TRUE(window->Control(1072)->isEnabled());
  window->OnSearchAll();
  EXPECT_TRUE(Names(*window).empty());
}

TEST_F(MainWindowTest, SearchTextsTakeWildcardsAndIgnoreTheCaseOfEveryLetter) {
  const char* const joerg = "M\u00DCLLER^J\u00D6RG";
  const char* const anna = "M\u00FCller^Anna";
  const char* const ivanov = "\u0418\u0412\u0410\u041D\u041E\u0412^\u0418\u0412\u0410\u041D";
  Seed({Order(joerg, "A1", "CT", "20261215"), Order(anna, "A2", "MR", "20261215"),
        Order(ivanov, "\u04113", "CT", "20261215")});
  auto window = OpenWindow();
  struct Case {
    const char* name;
    const char* id;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"m\u00FCller*", "", {joerg, anna}},
      {"M\u00DC", "", {joerg, anna}},
      {"*anna", "", {anna}},
      {"\u0438\u0432\u0430\u043D\u043E\u0432", "", {ivanov}},
      {"", "\u0431?", {ivanov}},
  };
  for (const Case& c : cases) {
    Type(*window, 1235, c.name);
    Type(*window, 1236, c.id);
    window->OnSearchAll();
    EXPECT_EQ(Names(*window), c.found) << c.name << "|" << c.id;
  }
}

TEST_F(MainWindowTest, AModalityWithoutRowsSaysSoUntranslatedAndIsRemembered) {
  Seed({Order("DOE^JANE", "1234", "MR", "20261215")});
  auto window = OpenWindow();
  window->ControlAs<QComboBox>(1085)->setCurrentIndex(2);  // CT
  window->OnSearchToday();
  EXPECT_TRUE(Names(*window).empty());
  EXPECT_FALSE(window->Control(1122)->isEnabled());
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0].text, "There are no results for CT modality");
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Information);
  EXPECT_EQ(desktop.messages[0].buttons, MessageButtons::Ok);
  EXPECT_EQ(StoredInt("Worklist Selected Modality"), 2);

  window->OnLanguage(1);
  window->OnSearchToday();
  ASSERT_EQ(desktop.messages.size(), 2u);
  EXPECT_EQ(desktop.messages[1].text, "There are no results for CT modality");

  auto reopened = OpenWindow();
  EXPECT_EQ(reopened->ControlAs<QComboBox>(1085)->currentIndex(), 2);
}

TEST_F(MainWindowTest, AMissingDatabaseIsReportedAndTheModalityStillWritten) {
  auto window = OpenWindow();
  std::filesystem::remove(database);
  window->ControlAs<QComboBox>(1085)->setCurrentIndex(3);
  desktop.messages.clear();
  window->OnSearchAll();
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0].text, "The SQL database is not accessible");
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Error);
  EXPECT_TRUE(Names(*window).empty());
  EXPECT_EQ(StoredInt("Worklist Selected Modality"), 3);
}

TEST_F(MainWindowTest, RowsSurviveResizeMaximiseLanguageChangeAndSorting) {
  Seed({Order("DOE^JANE", "1234", "CT", "20261215"), Order("DOE^JOHN", "1299", "CT", "20261215")});
  auto window = OpenWindow();
  const std::vector<std::string> found = Names(*window);
  ASSERT_EQ(found.size(), 2u);
  window->resize(1000, 700);
  EXPECT_EQ(Names(*window), found);
  window->showMaximized();
  QApplication::processEvents();
  EXPECT_EQ(Names(*window), found);
  window->OnLanguage(1);
  EXPECT_EQ(Names(*window), found);
  EXPECT_EQ(List(*window)->model()->headerData(1, Qt::Horizontal).toString().toStdString(),
            TranslateText(1, "Patient Name"));

  // Even display rows on light grey, after a sort too.
  CSortListCtrl* list = List(*window);
  list->OnColumnClick(1);
  list->OnColumnClick(1);
  EXPECT_EQ(Names(*window), (std::vector<std::string>{"DOE^JOHN", "DOE^JANE"}));
  list->clearSelection();  // the selection's own colour covers the band
  window->show();
  QApplication::processEvents();
  const QImage shown = list->viewport()->grab().toImage();
  const auto background = [&](int row) {
    const QRect cell = list->visualRect(list->model()->index(row, 4));  // "Sex", empty here
    return QColor(shown.pixel(cell.center())).rgb() & 0xFFFFFF;
  };
  EXPECT_EQ(background(0), 0xF0F0F0u);
  EXPECT_NE(background(1), 0xF0F0F0u);
}

TEST_F(MainWindowTest, FrenchThenEnglishRestoresEveryTextAndAllStaysAll) {
  auto window = OpenWindow();
  std::map<int, std::string> english;
  for (int id : {1030, 1044, 1064, 1126, 1132, 1292}) english[id] = ControlText(window->Control(id));
  window->OnLanguage(1);
  for (const auto& [id, text] : english) EXPECT_NE(ControlText(window->Control(id)), text) << id;
  EXPECT_EQ(window->ControlAs<CButtonColor>(1131)->Caption(), TranslateText(1, "Query Options"));
  window->OnLanguage(0);
  for (const auto& [id, text] : english) EXPECT_EQ(ControlText(window->Control(id)), text) << id;
  EXPECT_EQ(window->ControlAs<CButtonColor>(1131)->Caption(), "Query Options");
  EXPECT_EQ(List(*window)->model()->headerData(20, Qt::Horizontal).toString(), "Requested Procedure ID");
  EXPECT_EQ(StoredInt("Interface Language"), 0);

  for (int language = 0; language < 23; ++language) {
    window->OnLanguage(language);
    EXPECT_EQ(window->ControlAs<QComboBox>(1085)->itemText(0), "All") << language;
    EXPECT_EQ(window->ControlAs<QComboBox>(1085)->itemText(2), "CT") << language;
  }
}

TEST_F(MainWindowTest, TheLanguageChosenAtStartTheMenuAndTheStoredChoice) {
  auto belgian = OpenWindow(0x080C);
  EXPECT_EQ(g_InterfaceLanguage, 1);
  EXPECT_EQ(ControlText(belgian->Control(1132)), TranslateText(1, "Today"));
  EXPECT_EQ(StoredInt("Interface Language"), -100);  // the profile is left as it was
  belgian.reset();
  for (std::uint16_t english : {0x180A, 0x0419}) {
    auto window = OpenWindow(english);
    EXPECT_EQ(g_InterfaceLanguage, 0) << english;
  }

  auto window = OpenWindow();
  window->OnLanguage(6);
  EXPECT_EQ(StoredInt("Interface Language"), 6);
  QMenu* menu = window->BuildLanguageMenu();
  ASSERT_EQ(menu->actions().size(), 23);
  EXPECT_EQ(menu->actions()[0]->data().toInt(), 0);
  EXPECT_EQ(menu->actions()[22]->data().toInt(), 14);  // Korean is last
  for (QAction* action : menu->actions()) {
    EXPECT_EQ(action->isChecked(), action->data().toInt() == 6);
    EXPECT_FALSE(action->icon().isNull());
  }
  menu->actions()[17]->trigger();  // Hebrew
  EXPECT_EQ(g_InterfaceLanguage, 10);
  EXPECT_EQ(StoredInt("Interface Language"), 10);
  window.reset();
  auto again = OpenWindow(0x0409);
  EXPECT_EQ(g_InterfaceLanguage, 10);
}

TEST_F(MainWindowTest, RightToLeftTextsPutTheirColonInFront) {
  auto window = OpenWindow();
  UseFixtureLanguage({{"Patient Name", "Port:..."}, {"Today", "Today..."}}, kRightToLeftLanguage);
  window->OnLanguage(kRightToLeftLanguage);
  EXPECT_EQ(ControlText(window->Control(1292)), ":...Port");
  EXPECT_EQ(ControlText(window->Control(1132)), "...Today");
  window->OnLanguage(0);
  EXPECT_EQ(ControlText(window->Control(1292)), "Patient Name");
  EXPECT_EQ(ControlText(window->Control(1132)), "Today");
}

TEST_F(MainWindowTest, DoubleClickViewsTheFirstSelectedRecordInTheEditor) {
  Seed({Order("DOE^JANE", "1234", "CT", "20261215"), Order("DOE^JOHN", "1299", "CT", "20261215")});
  auto window = OpenWindow();
  CSortListCtrl* list = List(*window);
  list->clearSelection();
  EXPECT_FALSE(WithModalDialog([&] { window->OnListDoubleClick(); }, [](QWidget*) {}));
  EXPECT_FALSE(window->Control(1122)->isEnabled());

  list->selectRow(1);
  int mode = -1;
  std::string name;
  EXPECT_TRUE(WithModalDialog([&] { window->OnListDoubleClick(); },
                              [&](QWidget* modal) {
                                auto* editor = qobject_cast<CDlgWorklistItem*>(modal);
                                ASSERT_TRUE(editor);
                                mode = editor->Mode();
                                name = editor->m_record.PATIENT_NAME;
                              }));
  EXPECT_EQ(mode, 5);
  EXPECT_EQ(name, "DOE^JOHN");
  EXPECT_TRUE(window->Control(1122)->isEnabled());
}

TEST_F(MainWindowTest, EnterDoesNothingCloseStopsTwoTimersExitNone) {
  Seed({Order("DOE^JANE", "1234", "CT", "20261215")});
  auto window = OpenWindow();
  window->show();
  QLineEdit* name = window->ControlAs<QLineEdit>(1235);
  name->setFocus();
  name->setText("ROE");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(name, &enter);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Names(*window), std::vector<std::string>{"DOE^JANE"});

  window->close();
  EXPECT_FALSE(window->TimerActive(1));
  EXPECT_FALSE(window->TimerActive(2));
  EXPECT_EQ(window->result(), IDCANCEL);

  for (bool escape : {false, true}) {
    auto ended = OpenWindow();
    ended->show();
    if (escape) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(ended.get(), &key);
    } else {
      ended->OnExit();
    }
    EXPECT_FALSE(ended->isVisible()) << escape;
    EXPECT_EQ(ended->result(), IDCANCEL) << escape;
    EXPECT_TRUE(ended->TimerActive(1)) << escape;  // no timer is stopped first
  }
}

// Icon 128: one picture drawn in every size a desktop asks for; the window carries it (the title bar,
// the task list) and so does the tray icon.
TEST_F(MainWindowTest, CarriesTheProgramIconDrawnInEverySize) {
  auto window = OpenWindow();
  const QIcon icon = window->windowIcon();
  std::vector<int> sizes;
  for (const QSize& size : icon.availableSizes()) sizes.push_back(size.width());
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
  for (int size : sizes) {
    const QImage picture = icon.pixmap(size).toImage();
    EXPECT_EQ(picture.size(), QSize(size, size));
    const QColor tile = picture.pixelColor(size / 2, size / 32);
    EXPECT_GT(tile.blue() - tile.red(), 80) << "the accent tile at " << size;
    EXPECT_EQ(picture.pixelColor(size / 2, size * 27 / 32), QColor(Qt::white)) << "the sheet at " << size;
  }
}

TEST_F(MainWindowTest, TrayHidesBehindOneNamedIconAndALeftClickBringsItBackWithoutATrayItMinimises) {
  auto window = OpenWindow();
  window->showMaximized();
  window->OnMinimizeToTray();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(desktop.TrayIconsShown(), 1);
  EXPECT_EQ(desktop.trayTip, "Reraz Worklist Server") << "the program's name on hovering";
  EXPECT_TRUE(window->TimerActive(1) && window->TimerActive(2) && window->TimerActive(3))
      << "the periodic work goes on while hidden";
  window->OnMinimizeToTray();
  EXPECT_EQ(desktop.trayIconsAdded, 1) << "a second hide adds no second icon";

  ASSERT_TRUE(desktop.LeftClickTrayIcon());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isMaximized()) << "back as it was";
  EXPECT_EQ(desktop.TrayIconsShown(), 0);
  EXPECT_FALSE(window->InTray());

  window->OnMinimizeToTray();
  EXPECT_EQ(desktop.TrayIconsShown(), 1);
  window.reset();
  EXPECT_EQ(desktop.TrayIconsShown(), 0) << "the icon goes with the window";

  auto minimised = OpenWindow();
  minimised->show();
  desktop.trayAvailable = false;
  minimised->OnMinimizeToTray();
  EXPECT_TRUE(minimised->isVisible());
  EXPECT_TRUE(minimised->isMinimized());
  EXPECT_EQ(desktop.trayIconsAdded, 2);
}

// A window as the program runs it, on 15 December 2026, that tells when its set-up has ended: the
// first event handled after that is one of Run's own loop.
class RunningWindow : public RecordingWindow {
 public:
  RunningWindow() {
    today = [] { return QDate(2026, 12, 15); };
    userUILanguage = [] { return std::uint16_t{0x0409}; };
  }
  bool OnInitDialog() override {
    const bool initialised = RecordingWindow::OnInitDialog();
    setUp = true;
    return initialised;
  }
  bool setUp = false;
};

// Runs `then` at the first event handled once the window's set-up has ended.
void WhenSetUp(RunningWindow& window, std::function<void()> then) {
  QTimer::singleShot(0, &window, [&window, then = std::move(then)] {
    if (window.setUp)
      then();
    else
      WhenSetUp(window, then);
  });
}

using WindowEnd = std::pair<const char*, std::function<void(CRerazWorklistServerDlg&)>>;
const std::vector<WindowEnd>& WindowEnds() {
  static const std::vector<WindowEnd> ends = {
      {"Exit", [](CRerazWorklistServerDlg& w) { w.OnExit(); }},
      {"Escape",
       [](CRerazWorklistServerDlg& w) {
         QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&w, &key);
       }},
      {"close button", [](CRerazWorklistServerDlg& w) { w.close(); }},
  };
  return ends;
}

// How long the start's search holds the operator's input back: a dispatch after every row and
// during the read, so that an event waiting at the start is handled within the set-up; or none, so
// that it is handled once the window runs.
struct StartSearch {
  const char* name;
  int dispatchIntervalMs;
};
constexpr StartSearch kInputDuringTheSetUp{"during the set-up", 0};
constexpr StartSearch kInputOnceRunning{"once running", 3600000};

// Run is the program's own loop: it must outlive a hide (a modal loop ends when its dialog hides,
// which once ended the program with the first "Minimize To Tray") and end only with the window. A
// hide during the start's search once stood only until the set-up ended: Run showed the window again.
TEST_F(MainWindowTest, RunGoesOnWhileHiddenAndEndsWithExitEscapeOrTheCloseButton) {
  Seed({Order("DOE^JANE", "1234", "CT", "20261215"), Order("ROE^RICHARD", "5678", "MR", "20261215")});
  for (const StartSearch& search : {kInputDuringTheSetUp, kInputOnceRunning}) {
    ScopedSetting<std::atomic<int>> dispatch(CRerazWorklistServerDlg::fillDispatchIntervalMs,
                                             search.dispatchIntervalMs);
    for (const auto& [what, end] : WindowEnds()) {
      SCOPED_TRACE(std::string(what) + ", the tray " + search.name);
      RunningWindow window;
      std::vector<std::string> steps;
      QTimer::singleShot(0, &window, [&, end = end] {
        steps.push_back(window.setUp ? "once running" : "during the set-up");
        steps.push_back(window.isMaximized() ? "maximised" : "not maximised");
        window.OnMinimizeToTray();
        WhenSetUp(window, [&, end] {
          steps.push_back(window.isVisible() ? "visible" : "hidden, still running");
          desktop.LeftClickTrayIcon();
          QTimer::singleShot(0, &window, [&, end] {
            steps.push_back(window.isVisible() ? "back" : "still hidden");
            end(window);
          });
        });
      });
      EXPECT_EQ(window.Run(), IDCANCEL);
      EXPECT_EQ(steps, (std::vector<std::string>{search.name, "maximised", "hidden, still running", "back"}));
      EXPECT_EQ(desktop.TrayIconsShown(), 0);
    }
  }
}

// Exit, Escape or the close button chosen while the start's search fills the list end the run there;
// the window was once shown again, and the program went on until it was ended a second time.
TEST_F(MainWindowTest, AnEndChosenDuringTheStartsSearchEndsTheRun) {
  Seed({Order("DOE^JANE", "1234", "CT", "20261215"), Order("ROE^RICHARD", "5678", "MR", "20261215")});
  ScopedSetting<std::atomic<int>> dispatch(CRerazWorklistServerDlg::fillDispatchIntervalMs,
                                           kInputDuringTheSetUp.dispatchIntervalMs);
  for (const auto& [what, end] : WindowEnds()) {
    RunningWindow window;
    bool duringTheSetUp = false;
    bool endedAgain = false;
    QTimer::singleShot(0, &window, [&, end = end] {
      duringTheSetUp = !window.setUp;
      end(window);
      WhenSetUp(window, [&] {
        endedAgain = true;
        window.OnExit();
      });
    });
    EXPECT_EQ(window.Run(), IDCANCEL) << what;
    EXPECT_TRUE(duringTheSetUp) << what;
    EXPECT_FALSE(endedAgain) << what << ": the run waited for a second end";
    EXPECT_FALSE(window.isVisible()) << what;
  }
}

// SIGTERM and SIGINT end the running window as Exit does: while it is hidden, and while a dialog is
// open over it (cancelled first, or the program would wait for a person).
TEST_F(MainWindowTest, TerminationSignalsEndTheRunningWindowWhileHiddenOrUnderADialog) {
  for (int signal : {SIGTERM, SIGINT}) {
    for (bool underDialog : {false, true}) {
      TerminationSignals endOnSignal;  // as main holds it
      endOnSignal.DeliverThroughEventLoop();
      RecordingWindow window;
      window.today = [] { return QDate(2026, 12, 15); };
      window.userUILanguage = [] { return std::uint16_t{0x0409}; };
      QTimer::singleShot(0, &window, [&, underDialog = underDialog, signal = signal] {
        if (!underDialog) {
          window.OnMinimizeToTray();
          ::raise(signal);
          return;
        }
        QTimer::singleShot(0, &window, [signal] { ::raise(signal); });
        window.OnAbout();
      });
      EXPECT_EQ(window.Run(), IDCANCEL) << signal << underDialog;
      EXPECT_FALSE(window.isVisible());
      EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
  }
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "the default comes back with the guard";
}

// With DX chosen and no DX order today, the start's search raises "There are no results for DX
// modality". SIGTERM while that box was up once ended the process by the default action, the
// window not even shown. Now the window stands maximised behind the box, the signal closes the box
// and a box that the rest of the set-up opens after it, and Run ends as Exit does.
TEST_F(MainWindowTest, ASignalUnderTheStartsNoResultsBoxEndsTheWindowAsExitDoes) {
  QtDesktopServices realBoxes;
  SetDesktopServices(&realBoxes);
  WriteProfileInt(kSettingsSection, "Worklist Selected Modality", 31);  // DX
  TerminationSignals endOnSignal;
  endOnSignal.DeliverThroughEventLoop();
  std::vector<std::string> seen;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    watch.stop();
    seen.push_back(box->text().toStdString());
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* window = qobject_cast<CRerazWorklistServerDlg*>(top))
        seen.push_back(window->isVisible() && window->isMaximized() ? "window maximised"
                                                                    : "window not shown");
    }
    ::raise(SIGTERM);
    // What comes up once the program is ending is closed as it shows.
    QTimer::singleShot(
        0, [] { Desktop().ShowMessage("after the signal", "", MessageIcon::Error, MessageButtons::Ok); });
  });
  watch.start();
  RecordingWindow window;
  window.today = [] { return QDate(2026, 12, 15); };
  window.userUILanguage = [] { return std::uint16_t{0x0409}; };
  EXPECT_EQ(window.Run(), IDCANCEL);
  EXPECT_EQ(seen, (std::vector<std::string>{"There are no results for DX modality", "window maximised"}));
  EXPECT_FALSE(window.isVisible());
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  SetDesktopServices(&desktop);
}

// Step 10 of the set-up: the window's tool tips show after a second, Qt's own 700 ms being too eager.
TEST_F(MainWindowTest, ToolTipsOfTheToolButtonsWaitOneSecond) {
  auto window = OpenWindow();
  window->show();
  for (int id : {1163, 1164, 1140, 1167, 1169, 1171, 1173, 1174, 1122, 1141,
                 1142, 1177, 1179, 1123, 1121, 1125, 1165, 1153, 1175, 1166}) {
    QWidget* button = window->Control(id);
    ASSERT_NE(button, nullptr) << id;
    EXPECT_EQ(button->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, button), 1000) << id;
  }

  // As the pointer meets it: the tip, not before the delay (Qt's own would show it after 700 ms). Qt
  // shows tips in the active window only, and only to a pointer moved with no button held (an
  // earlier test's click may have left one down).
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QWidget* exitButton = window->Control(1163);
  QToolTip::hideText();
  QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(window->width() / 2, window->height() - 4));
  QTest::mouseMove(window.get(), QPoint(window->width() / 2, window->height() - 4));
  const auto met = std::chrono::steady_clock::now();
  QTest::mouseMove(exitButton, QPoint(4, 4));
  ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 30000));
  // Qt's tool-tip timer is a coarse one, which may fire up to 5 % early; Qt's own delay is 700 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - met, std::chrono::milliseconds(950));
  QToolTip::hideText();
}

TEST_F(MainWindowTest, TimerPassesSaveFinishedAssociationsAndGoOnBehindModalDialogs) {
  std::filesystem::create_directory(temporary_.File(".Log Files"));
  ASSERT_TRUE(CreateServiceLogDatabaseFile(ServiceLogPath()));
  Seed({Order("DOE^JANE", "1234", "CT", "20261215")});
  auto window = OpenWindow();
  auto record = [](std::int32_t sequence, const char* state) {
    MCServiceData data;
    data.sequenceNumber = sequence;
    data.state = state;
    data.serviceName = "C-ECHO";
    data.role = "SCP";
    return data;
  };
  {
    std::lock_guard lock(g_ServiceRecordsMutex);
    g_ServiceRecords.push_back(record(901, "Disconnected"));
    g_ServiceRecords.push_back(record(902, "Disconnected"));
    g_ServiceRecords.Add(record(903, "Connected"), true);
  }
  window->OnTimer(2);
  // The pass runs on a thread of its own and stores every finished record it finds.
  std::vector<ServiceLogRecord> rows;
  const auto rowsReach = [&](std::size_t count) {
    return QTest::qWaitFor(
        [&] {
          ReadServiceLog("", "", "", rows);
          return rows.size() >= count;
        },
        60000);
  };
  EXPECT_TRUE(rowsReach(2));
  EXPECT_EQ(rows.size(), 2u);
  {
    std::lock_guard lock(g_ServiceRecordsMutex);
    ASSERT_EQ(g_ServiceRecords.size(), 1u);
    EXPECT_EQ(g_ServiceRecords.front().sequenceNumber, 903);
    g_ServiceRecords.push_back(record(904, "Disconnected"));
  }

  // Timer 2 itself, while the record editor is open.
  EXPECT_TRUE(
      WithModalDialog([&] { window->OnListDoubleClick(); }, [&](QWidget*) { EXPECT_TRUE(rowsReach(3)); }));
  EXPECT_EQ(rows.size(), 3u);

  // Setting 0 and an empty folder do nothing.
  ScopedSetting<std::atomic<std::int32_t>> never(g_AutoDeleteRecords, 0);
  Seed({Order("OLD^ONE", "1", "CT", "19990101")});
  window->OnTimer(1);
  window->OnTimer(3);
  window->OnSearchAll();
  EXPECT_EQ(Names(*window), (std::vector<std::string>{"DOE^JANE", "OLD^ONE"}));
}

// The start left an older file that another program held locked as it was for as long as the
// window ran: its padded rows were missed by every search. Timer 3 brings it up, off the window's
// thread, at its first tick after the lock has gone.
TEST_F(MainWindowTest, TimerThreeBringsUpTheFileTheStartLeftForALockOnceTheLockGoes) {
  const std::string older = std::filesystem::path(database).replace_filename("older.db").string();
  ASSERT_TRUE(MakeOlderWorklistDatabase(older));
  RunCommand("sqlite3 '" + older +
             "' \"INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME) VALUES ('P9  ', 'DOE^JOHN ')\"");
  ScopedSetting shortWait(g_LockWaitAtOpenMs, 100);
  {
    SqliteToolLock lock(older);
    ASSERT_TRUE(lock.Held());
    ASSERT_TRUE(PrepareWorklistDatabase(older));
  }
  ASSERT_TRUE(WorklistPreparation::BeingBroughtUp(older));
  InitServer("RerazWorklistServer", "1.0.0.0", "RERAZ", older);
  auto window = OpenWindow();
  window->OnTimer(3);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !WorklistPreparation::BeingBroughtUp(older); }, 60000));
  EXPECT_EQ(RunCommand("sqlite3 '" + older + "' \"SELECT PATIENT_ID || '|' FROM WORKLIST\""), "P9|\n");
}

}  // namespace
