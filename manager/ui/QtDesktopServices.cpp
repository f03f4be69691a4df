#include "manager/ui/QtDesktopServices.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <utility>

#include "manager/ui/ControlText.h"
#include "manager/ui/FileDialogFilter.h"
#include "manager/ui/Localisation.h"
#include "manager/ui/ProgramIcon.h"
#include "manager/ui/TerminationSignals.h"
#include "net/requester/MCServiceCU.h"

namespace {

QMessageBox::Icon IconOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Warning:
      return QMessageBox::Warning;
    case MessageIcon::Error:
      return QMessageBox::Critical;
    case MessageIcon::Question:
      return QMessageBox::Question;
    case MessageIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

struct ButtonAnswer {
  QMessageBox::StandardButton button;
  int answer;
};

std::vector<ButtonAnswer> ButtonsOf(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok:
      return {{QMessageBox::Ok, IDOK}};
    case MessageButtons::OkCancel:
      return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MessageButtons::AbortRetryIgnore:
      return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MessageButtons::YesNoCancel:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MessageButtons::YesNo:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MessageButtons::YesNoDefaultNo:
      // No first, the default; the box lays the two out by their roles, in its usual order.
      return {{QMessageBox::No, IDNO}, {QMessageBox::Yes, IDYES}};
    case MessageButtons::RetryCancel:
      return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
  }
  return {{QMessageBox::Ok, IDOK}};
}

QString NameFilters(const std::string& filter) {
  QStringList filters;
  for (const std::string& entry : ConvertFileFilter(TranslateText(g_InterfaceLanguage, filter)))
    filters << QString::fromStdString(entry);
  return filters.join(";;");
}

std::optional<std::string> Chosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

// The program's icon in the tray. The click is passed on from the event loop, never from within the
// icon's own mouse handling, so the handler may delete the icon; a click still queued when the icon
// is gone is dropped.
class QtTrayIcon : public TrayIcon {
 public:
  QtTrayIcon(const std::string& tip, std::function<void()> onLeftClick)
      : onLeftClick_(std::make_shared<std::function<void()>>(std::move(onLeftClick))), icon_(ProgramIcon()) {
    icon_.setToolTip(DisplayText(tip));
    QObject::connect(&icon_, &QSystemTrayIcon::activated,
                     [click = std::weak_ptr(onLeftClick_)](QSystemTrayIcon::ActivationReason reason) {
                       if (reason != QSystemTrayIcon::Trigger) return;
                       QMetaObject::invokeMethod(
                           QCoreApplication::instance(),
                           [click] {
                             // Held while it runs: the handler may destroy the icon and with it the handler.
                             if (const auto handler = click.lock(); handler && *handler) (*handler)();
                           },
                           Qt::QueuedConnection);
                     });
    icon_.show();
  }

 private:
  std::shared_ptr<std::function<void()>> onLeftClick_;
  QSystemTrayIcon icon_;
};

// While a message is up it takes the normal pointer, also when a long step shows the wait cursor.
class ArrowCursorWhileShown {
 public:
  ArrowCursorWhileShown() : wait_(QApplication::overrideCursor() != nullptr) {
    if (wait_) QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
  }
  ~ArrowCursorWhileShown() {
    if (wait_) QApplication::restoreOverrideCursor();
  }
  ArrowCursorWhileShown(const ArrowCursorWhileShown&) = delete;
  ArrowCursorWhileShown& operator=(const ArrowCursorWhileShown&) = delete;

 private:
  bool wait_;
};

// A row of the title's room below the text.
void MakeRoomForTheTitle(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  grid->addItem(new QSpacerItem(MessageBoxTitleRoom(box), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

int MessageBoxTitleRoom(const QWidget& box) {
  QFont bold = box.font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  // The frame's icon and its three buttons, each about a square of the title bar's height, and the
  // frame's margins.
  constexpr int kFrameSquares = 6;
  return metrics.horizontalAdvance(box.windowTitle()) + kFrameSquares * (metrics.height() + 6);
}

int QtDesktopServices::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                                   MessageButtons buttons) {
  QMessageBox box(IconOf(icon), DisplayText(caption.empty() ? g_ProgramName.Get() : caption),
                  DisplayText(text), QMessageBox::NoButton, QApplication::activeWindow());
  const std::vector<ButtonAnswer> answers = ButtonsOf(buttons);
  for (const ButtonAnswer& entry : answers) box.addButton(entry.button);
  box.setDefaultButton(answers.front().button);
  MakeRoomForTheTitle(box);
  const ArrowCursorWhileShown arrow;
  const int clicked = box.exec();
  for (const ButtonAnswer& entry : answers) {
    if (clicked == entry.button) return entry.answer;
  }
  // Closed without a button: cancel where there is one, else the only answer the box offered.
  return answers.size() == 1 ? answers.front().answer : IDCANCEL;
}

std::optional<std::string> QtDesktopServices::GetOpenFileName(const FileDialogRequest& request) {
  return Chosen(QFileDialog::getOpenFileName(
      QApplication::activeWindow(), DisplayText(request.title), QString::fromStdString(request.initialPath),
      NameFilters(request.filter), nullptr, QFileDialog::HideNameFilterDetails));
}

std::optional<std::string> QtDesktopServices::GetSaveFileName(const FileDialogRequest& request) {
  QFileDialog dialog(QApplication::activeWindow(), DisplayText(request.title),
                     QString::fromStdString(request.initialPath), NameFilters(request.filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return Chosen(dialog.selectedFiles().front());
}

std::optional<std::string> QtDesktopServices::BrowseForFolder(const std::string& title,
                                                              const std::string& initialFolder) {
  const QString folder = QFileDialog::getExistingDirectory(QApplication::activeWindow(), DisplayText(title),
                                                           QString::fromStdString(initialFolder));
  if (folder.isEmpty()) return std::nullopt;
  std::string chosen = QDir::cleanPath(folder).toStdString();
  if (chosen.back() != '/') chosen += '/';
  return chosen;
}

bool QtDesktopServices::OpenUrl(const std::string& url) {
  const QString text = QString::fromStdString(url);
  // A plain path names a local folder or file; anything with a scheme is an address.
  const QUrl target = text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text, QUrl::StrictMode);
  if (!target.isValid()) return false;
  return QDesktopServices::openUrl(target);
}

void QtDesktopServices::SetClipboardText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

std::string QtDesktopServices::ClipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

bool QtDesktopServices::IsTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

std::unique_ptr<TrayIcon> QtDesktopServices::AddTrayIcon(const std::string& tip,
                                                         std::function<void()> onLeftClick) {
  return std::make_unique<QtTrayIcon>(tip, std::move(onLeftClick));
}

bool QtDesktopServices::IsControlKeyDown() {
  // The modifiers of the input being handled (the click), not of the keyboard by the time it is.
  return QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
}

void QtDesktopServices::BeginWaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

void QtDesktopServices::EndWaitCursor() { QApplication::restoreOverrideCursor(); }

void QtDesktopServices::WaitWithInputHeld(const std::function<bool()>& done) {
  // Often enough that the end of a short wait is not noticed, seldom enough to cost nothing.
  constexpr int kPollMs = 10;
  ScopedWaitCursor wait(this);
  if (done() || TerminationRequested()) return;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || TerminationRequested()) loop.quit();
  });
  poll.start(kPollMs);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}
