/*
 * Builds a dialog's widgets from its template in one pass: each control is created by its class
 * name or its kind, named by its id, placed, given the behaviour its styles ask for, and placed
 * again. Two further passes over the finished list tie radio buttons into groups and labels to
 * their followers; both match widgets to template controls by index, so the list must hold one
 * widget per control in template order. The dialog owns the widgets through Qt's parent links, and
 * they are found again later by object name.
 */
#include "manager/ui/DialogBuilder.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableWidget>
#include <cstdio>
#include <functional>
#include <map>

#include "manager/ui/CButtonColor.h"
#include "manager/ui/CDropFilesCombo.h"
#include "manager/ui/CEditDisabled.h"
#include "manager/ui/CExplorer.h"
#include "manager/ui/CListColor.h"
#include "manager/ui/CSortListCtrl.h"
#include "manager/ui/ControlText.h"
#include "manager/ui/LinkButton.h"
#include "manager/ui/MCButtonColor.h"
#include "manager/ui/MCStatic.h"

namespace {

using ControlFactory = std::function<QWidget*(QWidget* parent)>;

template <class T>
ControlFactory Make() {
  return [](QWidget* parent) { return new T(parent); };
}

// The program's own control classes a template may name.
const std::map<std::string, ControlFactory, std::less<>>& ControlClasses() {
  // A class that a template names must be entered here, or MakeControl falls back to the plain
  // widget of the control's kind. The table is built on the first call and shared afterwards.
  static const std::map<std::string, ControlFactory, std::less<>> classes = {
      {"CButtonColor", Make<CButtonColor>()},
      {"MCButtonColor", Make<MCButtonColor>()},
      {"MCStatic", Make<MCStatic>()},
      {"CEditDisabled", Make<CEditDisabled>()},
      {"CDropFilesCombo", Make<CDropFilesCombo>()},
      {"CSortListCtrl", Make<CSortListCtrl>()},
      {"CListColor", Make<CListColor>()},
      {"CExplorer", Make<CExplorer>()},
      {"LinkButton", Make<LinkButton>()},
  };
  return classes;
}

QWidget* MakePlain(const ControlTemplate& control, QWidget* parent) {
  switch (control.kind) {
    case ControlKind::Label:
    case ControlKind::Icon:
      return new QLabel(parent);
    case ControlKind::Frame:
      return new QFrame(parent);
    case ControlKind::GroupBox:
      return new QGroupBox(parent);
    case ControlKind::PushButton:
      return new QPushButton(parent);
    case ControlKind::CheckBox:
      return new QCheckBox(parent);
    case ControlKind::RadioButton:
      return new QRadioButton(parent);
    case ControlKind::Edit:
      if (control.HasStyle("multiline")) return new QPlainTextEdit(parent);
      return new QLineEdit(parent);
    case ControlKind::ComboBox:
      return new QComboBox(parent);
    case ControlKind::ListView:
      return new QTableWidget(parent);
    case ControlKind::ListBox:
      return new QListWidget(parent);
    case ControlKind::DatePicker:
      return new QDateEdit(parent);
    case ControlKind::Link:
      return new LinkButton(parent);
    case ControlKind::Browser:
      return new CExplorer(parent);
  }
  return new QWidget(parent);
}

// The class name wins over the kind for creation, but SetUp still goes by the kind. An unknown
// name is reported and costs the control its special behaviour, not its place in the dialog.
QWidget* MakeControl(const ControlTemplate& control, QWidget* parent) {
  if (control.controlClass.empty()) return MakePlain(control, parent);
  const auto found = ControlClasses().find(control.controlClass);
  if (found != ControlClasses().end()) return found->second(parent);
  std::fprintf(stderr, "Dialog template: unknown control class \"%s\" for control %d\n",
               control.controlClass.c_str(), control.id);
  return MakePlain(control, parent);
}

// A multi-line edit without "wantreturn" leaves Enter to the dialog, which presses its default
// button, and breaks the line at Ctrl+Enter; Tab moves on in every edit.
class ReturnToDialog : public QObject {
 public:
  using QObject::QObject;
  // Returning true swallows the key so that the edit does not see it; false lets it through.
  // Shift+Enter also goes to the default button, since only Ctrl is tested.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* press = static_cast<QKeyEvent*>(event);
    if (press->key() != Qt::Key_Return && press->key() != Qt::Key_Enter) return false;
    auto* edit = qobject_cast<QPlainTextEdit*>(watched);
    if (!edit) return false;
    if (press->modifiers() & Qt::ControlModifier) {
      if (!edit->isReadOnly()) edit->insertPlainText("\n");
      return true;
    }
    for (QPushButton* button : edit->window()->findChildren<QPushButton*>()) {
      if (button->isDefault() && button->isVisible()) {
        // A disabled default button is not clicked, and the search ends there: Enter then does
        // nothing, and no line break is added either.
        if (button->isEnabled()) button->click();
        break;
      }
    }
    return true;
  }
};

