// Shows the about box and a dialog with the header strip in one interface language and saves a
// screenshot of each as the X server shows them: tools/screenshot-dialogs.sh runs it under Xvfb.
// Usage: dialog_screenshots <language index> <output folder>
#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "manager/dialogs/CAboutDlg.h"
#include "manager/ui/Localisation.h"
#include "net/requester/MCServiceCU.h"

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
  return saved ? 0 : 1;
}
