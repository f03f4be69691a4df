/*
 * Runs the manager's main window from set-up to end: it fills the controls, ties each button id to
 * its command, lays the controls out on resize and switches the interface language in place. A
 * search reads the controls into the exchanged members, builds a select from them and a date
 * condition, and puts the rows into QueryResults, which the list and the record commands share by
 * index. Reading rows lets the window handle events, so a second search can start inside the
 * first, and set-up leaves its own search for last. Three timers drive the periodic work; the slow
 * parts of it run on threads whose futures are members, so the window outlives them.
 */
#include "manager/window/CRerazWorklistServerDlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDateEdit>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <system_error>

#include "dicom/ModalityTable.h"
#include "manager/app/ManagerSettings.h"
#include "manager/dialogs/DialogFactory.h"
#include "manager/dialogs/WorklistRecordFields.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/ControlText.h"
#include "manager/ui/DataExchange.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/InterfaceLanguages.h"
#include "manager/ui/Localisation.h"
#include "manager/ui/MainWindowLayout.h"
#include "manager/ui/MainWindowTexts.h"
#include "manager/ui/ProgramIcon.h"
#include "manager/ui/TerminationSignals.h"
#include "manager/ui/ToolTipDelayStyle.h"
#include "manager/ui/TranslateMenu.h"
#include "manager/ui/WaitCursor.h"
#include "manager/window/MainWindowImages.h"
#include "net/ServiceRegistry.h"
#include "net/hl7/HL7OrderIntake.h"
#include "net/requester/MCServiceCU.h"
#include "platform/ServerState.h"
#include "platform/Text.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistCleanup.h"
#include "worklist/WorklistPreparation.h"