void SetUpLabel(QLabel* label, const ControlTemplate& control) {
  if (control.kind == ControlKind::Icon) {
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) icon = label->style()->standardIcon(QStyle::SP_ComputerIcon);
    // Uses the label's current size, so the geometry must be set before this runs;
    // BuildDialogControls does that.
    label->setPixmap(icon.pixmap(label->size()));
    return;
  }
  Qt::Alignment alignment = Qt::AlignLeft;
  if (control.HasStyle("center")) alignment = Qt::AlignHCenter;
  if (control.HasStyle("right")) alignment = Qt::AlignRight;
  label->setAlignment(alignment | Qt::AlignTop);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
}

void SetUpEdit(QWidget* widget, const ControlTemplate& control, ReturnToDialog* returnToDialog) {
  // A template's edit text is its first content: data, shown as it stands and never translated.
  const QString content = QString::fromStdString(control.text);
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    line->setText(content);
    line->setReadOnly(control.HasStyle("readonly"));
    if (control.HasStyle("password")) line->setEchoMode(QLineEdit::Password);
    // Restrains what the user enters, not text set by the program; the pattern also accepts an
    // empty field.
    if (control.HasStyle("number"))
      line->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), line));
    if (control.HasStyle("center")) line->setAlignment(Qt::AlignHCenter);
    if (control.HasStyle("right")) line->setAlignment(Qt::AlignRight);
    return;
  }
  auto* text = qobject_cast<QPlainTextEdit*>(widget);
  if (!text) return;
  text->setPlainText(content);
  if (control.HasStyle("readonly")) text->setReadOnly(true);
  const bool noWrap = control.HasStyle("autohscroll") || control.HasStyle("hscroll");
  text->setLineWrapMode(noWrap ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
  text->setVerticalScrollBarPolicy(control.HasStyle("vscroll") ? Qt::ScrollBarAsNeeded
                                                               : Qt::ScrollBarAlwaysOff);
  text->setHorizontalScrollBarPolicy(control.HasStyle("hscroll") ? Qt::ScrollBarAsNeeded
                                                                 : Qt::ScrollBarAlwaysOff);
  text->setTabChangesFocus(true);
  if (!control.HasStyle("wantreturn")) text->installEventFilter(returnToDialog);
}

// Lowers `geometry` for the caller to apply: a template height of 120 pixels with a size hint of
// 24 becomes 24, while a height of 18 stays 18. The hint depends on the font, so the dialog's font
// must already be set.
void SetUpCombo(QComboBox* combo, const ControlTemplate& control, QRect& geometry) {
  combo->setEditable(!control.HasStyle("list"));
  for (const std::string& item : control.items) combo->addItem(QString::fromStdString(item));
  if (control.HasStyle("sorted")) {
    // Every item, also those added later, takes its place in order.
    QAbstractItemModel* model = combo->model();
    model->sort(0);
    // Sorting moves rows without inserting any, so the handler does not set itself off again. An
    // index remembered from before an insertion may name another item afterwards.
    QObject::connect(model, &QAbstractItemModel::rowsInserted, combo, [model] { model->sort(0); });
  }
  // Adding the first item makes it current, which would show as entered text in an editable box;
  // -1 clears that. A pick-only box keeps its selection.
  if (combo->isEditable()) combo->setCurrentIndex(-1);
  // The template's height includes the dropped-down list; the box itself is one line high.
  geometry.setHeight(std::min(geometry.height(), combo->sizeHint().height()));
}

void SetUpList(QTableView* list) {
  list->verticalHeader()->hide();
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setShowGrid(false);
  list->setWordWrap(false);
  list->horizontalHeader()->setHighlightSections(false);
}

