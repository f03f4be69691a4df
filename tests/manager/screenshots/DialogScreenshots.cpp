// Shows the about box, a dialog with the header strip, the network report, a log window, the setup
// dialog with its two refusals (an AE title, a folder name with a line break), the
// worklist query client with results, the HL7 sender, the service log-on dialog, the record commands'
// dialogs, the main window with a few rows, the record editor in view mode, the HL7 viewer, the HL7
// comparison of two orders and the field mapping dialog beside its sample viewer in one interface
// language and saves a screenshot of each as the X server shows them: tools/screenshot-dialogs.sh
// runs it under Xvfb. The main window works on a database and a profile in a temporary folder of its
// own.
// Usage: dialog_screenshots <language index> <output folder>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "manager/app/AETitlesConfig.h"
#include "manager/app/CRerazWorklistServerApp.h"
#include "manager/app/ManagerSettings.h"
#include "manager/dialogs/CAboutDlg.h"
#include "manager/dialogs/CDlgAutoUI.h"
#include "manager/dialogs/CDlgDebugMode.h"
#include "manager/dialogs/CDlgHL7Comparison.h"
#include "manager/dialogs/CDlgHL7Host.h"
#include "manager/dialogs/CDlgHL7Viewer.h"
#include "manager/dialogs/CDlgNetworkLog.h"
#include "manager/dialogs/CDlgNetworkReport.h"
#include "manager/dialogs/CDlgNetworkSetup.h"
#include "manager/dialogs/CDlgSendHL7Message.h"
#include "manager/dialogs/CDlgServiceLogOn.h"
#include "manager/dialogs/CDlgWLFieldMapping.h"
#include "manager/dialogs/CDlgWLQuery.h"
#include "manager/dialogs/CDlgWLReceiving.h"
#include "manager/dialogs/CDlgWorklistItem.h"
#include "manager/ui/Localisation.h"
#include "manager/ui/QtDesktopServices.h"
#include "manager/window/CRerazWorklistServerDlg.h"
#include "net/ServerRuntime.h"
#include "net/requester/MCServiceCU.h"
#include "platform/Files.h"
#include "platform/ServerState.h"
#include "tests/support/DesktopServicesDouble.h"
#include "tests/support/LoopbackPorts.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/ServiceLog.h"
#include "worklist/WorklistDatabase.h"

namespace {

bool Save(QWidget& window, const QString& path) {
  window.show();
  window.raise();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  while (std::chrono::steady_clock::now() < deadline) QApplication::processEvents(QEventLoop::AllEvents, 50);
  const QPixmap shot = window.screen()->grabWindow(window.winId());
  window.hide();
  return shot.save(path, "PNG");
}

// The field mapping dialog, then the same with a sample order in its viewer: one picture of the
// screen area both windows cover.
bool SaveFieldMappingDialog(const QString& folder, int language) {
  CDlgWLFieldMapping mapping;
  mapping.Create();
  bool saved = Save(mapping, folder + QString("/field-mapping-%1.png").arg(language));
  mapping.show();
  DesktopServicesDouble chooser;
  chooser.openAnswers.push_back(RERAZ_SOURCE_DIR "/tools/sample-order.hl7");
  SetDesktopServices(&chooser);
  mapping.OnOpenSampleFile();
  SetDesktopServices(nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  while (std::chrono::steady_clock::now() < deadline) QApplication::processEvents(QEventLoop::AllEvents, 50);
  // Each window as it shows, the viewer over the mapping where the screen is too narrow for both;
  // the X server keeps no picture of the bare screen between them.
  CDlgHL7Viewer& viewer = mapping.SampleViewer();
  const QRect both = mapping.geometry().united(viewer.geometry());
  QPixmap shot(both.size());
  shot.fill(Qt::darkGray);
  QPainter painter(&shot);
  for (QWidget* window : {static_cast<QWidget*>(&mapping), static_cast<QWidget*>(&viewer)})
    painter.drawPixmap(window->geometry().topLeft() - both.topLeft(),
                       window->screen()->grabWindow(window->winId()));
  painter.end();
  saved = shot.save(folder + QString("/field-mapping-sample-%1.png").arg(language), "PNG") && saved;
  mapping.SampleViewer().hide();
  mapping.hide();
  return saved;
}

// One picture of the screen area that the window and the message box over it cover, taken while
// the box runs; then the box is closed.
void SaveWithMessageBoxOver(QWidget& window, const QString& path, bool& saved) {
  QTimer::singleShot(700, [&window, path, &saved] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      saved = false;
      return;
    }
    const QRect both = window.geometry().united(box->geometry());
    QPixmap shot(both.size());
    shot.fill(Qt::darkGray);
    QPainter painter(&shot);
    for (QWidget* shown : {&window, static_cast<QWidget*>(box)})
      painter.drawPixmap(shown->geometry().topLeft() - both.topLeft(),
                         shown->screen()->grabWindow(shown->winId()));
    painter.end();
    saved = shot.save(path, "PNG") && saved;
    box->accept();
  });
}

