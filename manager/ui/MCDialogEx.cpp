/*
 * Runs a dialog described by a template. The constructors only store the template; Create builds
 * the controls once and calls OnInitDialog, which fills them with data, adds the header strip and
 * translates the texts. DoDataExchange serves both directions, filling the controls at the start
 * and reading them back on OK. Captured pairs of original and shown text let the dialog be
 * translated again after a change of language.
 */
#include "manager/ui/MCDialogEx.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <utility>

#include "manager/app/MessageSink.h"
#include "manager/ui/ControlText.h"
#include "manager/ui/DataExchange.h"
#include "manager/ui/DialogBuilder.h"
#include "manager/ui/DialogUnits.h"
#include "manager/ui/Localisation.h"
#include "manager/ui/MCButtonColor.h"
#include "net/requester/MCServiceCU.h"

namespace {

std::optional<DialogTemplate> BuiltInTemplate(int templateId) {
  std::optional<DialogTemplate> found = FindDialogTemplate(templateId);
  if (!found) std::fprintf(stderr, "No dialog template %d\n", templateId);
  return found;
}

// Nested widgets, such as the inner parts of a combo box, move with their parent and would be
// shifted twice if listed.
QList<QWidget*> ChildWidgets(QWidget* window) {
  return window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
}

}  // namespace

MCDialogEx::MCDialogEx(int templateId, QWidget* parent, bool showHeader)
    : QDialog(parent), template_(BuiltInTemplate(templateId)), showHeader_(showHeader) {}

MCDialogEx::MCDialogEx(DialogTemplate dialogTemplate, QWidget* parent, bool showHeader)
    : QDialog(parent), template_(std::move(dialogTemplate)), showHeader_(showHeader) {}

MCDialogEx::~MCDialogEx() = default;

void MCDialogEx::Create() {
  if (created_) return;
  // Set first, so that DoModal after an explicit Create does not build the controls again.
  created_ = true;
  if (template_) {
    SetWindowTitleText(this, template_->caption);
    BuildDialogControls(this, *template_, CurrentBaseUnits());
  }
  if (auto* ok = ControlAs<QPushButton>(IDOK)) connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  if (auto* cancel = ControlAs<QPushButton>(IDCANCEL))
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
  // After false the focus stays as it is; after true the first enabled child that Tab can reach
  // gets it.
  if (!OnInitDialog()) return;
  for (QWidget* child : ChildWidgets(this)) {
    if (child->isEnabled() && (child->focusPolicy() & Qt::TabFocus)) {
      child->setFocus(Qt::TabFocusReason);
      break;
    }
  }
}

int MCDialogEx::DoModal() {
  Create();
  return exec();
}

void MCDialogEx::EndDialog(int result) { done(result); }

void MCDialogEx::AfterFirstPaint(std::function<void()> then) { afterFirstPaint_ = std::move(then); }

bool MCDialogEx::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  // The zero timer runs the callback from the event loop, outside the paint event, and the
  // exchange empties the member so that it runs once. A dialog destroyed before that takes the
  // pending call with it.
  if (event->type() == QEvent::Paint && afterFirstPaint_)
    QTimer::singleShot(0, this, std::exchange(afterFirstPaint_, nullptr));
  return handled;
}

void MCDialogEx::OnOK() {
  if (UpdateData(true)) EndDialog(IDOK);
}

void MCDialogEx::OnCancel() { EndDialog(IDCANCEL); }

// QDialog calls this for Escape and the window's close button, so both take the path of the Cancel
// button.
void MCDialogEx::reject() { OnCancel(); }

bool MCDialogEx::OnInitDialog() {
  UpdateData(false);
  headerHeight_ = GetHeaderTextHeight() + 8;
  if (showHeader_) {
    // Read before the program name replaces the window title, which is still the source while
    // there is no strip.
    const std::string title = GetHeaderText();
    SetWindowTitleText(this, g_ProgramName.Get());
    // The strip starts 9 pixels down: with a text height of 15 it is 23 high and covers rows 9 to
    // 31, and the children move down by 32.
    const int shift = headerHeight_ + 9;
    if (minimumSize() == maximumSize()) {
      setFixedSize(width(), height() + shift);
    } else {
      resize(width(), height() + shift);
    }
    // Done before the strip exists, or it would be moved as well.
    MoveChildrenBelowHeader();
    headerStrip_ = new MCButtonColor(this);
    headerStrip_->setObjectName(QString::number(kHeaderStripId));
    headerStrip_->setGeometry(11, 9, width() - 22, headerHeight_);
    headerStrip_->setEnabled(false);
    headerStrip_->SetCaption(TranslateText(g_InterfaceLanguage, title));
    headerStrip_->show();
  }
  // Capture comes first, as translation only touches texts it finds among the captured ones.
  CaptureTexts(this);
  TranslateTexts(this);
  return true;
}

