// The manager's one top-level window: the worklist in a list with the search controls around it,
// every tool as a button, the periodic work of the server core on its timers, the interface
// language, and hiding into the notification area. The buttons' commands are in
// MainWindowCommands.cpp; everything else of the window is here.
#pragma once

#include <QDate>
#include <QTimer>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "manager/ui/DateCondition.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/ListSliceFill.h"
#include "manager/ui/MCDialogEx.h"
#include "manager/ui/MainWindowLayout.h"
#include "manager/ui/TranslationTable.h"
#include "worklist/WorklistDatabase.h"
#include "worklist/WorklistItem.h"

class CSortListCtrl;
class QMenu;

class CRerazWorklistServerDlg : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 464;
  static constexpr int kListId = 1001;
  static constexpr int kModalityComboId = 1085;
  static constexpr int kCleanupTimer = 1;
  static constexpr int kServiceRecordsTimer = 2;
  static constexpr int kMonitoringFolderTimer = 3;
  // The wait before a button's tool tip shows.
  static constexpr int kToolTipDelayMs = 1000;

  CRerazWorklistServerDlg();
  ~CRerazWorklistServerDlg() override;

  // The program's window: Create (which shows it maximised before its first search), then the
  // application's events until the window ends (Exit, Escape, the close button, or SIGTERM and SIGINT
  // as Exit, under the guard of TerminationSignals.h); its result. Unlike DoModal it goes on running
  // while hidden in the notification area.
  int Run();

  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& exchange) override;

  // What the window asks of its surroundings; the program keeps these, tests set their own before
  // Create.
  std::function<QDate()> today;                   // the local calendar date
  std::function<int()> desktopWidth;              // the screen's width in pixels
  std::function<std::uint16_t()> userUILanguage;  // the user's UI language identifier

  // The window's life: the system menu, dropped files, the tray, the end.
  void OnSysCommand(int id);
  void OnDropFiles(const std::vector<std::string>& paths);
  // One HL7 order file, dropped or chosen: previewed and applied (MainWindowCommands.cpp).
  virtual void ImportHL7MessageFile(const std::string& path);
  // Hides the window behind one notification-area icon; minimises it where the desktop has no
  // notification area.
  void OnMinimizeToTray();
  // The window back as it was, the icon removed.
  void OnTrayIconLeftClick();
  bool InTray() const { return trayIcon_ != nullptr; }
  void OnExit();
  bool TimerActive(int timerId) const;

  // Layout and list (the list in MainWindowList.cpp).
  void LayoutControls();
  // The columns for the list's width and language; the rows stay as they are, in their order and
  // with their selection.
  void SetupListColumns();
  // QueryResults as a new result: its rows, the first one selected.
  void FillRecordList();
  void EnableRecordButtons();
  void OnListDoubleClick();
  // The QueryResults index of each selected row, in list order; rows without a record are skipped.
  std::vector<std::size_t> SelectedResults() const;
  // How long a fill adds rows, or waits for a query's rows, before it handles the waiting events,
  // the user's input among them (0: after every row, and during every read).
  static inline std::atomic<int> fillDispatchIntervalMs{25};

  // Texts and language.
  void CaptureOriginalTexts();
  void RetranslateWindow();
  void OnLanguageMenu();
  void OnLanguage(int language);
  // Menu 185 as it is shown now: translated, the current language checked; owned by the window.
  QMenu* BuildLanguageMenu();
  const std::vector<TextPair>& OriginalTexts() const { return originalTexts_; }

  // Periodic work.
  void OnTimer(int timerId);

  // Searches.
  void OnSearchToday();
  void OnSearchYesterday();
  void OnSearchLast7Days();
  void OnSearchAll();
  void OnSearchDates();
  void QueryRecords(const DateCondition& condition);
  WorklistSelect BuildRecordQuery(const DateCondition& condition);

  // The commands of the buttons (MainWindowCommands.cpp).
  void OnSetup();
  void OnNetworkReport();
  void OnOpenLogFolder();
  void OnQuickStartGuide();
  void OnAbout();
  void OnDateOfBirth();
  void OnClearFields();
  void OnViewRecord();
  void OnEditRecord();
  void OnDuplicateRecord();
  void OnSendRecord();
  void OnExportRecord();
  void OnCopyRecordToClipboard();
  void OnDeleteRecords();
  void OnCreateRecord();
  void OnImportHL7File();
  void OnQueryOtherWorklist();
  void OnFieldMapping();
  void OnComposeHL7Message();
  void OnCompareHL7Messages();
  void OnHomePage();

  std::vector<WorklistItem> QueryResults;
  DateCondition LastDateCondition;

  const std::string& MonitoringFolder() const { return monitoringFolder_; }
  bool EraseFlag() const { return eraseFlag_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void OnOK() override;

  // "Monitoring Folder" and "Erase Inserted HL7 Messages" from the profile.
  void ReadMonitoringSettings();
  void FocusList();
  CSortListCtrl* List() const { return list_; }

  // Exchanged values.
  std::string patientName_;
  std::string patientId_;
  std::string accessionNumber_;
  int birthDateChecked_ = 0;
  QDate rangeStart_;
  QDate rangeEnd_;
  QDate birthDate_;

 private:
  void SetButtonImages();
  void SetStripCaptions();
  void FillModalityCombo();
  void ConnectCommands();
  void SetUpList();
  // The rectangles of the controls with an id, as they stand now.
  std::map<int, ControlRect> ControlRects() const;
  // The rows of a query, read on a thread of their own while the window handles its events.
  // Superseded: another query started meanwhile, and its result stands.
  enum class RowsRead { Read, NotAccessible, Superseded };
  RowsRead ReadQueryRows(const WorklistSelect& select, std::vector<WorklistItem>& rows);
  // The QueryResults index of the row's record; -1 for none.
  std::ptrdiff_t ResultIndex(int row) const;
  void Search(const std::function<DateCondition()>& condition);
  QTimer* Timer(int timerId);
  // Timer 2's pass over the finished association records, on a thread of its own.
  void SaveServiceRecordsOffTheWindow();
  void FinishPreparationOffTheWindow();

  std::vector<TextPair> originalTexts_;
  std::string monitoringFolder_;
  bool eraseFlag_ = false;
  ListSliceFill recordFill_;
  std::uint64_t queryGeneration_ = 0;

  CSortListCtrl* list_ = nullptr;
  QMenu* languageMenu_ = nullptr;
  QTimer cleanupTimer_;
  QTimer serviceRecordsTimer_;
  QTimer monitoringFolderTimer_;
  // The running pass of timer 2: the window waits for it only when it goes.
  std::future<void> serviceRecordsPass_;
  // The running try of what the start left of the worklist file's preparation for another
  // program's lock; it ends at the window's close, which waits for it.
  std::atomic<bool> closing_{false};
  std::future<void> preparationTry_;
  // Last: removed with the window, before anything its click calls into.
  std::unique_ptr<TrayIcon> trayIcon_;
};