// The Qt desktop, but its folder picker hands back a folder whose name holds a line break.
class LineBreakFolderPicker : public QtDesktopServices {
 public:
  std::optional<std::string> BrowseForFolder(const std::string&, const std::string&) override {
    return std::string("/srv/in\nDatabase File=/tmp/other.db/");
  }
};

// The setup dialog's two refusals as a user meets them: OK after a 17-character AE title, and a
// picked folder with a line break.
bool SaveSetupRefusals(const QString& folder, int language) {
  bool saved = true;
  CDlgNetworkSetup setup;
  setup.Create();
  setup.show();
  setup.ControlAs<QLineEdit>(CDlgNetworkSetup::kAETitleId)->setText("ABCDEFGHIJKLMNOPQ");
  SaveWithMessageBoxOver(setup, folder + QString("/network-setup-ae-title-%1.png").arg(language), saved);
  setup.ControlAs<QPushButton>(IDOK)->click();
  LineBreakFolderPicker picker;
  SetDesktopServices(&picker);
  SaveWithMessageBoxOver(setup, folder + QString("/network-setup-folder-%1.png").arg(language), saved);
  setup.ControlAs<QPushButton>(CDlgNetworkSetup::kBrowseId)->click();
  SetDesktopServices(nullptr);
  setup.hide();
  return saved;
}

// A Service.log of today's associations in a folder of its own, for the network report.
bool SeedNetworkLog(const QTemporaryDir& folder) {
  const std::string root = folder.path().toStdString() + "/";
  g_ServerStrings.SetAll({"RerazWorklistServer", "1.0", "RERAZ", root + "WorklistDB.db"});
  if (!QDir().mkpath(folder.filePath(".Log Files")) || !CreateServiceLogDatabaseFile(ServiceLogPath()))
    return false;
  const std::string log =
      "# Association request received from \"CT_SCANNER\"\r\n    - Called AE Title: RERAZ\r\n"
      "# C-FIND-RQ received\r\n    - (0010,0010) Patient's Name: DOE^JANE\r\n"
      "# 3 C-FIND-RSP sent\r\n# A-RELEASE-RP sent\r\n";
  WriteServiceLogRecords({{0x1A, "C-FIND", "SCP", "CT_SCANNER", "Succeeded", 2, log},
                          {0x1B, "C-ECHO", "SCU", "WLSERVER", "Failed", 0, log},
                          {0x1C, "C-ECHO", "SCP", "MR_ROOM2", "Succeeded", 0, log},
                          {0x1D, "C-FIND", "SCP", "US1", "Failed (time out)", 60, log}});
  return true;
}