void MCDialogEx::DoDataExchange(DataExchange&) {}

bool MCDialogEx::UpdateData(bool saveAndValidate) {
  DataExchange exchange(*this, saveAndValidate);
  DoDataExchange(exchange);
  return !exchange.Failed();
}

int MCDialogEx::GetHeaderTextHeight() const {
  QFont font = DialogFont();
  font.setPointSize(9);
  font.setBold(true);
  return QFontMetrics(font).size(Qt::TextSingleLine, "Test").height();
}

void MCDialogEx::MoveChildrenBelowHeader() {
  const int shift = headerHeight_ + 9;
  for (QWidget* child : ChildWidgets(this)) child->move(child->x(), child->y() + shift);
}

void MCDialogEx::CaptureTexts(QWidget* window) {
  if (!window) return;
  capturedTexts_.clear();
  const auto capture = [this](const std::string& text) {
    // Repeated texts get a pair each: once the first "Close" is translated, its pair no longer
    // matches the second "Close", which needs its own.
    if (!text.empty()) capturedTexts_.push_back({text, text});
  };
  capture(WindowTitleText(window));
  for (QWidget* child : ChildWidgets(window)) {
    capture(ControlText(child));
    if (auto* combo = qobject_cast<QComboBox*>(child)) {
      for (int item = 0; item < combo->count(); ++item) capture(combo->itemText(item).toStdString());
    }
  }
}

// Finds a text by what is shown but translates from its original, so a German text can go straight
// to French. A text that matches no pair, such as a new one set since the capture, is left alone.
const TextPair* MCDialogEx::Retranslate(const std::string& text) {
  if (text.empty()) return nullptr;
  for (TextPair& pair : capturedTexts_) {
    if (pair.second == text) {
      pair.second = TranslateText(g_InterfaceLanguage, pair.first);
      return &pair;
    }
  }
  return nullptr;
}

void MCDialogEx::TranslateTexts(QWidget* window) {
  if (!window) return;
  if (const TextPair* pair = Retranslate(WindowTitleText(window))) SetWindowTitleText(window, pair->second);
  for (QWidget* child : ChildWidgets(window)) {
    if (auto* combo = qobject_cast<QComboBox*>(child)) {
      const int selected = combo->currentIndex();
      for (int item = 0; item < combo->count(); ++item) {
        if (const TextPair* pair = Retranslate(combo->itemText(item).toStdString()))
          combo->setItemText(item, QString::fromStdString(pair->second));
      }
      combo->setCurrentIndex(selected);
    } else if (const TextPair* pair = Retranslate(ControlText(child))) {
      SetControlText(child, pair->second);
    }
  }
}

void MCDialogEx::SetHeaderText(const std::string& text) {
  if (!headerStrip_) {
    SetWindowTitleText(this, text);
    return;
  }
  if (headerStrip_->Caption() == text) return;
  headerStrip_->SetCaption(text);
  // Lets the new caption be painted while the caller is still busy, without taking user input.
  PumpMessages();
}

std::string MCDialogEx::GetHeaderText() const {
  if (headerStrip_) return headerStrip_->Caption();
  return WindowTitleText(this);
}

QWidget* MCDialogEx::Control(int id) const { return FindControl(this, id); }

void PumpMessages() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// Shares out the width, less 30 pixels, by weight: a contents width of 430 and weights 1 and 3
// give 100 and 300. The width is read once, so the list must have its size before the call.
void SetListViewColumns(QTableWidget* list, const std::vector<ListColumnSpec>& columns) {
  if (!list) return;
  list->setColumnCount(0);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setShowGrid(true);
  list->horizontalHeader()->setSectionsClickable(false);
  list->horizontalHeader()->setMinimumSectionSize(0);
  if (columns.empty()) return;
  int sum = 0;
  for (const ListColumnSpec& column : columns) sum += column.weight;
  if (sum <= 0) sum = 1;
  const double unit = static_cast<double>(list->contentsRect().width() - 30) / sum;
  list->setColumnCount(static_cast<int>(columns.size()));
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const ListColumnSpec& column = columns[static_cast<std::size_t>(i)];
    auto* heading = new QTableWidgetItem(DisplayText(column.heading));
    heading->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->setHorizontalHeaderItem(i, heading);
    list->setColumnWidth(i, static_cast<int>(column.weight * unit));
  }
}
