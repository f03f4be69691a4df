/*
 * Reports a drop, a choice or typing by one signal, Command, and the closing of the list by
 * ClosedUp. Qt's own signals cover only what the user does in the box, so dropEvent emits Command
 * itself.
 */
#include "manager/ui/CDropFilesCombo.h"

#include <QAbstractItemView>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHideEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include "manager/ui/MCDialogEx.h"

namespace {

// The first local file among the dropped items; empty when there is none.
QString FirstLocalFile(const QMimeData* data) {
  if (!data) return {};
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) return url.toLocalFile();
  }
  return {};
}

}  // namespace

CDropFilesCombo::CDropFilesCombo(QWidget* parent) : QComboBox(parent) {
  setAcceptDrops(true);
  connect(this, &QComboBox::activated, this, &CDropFilesCombo::OnSelectionOrEditChange);
  connect(this, &QComboBox::editTextChanged, this, [this] {
    // Text set by the program clears the modified flag, so only typing gets through and a drop is
    // not reported twice.
    if (lineEdit() && lineEdit()->isModified()) OnSelectionOrEditChange();
  });
}

void CDropFilesCombo::dragEnterEvent(QDragEnterEvent* event) {
  if (!FirstLocalFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CDropFilesCombo::dragMoveEvent(QDragMoveEvent* event) {
  if (!FirstLocalFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CDropFilesCombo::dropEvent(QDropEvent* event) {
  const QString path = FirstLocalFile(event->mimeData());
  if (path.isEmpty()) return;
  event->acceptProposedAction();
  if (isEditable()) {
    setEditText(path);
  } else {
    int index = findText(path);
    if (index < 0) {
      addItem(path);
      // Looked up again, since a sorted box need not put the new item last.
      index = findText(path);
    }
    setCurrentIndex(index);
  }
  emit Command(kChangedCommand);
}

void CDropFilesCombo::hidePopup() {
  // Must be read before the base class closes the list; hidePopup also runs when no list is open.
  const bool closingUp = view()->isVisible() && !hiding_;
  QComboBox::hidePopup();
  // The list makes the clicked item current only after this returns.
  if (closingUp)
    QMetaObject::invokeMethod(
        this, [this] { emit ClosedUp(); }, Qt::QueuedConnection);
}

void CDropFilesCombo::hideEvent(QHideEvent* event) {
  // The base class closes an open list while hiding the box; the flag stops hidePopup from
  // reporting that as the user's doing.
  hiding_ = true;
  QComboBox::hideEvent(event);
  hiding_ = false;
}

void CDropFilesCombo::OnSelectionOrEditChange() {
  PumpMessages();
  emit Command(kChangedCommand);
}