// A worklist of a few steps, served by the server core on a free loopback port of this process;
// the port, or 0 when it could not be started.
int ServeSampleWorklist() {
  const std::string database = g_ServerStrings[kServerDatabasePath];
  if (!CreateWorklistDatabaseFile(database) || !PrepareWorklistDatabase(database)) return 0;
  WorklistDatabase worklist;
  if (!worklist.Open(database)) return 0;
  const char* const rows[][6] = {{"P1001", "DOE^JANE", "19700312", "F", "CT", "Chest CT"},
                                 {"P1002", "ROE^RICHARD", "19581130", "M", "MR", "Knee MR"},
                                 {"P1003", "Yamada^Hanako", "19920705", "F", "US", "Abdomen US"},
                                 {"P1004", "POE^EDGAR", "19451019", "M", "CT", "Head CT"}};
  for (const auto& row : rows) {
    WorklistItem item;
    item.PATIENT_ID = row[0];
    item.PATIENT_NAME = row[1];
    item.PATIENT_BIRTHDATE = row[2];
    item.PATIENT_SEX = row[3];
    item.MODALITY = row[4];
    item.STUDY_DESCRIPTION = row[5];
    item.ACCESSION_NUMBER = std::string("A") + row[0];
    item.START_DATE = "20261215";
    item.START_TIME = "093000";
    item.SCHEDULED_STATION_AE_TITLE = std::string(row[4]) + "1";
    item.SCHEDULED_PROCEDURE_STATUS = "SCHEDULED";
    item.REQUESTED_PROCEDURE_ID = std::string("R") + row[0];
    std::int64_t key = 0;
    worklist.InsertItem(item, key);
  }
  const int port = FreeLoopbackPort();
  StartServer("RerazWorklistServer", "1.0", port, "RERAZ", 0, false, database);
  for (int attempt = 0; attempt < 200 && !LoopbackPortAnswers(port); ++attempt) QThread::msleep(10);
  return port;
}

WorklistItem Order(const char* name, const char* id, const char* modality, const char* time,
                   const std::string& message) {
  WorklistItem item;
  item.PATIENT_NAME = name;
  item.PATIENT_ID = id;
  item.PATIENT_BIRTHDATE = "19800315";
  item.PATIENT_SEX = "F";
  item.ACCESSION_NUMBER = std::string("ACC") + id;
  item.MODALITY = modality;
  item.STUDY_DESCRIPTION = "Head study";
  item.START_DATE = QDate::currentDate().toString("yyyyMMdd").toStdString();
  item.START_TIME = time;
  item.REQUESTED_PROCEDURE_DESCRIPTION = "CT HEAD";
  item.SCHEDULED_STATION_AE_TITLE = "CT01AE";
  item.SCHEDULED_STATION_NAME = "CT01";
  item.REQUESTED_PROCEDURE_ID = std::string("REQ") + id;
  item.MESSAGE = message;
  return item;
}

// A worklist database in the folder with four of today's orders, the first holding `message`, and
// the profile beside it.
bool SeedWorklist(const QTemporaryDir& folder, const std::string& message) {
  ::setenv("XDG_CONFIG_HOME", folder.filePath("config").toLocal8Bit().constData(), 1);
  const std::string path = folder.filePath("WorklistDB.db").toStdString();
  if (!CreateWorklistDatabaseFile(path) || !PrepareWorklistDatabase(path)) return false;
  InitServer("RerazWorklistServer", "1.0.0.0", "VELTOWL1", path);
  WorklistDatabase store;
  if (!store.Open(path)) return false;
  for (WorklistItem item :
       {Order("DOE^JANE", "12345", "CT", "093000", message), Order("ROE^RICHARD", "5678", "MR", "1015", ""),
        Order("MOE^MARY", "9012", "CT", "111500", ""), Order("YAMADA^TARO", "3456", "US", "1330", "")}) {
    std::int64_t key = 0;
    if (!store.InsertItem(item, key)) return false;
  }
  return true;
}