namespace {

// Control ids from the dialog template. A child widget carries its id as decimal text in
// objectName, which is how ControlRects and eventFilter get it back.
constexpr int kBirthDateCheckId = 1064;
constexpr int kBirthDatePickerId = 1072;
constexpr int kRangeStartId = 1073;
constexpr int kRangeEndId = 1074;
constexpr int kWorklistCaptionId = 1134;

constexpr std::array<int, 21> kImageButtons = {1164, 1173, 1175, 1174, 1166, 1171, 1163,
                                               1151, 1122, 1141, 1142, 1177, 1179, 1123,
                                               1121, 1140, 1167, 1169, 1165, 1125, 1153};
// The buttons that get a delayed tool tip through eventFilter: those of kImageButtons without
// 1151, which has a picture but no tip here.
constexpr std::array<int, 20> kToolButtons = {1163, 1164, 1140, 1167, 1169, 1171, 1173, 1174, 1122, 1141,
                                              1142, 1177, 1179, 1123, 1121, 1125, 1165, 1153, 1175, 1166};

// Shows the text exactly as given, so a caller passes it already translated.
void ShowMessage(const std::string& text, MessageIcon icon) {
  Desktop().ShowMessage(text, g_ProgramName.Get(), icon, MessageButtons::Ok);
}

std::string Translated(std::string_view english) {
  return TranslateText(g_InterfaceLanguage, std::string(english));
}

// Right and bottom lie one past the last pixel, unlike QRect::right(). With left 10 and width 100
// the result is 110, where QRect::right() gives 109; so right minus left is the width.
ControlRect RectOf(const QWidget* widget) {
  const QRect g = widget->geometry();
  return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

}  // namespace

CRerazWorklistServerDlg::CRerazWorklistServerDlg()
    : MCDialogEx(kTemplateId),
      rangeStart_(QDate::currentDate()),
      rangeEnd_(QDate::currentDate()),
      birthDate_(QDate::currentDate()) {
  // Asked anew at each search, so a window left open past midnight searches the new day.
  today = [] { return QDate::currentDate(); };
  desktopWidth = [this] {
    // this-> is required: the local variable named screen is already in scope in its own
    // initialiser and would hide the member function.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
  };
  userUILanguage = [] { return UserDefaultUILanguage(); };
  // In milliseconds: 30 minutes, 1 second and 5 seconds. The timers are only configured here and
  // start in OnInitDialog, once the controls are ready.
  cleanupTimer_.setInterval(1800000);
  serviceRecordsTimer_.setInterval(1000);
  monitoringFolderTimer_.setInterval(5000);
  connect(&cleanupTimer_, &QTimer::timeout, this, [this] { OnTimer(kCleanupTimer); });
  connect(&serviceRecordsTimer_, &QTimer::timeout, this, [this] { OnTimer(kServiceRecordsTimer); });
  connect(&monitoringFolderTimer_, &QTimer::timeout, this, [this] { OnTimer(kMonitoringFolderTimer); });
  ReadMonitoringSettings();
}

// Runs before the members are destroyed. The future of a running preparation try blocks in its
// destructor until the thread ends, so the thread must be able to see the stop request by then.
// closing_ is declared before that future and therefore outlives it.
CRerazWorklistServerDlg::~CRerazWorklistServerDlg() { closing_ = true; }

// Called at construction and again after the setup dialog, so that timer 3 works with the folder
// and flag last saved.
void CRerazWorklistServerDlg::ReadMonitoringSettings() {
  monitoringFolder_ = GetProfileString(kSettingsSection, "Monitoring Folder", "");
  eraseFlag_ = GetProfileInt(kSettingsSection, "Erase Inserted HL7 Messages", 0) != 0;
}

// Moves values both ways: controls into members when SaveAndValidate() is true, members into
// controls otherwise. The dates are handled by hand through pointers to their members; where a
// picker is missing, its member keeps its value.
void CRerazWorklistServerDlg::DoDataExchange(DataExchange& exchange) {
  exchange.Text(1235, patientName_);
  exchange.Text(1236, patientId_);
  exchange.Text(1237, accessionNumber_);
  exchange.Check(kBirthDateCheckId, birthDateChecked_);
  const std::array<std::pair<int, QDate*>, 3> dates = {
      {{kRangeStartId, &rangeStart_}, {kRangeEndId, &rangeEnd_}, {kBirthDatePickerId, &birthDate_}}};
  for (const auto& [id, value] : dates) {
    auto* picker = ControlAs<QDateEdit>(id);
    if (!picker) continue;
    if (exchange.SaveAndValidate()) {
      *value = picker->date();
    } else {
      picker->setDate(*value);
    }
  }
}

bool CRerazWorklistServerDlg::OnInitDialog() {
  MCDialogEx::OnInitDialog();
  SetUpList();
  // Must come before the first translation, while the window still shows its original texts, and
  // before FillModalityCombo, so that the modality items are not captured for translation.
  CaptureOriginalTexts();

  // Not written back: without a stored choice the desktop's language decides at every start.
  SetInterfaceLanguage(StartupInterfaceLanguage(ReadInterfaceLanguageSetting(), userUILanguage()));
  RetranslateWindow();

  // No desktop of Linux lets a program add to the window menu: OnSysCommand keeps the about item's
  // command for whoever sends it.
  setWindowIcon(ProgramIcon());
  SetButtonImages();
  // Qt asks the style of the widget under the pointer how long to wait.
  auto* toolTipStyle = new ToolTipDelayStyle(kToolTipDelayMs, this);
  // The filter brings each button's tool tip event to eventFilter, which supplies the text; the
  // style supplies only the delay.
  for (int id : kToolButtons) {
    if (QWidget* button = Control(id)) {
      button->installEventFilter(this);
      button->setStyle(toolTipStyle);
    }
  }
  SetupListColumns();
  // Taken while the controls stand where the template puts them: restored, the window is never so
  // small that the layout puts one control over another.
  const ClientSize least = MainWindowMinimumClientSize(ControlRects());
  setMinimumSize(least.width, least.height);
  // Shown now, before the first search: a message box of that search stands over the window.
  setWindowState(windowState() | Qt::WindowMaximized);
  show();
  setAcceptDrops(true);

  if (QWidget* picker = Control(kBirthDatePickerId)) picker->setEnabled(birthDateChecked_ != 0);
  EnableRecordButtons();
  // Must precede the first search. QueryRecords stores the combo's index, and a combo still empty
  // would write 0 over the operator's saved modality.
  FillModalityCombo();
  if (auto* strip = ControlAs<CButtonColor>(kWorklistCaptionId)) strip->SetCentred(false);
  SetStripCaptions();
  ConnectCommands();

  cleanupTimer_.start();
  serviceRecordsTimer_.start();
  monitoringFolderTimer_.start();
  // Last, because the search handles waiting events while it reads: a click or a timer tick can
  // arrive before this call returns and must find the window fully set up.
  OnSearchToday();
  return true;
}

void CRerazWorklistServerDlg::SetButtonImages() {
  const bool wide = desktopWidth() >= kWideDesktopWidth;
  for (int id : kImageButtons) {
    auto* button = ControlAs<QPushButton>(id);
    if (!button) continue;
    button->setIcon(MainWindowButtonImage(id, wide));
    button->setIconSize(MainWindowButtonImageSize(id, wide));
  }
}

// Translates from the English table each time, not from the caption on show, so it can be repeated
// after every change of language.
void CRerazWorklistServerDlg::SetStripCaptions() {
  for (const auto& [id, caption] : kMainWindowStripCaptions) {
    if (auto* strip = ControlAs<CButtonColor>(id)) strip->SetCaption(Translated(caption));
  }
}

void CRerazWorklistServerDlg::FillModalityCombo() {
  auto* combo = ControlAs<QComboBox>(kModalityComboId);
  if (!combo) return;
  // Never translated: the search compares the text with "All".
  combo->clear();
  combo->addItem("All");
  // Starts at row 1 because "All" stands in place of row 0. A combo index therefore equals its row
  // in g_Modalities, and this index is what the settings store.
  for (std::size_t row = 1; row < g_Modalities.size(); ++row) combo->addItem(g_Modalities[row].code);
  combo->setCurrentIndex(ReadWorklistSelectedModalitySetting());
}

void CRerazWorklistServerDlg::ConnectCommands() {
  // Adding a button means adding its id here with a handler that takes no arguments. An id without
  // a button in the window is skipped below.
  const std::map<int, void (CRerazWorklistServerDlg::*)()> commands = {
      {1164, &CRerazWorklistServerDlg::OnSetup},
      {1173, &CRerazWorklistServerDlg::OnNetworkReport},
      {1175, &CRerazWorklistServerDlg::OnOpenLogFolder},
      {1174, &CRerazWorklistServerDlg::OnQuickStartGuide},
      {1166, &CRerazWorklistServerDlg::OnLanguageMenu},
      {1171, &CRerazWorklistServerDlg::OnAbout},
      {1163, &CRerazWorklistServerDlg::OnExit},
      {1151, &CRerazWorklistServerDlg::OnMinimizeToTray},
      {1132, &CRerazWorklistServerDlg::OnSearchToday},
      {1130, &CRerazWorklistServerDlg::OnSearchYesterday},
      {1129, &CRerazWorklistServerDlg::OnSearchLast7Days},
      {1127, &CRerazWorklistServerDlg::OnSearchAll},
      {1126, &CRerazWorklistServerDlg::OnSearchDates},
      {kBirthDateCheckId, &CRerazWorklistServerDlg::OnDateOfBirth},
      {1138, &CRerazWorklistServerDlg::OnClearFields},
      {1122, &CRerazWorklistServerDlg::OnViewRecord},
      {1141, &CRerazWorklistServerDlg::OnEditRecord},
      {1142, &CRerazWorklistServerDlg::OnDuplicateRecord},
      {1177, &CRerazWorklistServerDlg::OnSendRecord},
      {1179, &CRerazWorklistServerDlg::OnExportRecord},
      {1123, &CRerazWorklistServerDlg::OnCopyRecordToClipboard},
      {1121, &CRerazWorklistServerDlg::OnDeleteRecords},
      {1140, &CRerazWorklistServerDlg::OnCreateRecord},
      {1167, &CRerazWorklistServerDlg::OnImportHL7File},
      {1169, &CRerazWorklistServerDlg::OnQueryOtherWorklist},
      {1165, &CRerazWorklistServerDlg::OnFieldMapping},
      {1125, &CRerazWorklistServerDlg::OnComposeHL7Message},
      {1153, &CRerazWorklistServerDlg::OnCompareHL7Messages},
      {1135, &CRerazWorklistServerDlg::OnHomePage},
  };
  for (const auto& [id, handler] : commands) {
    // QAbstractButton rather than QPushButton, since the date-of-birth check box is in the table
    // too. The lambda drops the checked state that clicked passes.
    if (auto* button = qobject_cast<QAbstractButton*>(Control(id)))
      connect(button, &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
  }
}

// ---- the window's life ----

void CRerazWorklistServerDlg::OnSysCommand(int id) {
  // The low four bits are ignored, as Windows reserves them in system commands. 19 (0x13) masks to
  // 16 and opens the about box; 32 (0x20) stays 32 and does nothing.
  if ((id & 0xFFF0) != 16) return;
  Dialogs().RunAbout();
}

void CRerazWorklistServerDlg::OnDropFiles(const std::vector<std::string>& paths) {
  activateWindow();
  for (const std::string& path : paths) ImportHL7MessageFile(path);
}

int CRerazWorklistServerDlg::Run() {
  // Not exec(): hiding a dialog ends its modal loop, and with it the program. A signal ends the
  // window through its reject, as Escape does (TerminationSignals.h). Listened to before the set-up:
  // the start's search lets the operator's input through, and an end chosen there ends the run.
  std::optional<int> ended;
  QEventLoop loop;
  // The loop is the connection's context object, so the connection goes with it. As the loop is
  // declared after ended, it is destroyed first, and the handler can't run on a variable that is
  // gone.
  connect(this, &QDialog::finished, &loop, [&ended, &loop](int result) {
    ended = result;
    loop.exit(result);
  });
  // Shows the window; not shown again after it, so that a "Minimize To Tray" during the start's
  // search stands.
  Create();
  // SIGTERM or SIGINT during the set-up has closed the box it waited on: the window ends at once.
  if (TerminationRequested()) return IDCANCEL;
  // An exit() sent to a loop that isn't running yet is lost when exec() starts. Without this
  // check, a window ended during Create would leave the program waiting in the loop with no
  // window.
  if (ended) return *ended;
  return loop.exec();
}

void CRerazWorklistServerDlg::OnMinimizeToTray() {
  FocusList();
  if (!Desktop().IsTrayAvailable()) {
    // Without a notification area a hidden window could never come back.
    showMinimized();
    return;
  }
  hide();
  // An icon already there is kept, so repeated calls don't add a second one. A non-null trayIcon_
  // is also what InTray reports.
  if (!trayIcon_) trayIcon_ = Desktop().AddTrayIcon(WindowTitleText(this), [this] { OnTrayIconLeftClick(); });
}

// The icon goes last, so InTray turns false only after the window is back.
void CRerazWorklistServerDlg::OnTrayIconLeftClick() {
  show();
  raise();
  activateWindow();
  trayIcon_.reset();
}

void CRerazWorklistServerDlg::OnExit() {
  FocusList();
  EndDialog(IDCANCEL);
}

void CRerazWorklistServerDlg::OnOK() {}  // Enter does nothing in this window

void CRerazWorklistServerDlg::closeEvent(QCloseEvent* event) {
  // Set before the base class handles the close, so that a running preparation try can stop early.
  // The destructor sets it again for an end that comes without a close event.
  closing_ = true;
  cleanupTimer_.stop();
  serviceRecordsTimer_.stop();
  MCDialogEx::closeEvent(event);
}

// The one place that maps a timer id to its object; an unknown id gives null, which TimerActive
// reports as not active.
QTimer* CRerazWorklistServerDlg::Timer(int timerId) {
  switch (timerId) {
    case kCleanupTimer:
      return &cleanupTimer_;
    case kServiceRecordsTimer:
      return &serviceRecordsTimer_;
    case kMonitoringFolderTimer:
      return &monitoringFolderTimer_;
  }
  return nullptr;
}

bool CRerazWorklistServerDlg::TimerActive(int timerId) const {
  // The cast lets the const method share the lookup in Timer(); the timer is only read.
  const QTimer* timer = const_cast<CRerazWorklistServerDlg*>(this)->Timer(timerId);
  return timer && timer->isActive();
}

void CRerazWorklistServerDlg::dragEnterEvent(QDragEnterEvent* event) {
  // Qt delivers no drop to a widget that hasn't accepted the drag, so a drag without URLs never
  // reaches dropEvent.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CRerazWorklistServerDlg::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    // URLs that aren't local files are left out. If none remains, OnDropFiles merely brings the
    // window forward.
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  event->acceptProposedAction();
  OnDropFiles(paths);
}

// Serves two kinds of watched object: the list's viewport, for its width, and the tool buttons,
// for their tips. Everything else goes to the base class.
bool CRerazWorklistServerDlg::eventFilter(QObject* watched, QEvent* event) {
  if (list_ && watched == list_->viewport() && event->type() == QEvent::Resize) {
    const auto* resize = static_cast<QResizeEvent*>(event);
    // Column widths depend on the width alone, so a change of height is ignored. Watching the
    // viewport also catches a vertical scroll bar coming or going, which changes the width without
    // resizing the window.
    if (resize->size().width() != resize->oldSize().width()) SetupListColumns();
    // False lets the viewport handle its own resize as well.
    return false;
  }
  if (event->type() == QEvent::ToolTip) {
    auto* widget = qobject_cast<QWidget*>(watched);
    const std::string tip = widget ? ToolTipText(widget->objectName().toInt()) : std::string();
    if (tip.empty()) {
      // Takes away a tip still showing from another button when this one has no text.
      QToolTip::hideText();
    } else {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), DisplayText(tip), widget);
    }
    // The event ends here, so Qt doesn't go on to show a tool tip of its own.
    return true;
  }
  return MCDialogEx::eventFilter(watched, event);
}

