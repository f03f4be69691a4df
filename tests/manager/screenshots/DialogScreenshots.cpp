// Shows the about box, a dialog with the header strip, the network report and a log window in one
// interface language and saves a screenshot of each as the X server shows them: tools/screenshot-dialogs.sh
// runs it under Xvfb. Usage: dialog_screenshots <language index> <output folder>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "manager/dialogs/CAboutDlg.h"
#include "manager/dialogs/CDlgNetworkLog.h"
#include "manager/dialogs/CDlgNetworkReport.h"
#include "manager/dialogs/CDlgSendHL7Message.h"
#include "manager/dialogs/CDlgServiceLogOn.h"
#include "manager/ui/Localisation.h"
#include "net/requester/MCServiceCU.h"
#include "platform/ServerState.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/ServiceLog.h"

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

  CDlgServiceLogOn logOn;
  logOn.Create();
  saved = Save(logOn, folder + QString("/service-log-on-%1.png").arg(language)) && saved;
  return saved ? 0 : 1;
}