// The record commands' dialogs: HL7 host, receiving application, automatic Study UI with a list,
// and the import preview of a new order. Their settings live in a throw-away profile and data folder.
bool SaveRecordCommandDialogs(const QString& folder, int language) {
  char scratch[] = "/tmp/reraz-screenshots-XXXXXX";
  if (!::mkdtemp(scratch)) return false;
  ::setenv("XDG_CONFIG_HOME", scratch, 1);
  ManagerStartup startup;
  startup.programPath = "/opt/reraz/RerazWorklistServer";
  startup.dataRoot = std::string(scratch) + "/";
  theApp.SetProgram(startup);
  WriteProfileString("HL7 Host", "IP Address", "ris.example.org");
  WriteProfileInt("HL7 Host", "Port", 2575);
  WriteProfileString("HL7 Host", "Receiving Application", "RIS");
  WriteProfileString("HL7 Host", "Receiving Facility", "RADIOLOGY");
  WriteProfileInt(kSettingsSection, "Create Study UI", 2);
  g_StudyUIDRoot.Set("1.2.300.31415926.48261.1.3");
  g_AutoStudyUIDAETitles.Set({"CT01", "MR_EAST", "US-3"});
  SaveAETitlesConfig();

  CDlgHL7Host host;
  host.Create();
  bool saved = Save(host, folder + QString("/hl7-host-%1.png").arg(language));
  CDlgWLReceiving receiving;
  receiving.Create();
  saved = Save(receiving, folder + QString("/receiving-%1.png").arg(language)) && saved;
  CDlgAutoUI autoUI;
  autoUI.Create();
  saved = Save(autoUI, folder + QString("/auto-study-ui-%1.png").arg(language)) && saved;

  WorklistItem order;
  order.PATIENT_ID = "A-10442";
  order.PATIENT_NAME = "DOE^JOHN";
  order.PATIENT_BIRTHDATE = "19700412";
  order.PATIENT_SEX = "M";
  order.ACCESSION_NUMBER = "A123";
  order.MODALITY = "CT";
  order.SCHEDULED_STATION_AE_TITLE = "CT01";
  order.START_DATE = "20261215";
  order.START_TIME = "093000";
  order.STUDY_INSTANCE_UID = "1.2.300.31415926.48261.1.3.7.4411.1765790000.1";
  order.REQUESTED_PROCEDURE_DESCRIPTION = "CT HEAD WITHOUT CONTRAST";
  order.MESSAGE = "MSH|^~\\&|RIS|RADIOLOGY|WL|HOSP|20261215093000||ORM^O01|1|P|2.3.1\rORC|NW";
  CDlgWorklistItem preview(1, order);
  preview.Create();
  saved = Save(preview, folder + QString("/import-preview-%1.png").arg(language)) && saved;
  std::filesystem::remove_all(scratch);
  return saved;
}