// ---- layout and list ----

void CRerazWorklistServerDlg::resizeEvent(QResizeEvent* event) {
  MCDialogEx::resizeEvent(event);
  LayoutControls();
}

void CRerazWorklistServerDlg::changeEvent(QEvent* event) {
  MCDialogEx::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) LayoutControls();
}

std::map<int, ControlRect> CRerazWorklistServerDlg::ControlRects() const {
  std::map<int, ControlRect> rects;
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    bool isId = false;
    const int id = child->objectName().toInt(&isId);
    // toInt gives 0 for a name that isn't a number, so children without an id, such as Qt's
    // internal widgets, stay out of the layout.
    if (isId && id > 0) rects[id] = RectOf(child);
  }
  return rects;
}

void CRerazWorklistServerDlg::LayoutControls() {
  // Resize and state events can come before the list exists; there is nothing to lay out until
  // then.
  if (!list_) return;
  std::map<int, ControlRect> rects = ControlRects();
  const std::map<int, ControlRect> before = rects;
  // The layout may change rectangles but must not add ids: before.at(id) below throws for an id
  // that wasn't in the map, and the control is then used without a null check.
  LayoutMainWindowControls(rects, width(), height());
  for (const auto& [id, rect] : rects) {
    // Controls that haven't moved are left alone, which spares them a needless geometry change.
    if (rect == before.at(id)) continue;
    // A negative width or height, as a very small window may produce, becomes 0.
    Control(id)->setGeometry(rect.left, rect.top, std::max(0, rect.Width()), std::max(0, rect.Height()));
  }
  SetupListColumns();
}

