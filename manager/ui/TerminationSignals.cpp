#include "manager/ui/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <vector>

namespace {

// The handler may run on any thread: it only sets the flag and writes a byte for the event loop.
std::atomic<bool> g_Requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written by a signal handler");
int g_SignalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const int saved = errno;
  g_Requested.store(true);
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_SignalPipe[1], &byte, 1);
  errno = saved;
}

// Once the program is ending, a dialog that shows is cancelled from its own modal loop.
class DialogCloser : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* dialog = qobject_cast<QDialog*>(watched);
      if (dialog && dialog->isWindow())
        QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    }
    return false;
  }
};

void EndEveryWindow() {
  // A popup menu runs a loop of its own, as a modal dialog does.
  while (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
    if (QApplication::activePopupWidget() == popup) break;
  }
  for (QWidget* modal = QApplication::activeModalWidget(); modal; modal = QApplication::activeModalWidget()) {
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (!dialog) break;
    dialog->reject();
    if (dialog->isVisible()) break;  // one that will not close yet: the rest end when it does
  }
  // The main window too, also while it is hidden in the notification area.
  std::vector<QPointer<QDialog>> dialogs;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(window)) dialogs.emplace_back(dialog);
  }
  for (const QPointer<QDialog>& dialog : dialogs) {
    if (dialog) dialog->reject();
  }
}

}  // namespace

TerminationSignals::TerminationSignals() {
  g_Requested.store(false);
  // Without the pipe a signal still sets the flag; only the event loop does not hear of it.
  if (::pipe2(g_SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_SignalPipe[0] = g_SignalPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &previousTerm_);
  ::sigaction(SIGINT, &action, &previousInt_);
}

void TerminationSignals::DeliverThroughEventLoop() {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application || notifier_ || g_SignalPipe[0] < 0) return;
  notifier_ = new QSocketNotifier(g_SignalPipe[0], QSocketNotifier::Read, application);
  QObject::connect(notifier_.data(), &QSocketNotifier::activated, application, [this, application] {
    char bytes[16];
    while (::read(g_SignalPipe[0], bytes, sizeof bytes) > 0) {
    }
    if (!dialogCloser_) {
      dialogCloser_ = new DialogCloser(application);
      application->installEventFilter(dialogCloser_.data());
    }
    EndEveryWindow();
  });
}

TerminationSignals::~TerminationSignals() {
  ::sigaction(SIGTERM, &previousTerm_, nullptr);
  ::sigaction(SIGINT, &previousInt_, nullptr);
  delete dialogCloser_.data();
  delete notifier_.data();
  for (int& end : g_SignalPipe) {
    if (end >= 0) ::close(end);
    end = -1;
  }
  g_Requested.store(false);
}

bool TerminationRequested() { return g_Requested.load(); }