// The HL7 comparison of two small orders, chosen from their recent lists, in a throw-away profile of
// the program SaveRecordCommandDialogs set up.
bool SaveComparisonDialog(const QString& folder, int language) {
  char scratch[] = "/tmp/reraz-screenshots-XXXXXX";
  if (!::mkdtemp(scratch)) return false;
  ::setenv("XDG_CONFIG_HOME", scratch, 1);
  const std::string first = std::string(scratch) + "/order-ct-1044.hl7";
  const std::string second = std::string(scratch) + "/order-ct-1044-update.hl7";
  const std::string firstText =
      "MSH|^~\\&|RIS|RADIOLOGY|WL|HOSPITAL|20261215080000||ORM^O01|CTL1|P|2.3\r"
      "PID|1||P-1044||DOE^JANE||19700101|F\rORC|NW|A-1044\rOBR|1|A-1044||CT HEAD\r";
  const std::string secondText =
      "MSH|^~\\&|RIS|RADIOLOGY|WL|HOSPITAL|20261215093000||ORM^O01|CTL2|P|2.3\r"
      "PID|1||P-1044||DOE^JANE||19700101|F\rORC|XO|A-1044\rOBR|1|A-1044||CT HEAD WITH CONTRAST\r";
  if (!WriteBufferToFile(first, firstText.data(), firstText.size()) ||
      !WriteBufferToFile(second, secondText.data(), secondText.size()))
    return false;
  WriteProfileString("Recent Compare List1", "HL7File1", first);
  WriteProfileString("Recent Compare List2", "HL7File1", second);

  CDlgHL7Comparison comparison;
  comparison.Create();
  for (int box : {CDlgHL7Comparison::kFirstFileId, CDlgHL7Comparison::kSecondFileId})
    comparison.ControlAs<QComboBox>(box)->setCurrentIndex(0);
  comparison.RefreshComparison();
  const bool saved = Save(comparison, folder + QString("/hl7-comparison-%1.png").arg(language));
  std::filesystem::remove_all(scratch);
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <language index> <output folder>\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  const int language = std::atoi(argv[1]);
  const QString folder = QString::fromLocal8Bit(argv[2]);
  g_ProgramName.Set("RerazWorklistServer");
  SetInterfaceLanguage(language);

  CAboutDlg about;
  about.Create();
  bool saved = Save(about, folder + QString("/about-%1.png").arg(language));

  QFile file(RERAZ_TEST_DATA_DIR "/manager/TestDialog.json");
  if (!file.open(QIODevice::ReadOnly)) return 1;
  std::optional<DialogTemplate> headed = ParseDialogTemplate(file.readAll().toStdString());
  if (!headed) return 1;
  headed->caption = "Automatic Study UI Creation";
  MCDialogEx header(*headed, nullptr, true);
  header.Create();
  saved = Save(header, folder + QString("/header-%1.png").arg(language)) && saved;

  QTemporaryDir data;
  if (!data.isValid() || !SeedNetworkLog(data)) return 1;
  CDlgNetworkReport report;
  report.Create();
  auto* list = report.ControlAs<QTableWidget>(CDlgNetworkReport::kListId);
  list->selectRow(1);
  saved = Save(report, folder + QString("/network-report-%1.png").arg(language)) && saved;
  report.show();
  list->setCurrentCell(3, 0);
  report.OnDoubleClick();
  QList<CDlgNetworkLog*> logs = report.findChildren<CDlgNetworkLog*>();
  if (logs.size() != 1) return 1;
  saved = Save(*logs[0], folder + QString("/network-log-%1.png").arg(language)) && saved;
  CDlgSendHL7Message sender;
  sender.Create();
  sender.m_host = "ris.example.org";
  sender.m_port = 2575;
  sender.m_message =
      "MSH|^~\\&|RIS|RADIOLOGY|WL|HOSPITAL|20261215080000||ORM^O01|CTL1|P|2.3\r\n"
      "PID|1||P-7||DOE^JANE||19700101|F\r\nORC|NW|A-1\r\nOBR|1|A-1||CT HEAD|||||||||||||||||CT";
  sender.UpdateData(false);
  sender.OnFieldChange();
  saved = Save(sender, folder + QString("/send-hl7-%1.png").arg(language)) && saved;

  CDlgNetworkSetup setup;
  setup.Create();
  saved = Save(setup, folder + QString("/network-setup-%1.png").arg(language)) && saved;
  saved = SaveSetupRefusals(folder, language) && saved;

  CDlgDebugMode debugMode;
  debugMode.Create();
  saved = Save(debugMode, folder + QString("/debug-mode-%1.png").arg(language)) && saved;

  CDlgServiceLogOn logOn;
  logOn.Create();
  saved = Save(logOn, folder + QString("/service-log-on-%1.png").arg(language)) && saved;

  const int port = ServeSampleWorklist();
  if (port == 0) return 1;
  CDlgWLQuery query;
  query.Create();
  query.ControlAs<QLineEdit>(CDlgWLQuery::kCalledAETitleId)->setText("RERAZ");
  query.ControlAs<QLineEdit>(CDlgWLQuery::kHostId)->setText("127.0.0.1");
  query.ControlAs<QLineEdit>(CDlgWLQuery::kPortId)->setText(QString::number(port));
  query.OnSearchAll();
  query.ControlAs<QTableView>(CDlgWLQuery::kResultListId)->selectRow(1);
  saved = Save(query, folder + QString("/worklist-query-%1.png").arg(language)) && saved;
  ShutdownServer();

  QTemporaryDir worklist;
  std::string message;
  ReadFileBytes(RERAZ_SOURCE_DIR "/tools/sample-order.hl7", message);
  if (!worklist.isValid() || !SeedWorklist(worklist, message)) return 1;
  SetInterfaceLanguage(0);  // the window captures its English texts, then takes the language
  CRerazWorklistServerDlg window;
  window.userUILanguage = [] { return std::uint16_t{0x0409}; };
  window.Create();
  window.OnLanguage(language);
  window.setWindowState(Qt::WindowNoState);  // no window manager maximises it under Xvfb
  window.setGeometry(0, 0, 1500, 820);
  window.OnSearchToday();
  saved = Save(window, folder + QString("/main-window-%1.png").arg(language)) && saved;

  CDlgWorklistItem editor(kViewRecordMode, window.QueryResults.at(0));
  editor.Create();
  saved = Save(editor, folder + QString("/editor-%1.png").arg(language)) && saved;

  CDlgHL7Viewer viewer;
  viewer.m_message = message;
  viewer.Create();
  saved = Save(viewer, folder + QString("/viewer-%1.png").arg(language)) && saved;
  saved = SaveFieldMappingDialog(folder, language) && saved;

  saved = SaveRecordCommandDialogs(folder, language) && saved;
  saved = SaveComparisonDialog(folder, language) && saved;
  return saved ? 0 : 1;
}