// ---- texts and language ----

void CRerazWorklistServerDlg::CaptureOriginalTexts() {
  originalTexts_.clear();
  const auto capture = [this](const std::string& text) {
    // first keeps the original text for good; second is the text now on show and starts out equal
    // to it. Equal texts on two controls give two pairs.
    if (!text.empty()) originalTexts_.push_back({text, text});
  };
  capture(WindowTitleText(this));
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    capture(ControlText(child));
    if (auto* combo = qobject_cast<QComboBox*>(child)) {
      for (int item = 0; item < combo->count(); ++item) capture(combo->itemText(item).toStdString());
    }
  }
}

// Finds each control's pair by the text it shows now, then translates from the original. A pair
// {A, A} becomes {A, B} in one language; the next change looks for B and translates A again, so no
// translation is built on another. A text changed elsewhere matches no pair and stays as it is.
void CRerazWorklistServerDlg::RetranslateWindow() {
  const bool rightToLeft = IsRightToLeft(g_InterfaceLanguage);
  const auto retranslate = [&](const std::string& text) -> const TextPair* {
    if (text.empty()) return nullptr;
    for (TextPair& pair : originalTexts_) {
      // The first match wins, which also serves duplicates. With two pairs {A, A}, the first
      // control turns the first pair into {A, B}; the second control, still showing A, passes over
      // it and takes the second pair.
      if (pair.second != text) continue;
      pair.second = TranslateText(g_InterfaceLanguage, pair.first);
      // Stored with the adjustment made, because the next change of language searches for the text
      // as it is on show.
      if (rightToLeft) pair.second = FixWindowTextRightToLeft(pair.second);
      return &pair;
    }
    return nullptr;
  };
  if (const TextPair* pair = retranslate(WindowTitleText(this))) SetWindowTitleText(this, pair->second);
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (const TextPair* pair = retranslate(ControlText(child))) {
      SetControlText(child, pair->second);
      child->update();
    }
    // Its items are never translated (none was captured); only the selection is set again.
    if (auto* combo = qobject_cast<QComboBox*>(child)) combo->setCurrentIndex(combo->currentIndex());
  }
  SetupListColumns();
  SetStripCaptions();
  EnableRecordButtons();
}