// Each cast guards against a template whose class does not fit its kind: the widget then keeps its
// own defaults. `geometry` comes in as the template's rectangle in pixels, and only the combo box
// branch changes it.
void SetUp(QWidget* widget, const ControlTemplate& control, QRect& geometry, ReturnToDialog* returnToDialog) {
  switch (control.kind) {
    case ControlKind::Label:
    case ControlKind::Icon:
      if (auto* label = qobject_cast<QLabel*>(widget)) SetUpLabel(label, control);
      break;
    case ControlKind::Frame:
      if (auto* frame = qobject_cast<QFrame*>(widget)) frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
      break;
    case ControlKind::PushButton:
    case ControlKind::Link:
      if (auto* button = qobject_cast<QPushButton*>(widget)) {
        // Qt makes push buttons in a QDialog auto-default, which would let the focused one take
        // Enter; with that off, the template's mark alone decides.
        button->setAutoDefault(false);
        button->setDefault(control.HasStyle("default"));
      }
      break;
    case ControlKind::Edit:
      SetUpEdit(widget, control, returnToDialog);
      break;
    case ControlKind::ComboBox:
      if (auto* combo = qobject_cast<QComboBox*>(widget)) SetUpCombo(combo, control, geometry);
      break;
    case ControlKind::ListView:
      if (auto* list = qobject_cast<QTableView*>(widget)) SetUpList(list);
      break;
    case ControlKind::DatePicker:
      if (auto* date = qobject_cast<QDateEdit*>(widget)) {
        date->setCalendarPopup(true);
        date->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
        date->setDate(QDate::currentDate());
      }
      break;
    case ControlKind::ListBox:
      if (auto* list = qobject_cast<QListWidget*>(widget))
        list->setSelectionMode(QAbstractItemView::SingleSelection);
      break;
    case ControlKind::GroupBox:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
    case ControlKind::Browser:
      break;
  }
}

// Radio buttons in a row form one group, as their dialogs were designed; "group" starts another.
void GroupRadioButtons(QWidget* dialog, const DialogTemplate& dialogTemplate,
                       const std::vector<QWidget*>& widgets) {
  // Goes back to null at each widget that is not a radio button: radio, radio, edit, radio gives
  // two groups, of two and of one. Without groups Qt would treat the radio buttons of one parent
  // as a single exclusive set.
  QButtonGroup* group = nullptr;
  for (std::size_t at = 0; at < widgets.size(); ++at) {
    auto* radio = qobject_cast<QRadioButton*>(widgets[at]);
    if (!radio) {
      group = nullptr;
      continue;
    }
    if (!group || dialogTemplate.controls[at].HasStyle("group")) group = new QButtonGroup(dialog);
    group->addButton(radio);
  }
}

// A label with a mnemonic hands the focus to the control after it.
void SetBuddies(const DialogTemplate& dialogTemplate, const std::vector<QWidget*>& widgets) {
  // Comparing `at + 1` leaves out the last widget, which has no follower, and holds for an empty
  // list, where size() - 1 would wrap round.
  for (std::size_t at = 0; at + 1 < widgets.size(); ++at) {
    auto* label = qobject_cast<QLabel*>(widgets[at]);
    if (label && dialogTemplate.controls[at].text.find('&') != std::string::npos)
      label->setBuddy(widgets[at + 1]);
  }
}

}  // namespace

std::vector<QWidget*> BuildDialogControls(QWidget* dialog, const DialogTemplate& dialogTemplate,
                                          DialogBaseUnits units) {
  // Comes before the loop because children inherit the font and the combo boxes' size hints are
  // measured with it.
  dialog->setFont(DialogFont());
  auto* returnToDialog = new ReturnToDialog(dialog);
  std::vector<QWidget*> widgets;
  for (const ControlTemplate& control : dialogTemplate.controls) {
    QWidget* widget = MakeControl(control, dialog);
    // FindControl looks controls up by this name; the unnamed ones share "-1", so that name does
    // not single one out.
    widget->setObjectName(QString::number(control.id));
    QRect geometry = DialogUnitsToPixels(control.rect, units);
    // Placed once before SetUp, which reads the label's size for an icon, and once after it,
    // because a combo box's height may be reduced there.
    widget->setGeometry(geometry);
    SetUp(widget, control, geometry, returnToDialog);
    widget->setGeometry(geometry);
    if (!control.text.empty()) SetControlText(widget, control.text);
    widgets.push_back(widget);
  }
  GroupRadioButtons(dialog, dialogTemplate, widgets);
  SetBuddies(dialogTemplate, widgets);
  const QRect size = DialogUnitsToPixels({0, 0, dialogTemplate.width, dialogTemplate.height}, units);
  if (dialogTemplate.HasFlag("resizable")) {
    dialog->resize(size.size());
  } else {
    dialog->setFixedSize(size.size());
  }
  Qt::WindowFlags flags =
      Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (dialogTemplate.HasFlag("minimizebox")) flags |= Qt::WindowMinimizeButtonHint;
  if (dialogTemplate.HasFlag("maximizebox")) flags |= Qt::WindowMaximizeButtonHint;
  // Replaces the whole set of flags, so Qt::Dialog must be among them for the dialog to stay a
  // window. Qt hides a widget when its window flags are set, so the dialog has to be shown after
  // this.
  dialog->setWindowFlags(flags);
  return widgets;
}

QWidget* FindControl(const QWidget* dialog, int id) {
  // Searches direct children only, so an inner widget of a composite control that carries the same
  // name is not found.
  return dialog->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}