QMenu* CRerazWorklistServerDlg::BuildLanguageMenu() {
  // Built anew at each opening, so the check mark and the texts fit the current language. Any
  // pointer to the earlier menu is invalid after this.
  delete languageMenu_;
  languageMenu_ = new QMenu(this);
  std::vector<const InterfaceLanguage*> languages;
  for (const InterfaceLanguage& language : g_InterfaceLanguages) languages.push_back(&language);
  // Only pointers are sorted; the language table keeps its own order.
  std::sort(languages.begin(), languages.end(),
            [](const auto* a, const auto* b) { return a->menuPosition < b->menuPosition; });
  for (const InterfaceLanguage* language : languages) {
    // The menu text is passed with its length, since a string view need not end in a null
    // character.
    QAction* action = languageMenu_->addAction(
        LanguageImage(language->index),
        QString::fromUtf8(language->menuText.data(), static_cast<int>(language->menuText.size())));
    action->setData(language->index);
    action->setCheckable(true);
    action->setChecked(g_InterfaceLanguage == language->index);
    action->setIconVisibleInMenu(true);
    connect(action, &QAction::triggered, this, [this, index = language->index] { OnLanguage(index); });
  }
  TranslateMenu(languageMenu_);
  return languageMenu_;
}

// popup returns at once, while the menu is still open, so the menu has to belong to the window and
// not to this call.
void CRerazWorklistServerDlg::OnLanguageMenu() { BuildLanguageMenu()->popup(QCursor::pos()); }

// The language is set first because RetranslateWindow reads it from the global. The menu isn't
// rebuilt here: its action is still delivering the click, and rebuilding would delete it. Only
// this explicit choice is written to the settings.
void CRerazWorklistServerDlg::OnLanguage(int language) {
  SetInterfaceLanguage(language);
  RetranslateWindow();
  WriteProfileInt(kSettingsSection, "Interface Language", language);
}

// ---- periodic work ----

void CRerazWorklistServerDlg::OnTimer(int timerId) {
  switch (timerId) {
    case kCleanupTimer:
      // The setting is read at each tick, so a change takes effect without a restart.
      if (g_AutoDeleteRecords != 0) DeleteOldWorklistItems();
      break;
    case kServiceRecordsTimer:
      SaveServiceRecordsOffTheWindow();
      break;
    case kMonitoringFolderTimer:
      FinishPreparationOffTheWindow();
      // Unlike the step before it, the scan runs on the window's own thread.
      ScanMonitoringFolder(monitoringFolder_, eraseFlag_);
      break;
  }
}

// What the start left of the worklist file's preparation for another program's lock: tried at each
// tick of timer 3, off the window's thread (it waits a while for the lock, and an upgrade of many
// rows takes long), one try at a time, ended by the window's close or a signal.
void CRerazWorklistServerDlg::FinishPreparationOffTheWindow() {
  const std::string path = g_ServerStrings[kServerDatabasePath];
  if (WorklistPreparation::Of(path) == WorklistPreparation::Left::Nothing) return;
  // valid() comes first because waiting on a future that has no task is undefined; it is false
  // until the first try. The wait of zero seconds only polls.
  if (preparationTry_.valid() &&
      preparationTry_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return;
  // Passes the stop request to the work and ignores its progress. It holds a reference to the
  // window's flag, not a copy, so a close during the work is seen.
  class UntilClosed : public LongWork {
   public:
    explicit UntilClosed(const std::atomic<bool>& closing) : closing_(closing) {}
    bool StopRequested() override { return closing_ || TerminationRequested(); }
    void Progress(const WorkProgress&, bool) override {}
    void Ended() override {}

   private:
    const std::atomic<bool>& closing_;
  };
  try {
    // launch::async is needed: a deferred task would never report ready, and the check above would
    // then block every later try. The future must be kept, since dropping it here would make the
    // window wait for the thread. Overwriting the old one doesn't wait, as its task has finished.
    preparationTry_ = std::async(std::launch::async, [this, path] {
      UntilClosed work(closing_);
      FinishWorklistPreparation(path, &work);
    });
  } catch (const std::system_error&) {
    // No thread to be had now: the next tick tries again.
  }
}

// The pass writes Service.log, which waits for the disk and for the service's hold on the file: off
// the window's thread, one pass at a time, so that the window never waits for it.
void CRerazWorklistServerDlg::SaveServiceRecordsOffTheWindow() {
  // A tick during a running pass is skipped, not queued. If a pass takes 3.5 seconds, the next
  // three ticks return here and the fourth starts a new pass.
  if (serviceRecordsPass_.valid() &&
      serviceRecordsPass_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return;
  try {
    serviceRecordsPass_ = std::async(std::launch::async, SaveFinishedServiceRecords);
  } catch (const std::system_error&) {
    // No thread to be had now: the records wait for the next tick.
  }
}

// ---- searches ----

// The focus to the list, the controls read, then the search on the date condition they give.
void CRerazWorklistServerDlg::Search(const std::function<DateCondition()>& condition) {
  FocusList();
  UpdateData(true);
  QueryRecords(condition());
}

void CRerazWorklistServerDlg::OnSearchToday() {
  Search([this] { return TodayCondition(today()); });
}

void CRerazWorklistServerDlg::OnSearchYesterday() {
  Search([this] { return YesterdayCondition(today()); });
}

void CRerazWorklistServerDlg::OnSearchLast7Days() {
  Search([this] { return LastSevenDaysCondition(today()); });
}

void CRerazWorklistServerDlg::OnSearchAll() {
  Search([] { return DateCondition::Any(); });
}

void CRerazWorklistServerDlg::OnSearchDates() {
  Search([this] { return DateCondition::Between(rangeStart_, rangeEnd_); });
}

void CRerazWorklistServerDlg::QueryRecords(const DateCondition& condition) {
  // The old rows go before the read starts. Events are handled during the read, and a record
  // command must not act on rows of the previous search.
  QueryResults.clear();
  FillRecordList();
  auto* combo = ControlAs<QComboBox>(kModalityComboId);
  // No selection (-1) counts as 0, the "All" entry.
  const int selected = combo ? std::max(combo->currentIndex(), 0) : 0;
  WriteProfileInt(kSettingsSection, "Worklist Selected Modality", selected);

  std::optional<WaitCursor> wait(std::in_place);
  const WorklistSelect select = BuildRecordQuery(condition);
  // Remembered before the read, so a refresh after an edit or delete repeats this search even if
  // it failed. The parameter may refer to LastDateCondition itself, which a search started during
  // the read replaces, so it must not be used after this point.
  LastDateCondition = condition;
  std::vector<WorklistItem> rows;
  const RowsRead read = ReadQueryRows(select, rows);
  // Gives the normal cursor back before a message box can open.
  wait.reset();
  // The newer search owns QueryResults and the list now, so this one leaves both untouched and
  // shows no message.
  if (read == RowsRead::Superseded) return;
  if (read == RowsRead::NotAccessible) {
    ShowMessage(Translated("The SQL database is not accessible"), MessageIcon::Error);
    return;
  }
  // The list's rows refer to records by their index in QueryResults, so the two are always
  // replaced together, the records first.
  QueryResults = std::move(rows);
  FillRecordList();
  // A selected index above 0 also proves that the combo exists, so it is used below without a
  // check.
  if (selected > 0 && QueryResults.empty()) {
    // Shown as formatted: the modality code is no text to translate.
    ShowMessage(Format("There are no results for %s modality", combo->currentText().toStdString().c_str()),
                MessageIcon::Information);
  }
}

WorklistSelect CRerazWorklistServerDlg::BuildRecordQuery(const DateCondition& condition) {
  // Read again here because the refreshes after an edit or a delete call QueryRecords directly.
  // They keep the remembered dates but use the name, id, birth date and modality now in the
  // controls.
  UpdateData(true);
  const std::string birthDate = birthDateChecked_ ? DicomDateText(birthDate_) : std::string();
  auto* combo = ControlAs<QComboBox>(kModalityComboId);
  std::string modality = combo ? combo->currentText().toStdString() : std::string();
  // The entry "All" becomes an empty text, while a code such as "CT" passes through unchanged.
  if (modality == "All") modality.clear();
  return BuildWorklistSelect(patientName_, patientId_, birthDate, accessionNumber_, modality, "", "",
                             condition.ToDateRange());
}
