/*
 * Shows one record as a table of labels and values and lets the editable modes change it.
 * OnInitDialog arranges the buttons by mode and by whether there is a message, then builds the
 * list. Edits go into m_record first and the table is redrawn from it, so the record is what
 * counts and the cells are only a picture of it. OnOK checks that same record before it lets the
 * dialog end.
 */
#include "manager/dialogs/CDlgWorklistItem.h"

#include <QColor>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableWidgetItem>

#include "dicom/UidGenerator.h"
#include "manager/dialogs/CDlgHL7Viewer.h"
#include "manager/dialogs/CDlgWLEditValue.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/CListColor.h"
#include "manager/ui/Colorref.h"
#include "manager/ui/ControlText.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/Localisation.h"
#include "net/requester/MCServiceCU.h"

namespace {

// Must be the index of STUDY_INSTANCE_UID in kWorklistFieldRows. OnCreateStudyUID writes its cell
// by this number, so if the rows are reordered without changing it, the new UID appears beside
// another field's label.
constexpr std::size_t kStudyInstanceUidRow = 9;
constexpr int kLabelColumn = 0;
constexpr int kValueColumn = 1;

// Alternate rows on light greys, the labels a shade darker than their values.
QColor CellBackground(int row, int column) {
  // Row 0 gets F0F0F0 for the label and F8F8F8 for the value, row 1 gets F8F8F8 and FFFFFF. The
  // three bytes of each grey are equal, so the byte order of a colour reference makes no
  // difference here.
  const bool even = row % 2 == 0;
  if (column == kLabelColumn) return ColorFromColorref(even ? 0xF0F0F0 : 0xF8F8F8);
  return ColorFromColorref(even ? 0xF8F8F8 : 0xFFFFFF);
}

// The cell is created without an owner; the table takes it over in setItem. Black is set
// explicitly because the light backgrounds are fixed too, and a palette with light text would be
// hard to read on them.
QTableWidgetItem* Cell(const std::string& text, int row, int column) {
  auto* cell = new QTableWidgetItem(QString::fromStdString(text));
  cell->setBackground(CellBackground(row, column));
  cell->setForeground(QColor(Qt::black));
  return cell;
}

// Moves the button so that its right edge lies at `right` (exclusive), keeping its size and row.
void MoveRightEdgeTo(QWidget* button, int right) { button->move(right - button->width(), button->y()); }

}  // namespace

CDlgWorklistItem::CDlgWorklistItem(int mode, WorklistItem record)
    : MCDialogEx(kTemplateId, nullptr, false), m_record(std::move(record)), m_mode(mode) {}

bool CDlgWorklistItem::OnInitDialog() {
  MCDialogEx::OnInitDialog();
  m_fieldList = ControlAs<CListColor>(kFieldListId);
  m_requiredNote = ControlAs<QLabel>(kRequiredNoteId);
  m_createStudyUid = ControlAs<QPushButton>(kCreateStudyUidId);
  m_viewMessage = ControlAs<QPushButton>(kViewMessageId);
  m_ok = ControlAs<QPushButton>(IDOK);
  m_titleBar = ControlAs<CButtonColor>(kTitleBarId);
  auto* cancel = ControlAs<QPushButton>(IDCANCEL);
  if (!m_fieldList || !m_requiredNote || !m_createStudyUid || !m_viewMessage || !m_ok || !m_titleBar ||
      !cancel)
    return true;
  connect(m_fieldList, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { OnFieldDoubleClick(index.row()); });
  connect(m_createStudyUid, &QPushButton::clicked, this, [this] { OnCreateStudyUID(); });
  connect(m_viewMessage, &QPushButton::clicked, this, [this] { OnViewHL7Message(); });

  // Only the editing mode keeps "Create Study UI"; elsewhere the message button takes its place.
  if (m_mode != kEditRecordMode) {
    // The message button has to move first, since OK is then placed against its new position. With
    // "Create Study UI" at x 200, the message button lands on 200 and OK ends at 196, which leaves
    // a gap of 4 pixels.
    m_viewMessage->setGeometry(m_createStudyUid->geometry());
    MoveRightEdgeTo(m_ok, m_viewMessage->x() - 4);
    m_createStudyUid->hide();
  }
  if (m_record.MESSAGE.empty()) {
    // Without a message, OK takes the right end of the place the message button would have had.
    // This measures from wherever the block above left that button, so it has to come after it: at
    // x 200 and 100 wide, OK now ends at 300.
    MoveRightEdgeTo(m_ok, m_viewMessage->x() + m_viewMessage->width());
    m_viewMessage->hide();
  }

  const std::string caption = TranslateText(g_InterfaceLanguage, WorklistEditorCaption(m_mode));
  SetHeaderText(caption);
  m_titleBar->SetCaption(caption);

  if (m_mode == kCreateRecordMode) m_createStudyUid->hide();
  if (m_mode != kCreateRecordMode && m_mode != kEditRecordMode) {
    m_requiredNote->hide();
    m_createStudyUid->hide();
  }
  if (m_mode == kViewRecordMode) {
    // The button that remains is still the cancel button and merely reads "OK", so pressing it
    // does not go through OnOK or report an edited record.
    m_ok->hide();
    SetControlText(cancel, TranslateText(g_InterfaceLanguage, "OK"));
  }

  // The columns are defined before the rows are filled, because FillFieldList places its cells by
  // column number.
  SetupFieldList();
  FillFieldList();
  return true;
}

void CDlgWorklistItem::SetupFieldList() {
  if (!m_fieldList) return;
  // Rows as tight as a report list's, so that most of the 30 fields show without scrolling.
  m_fieldList->verticalHeader()->setDefaultSectionSize(m_fieldList->fontMetrics().height() + 4);
  SetListViewColumns(m_fieldList, {{TranslateText(g_InterfaceLanguage, "Field"), 280},
                                   {TranslateText(g_InterfaceLanguage, "Value"), 400}});
}

void CDlgWorklistItem::FillFieldList() {
  if (!m_fieldList) return;
  // Going down to no rows first deletes the old cells, and the selection with them. The new rows
  // start empty and the loop gives each its label and value.
  m_fieldList->setRowCount(0);
  m_fieldList->setRowCount(static_cast<int>(kWorklistFieldRowCount));
  for (std::size_t row = 0; row < kWorklistFieldRowCount; ++row) {
    const int at = static_cast<int>(row);
    m_fieldList->setItem(at, kLabelColumn, Cell(WorklistFieldLabel(row, m_mode), at, kLabelColumn));
    m_fieldList->setItem(at, kValueColumn, Cell(WorklistFieldDisplayValue(m_record, row), at, kValueColumn));
  }
}

void CDlgWorklistItem::OnFieldDoubleClick(int row) {
  if (!IsWorklistEditorEditable(m_mode) || !m_fieldList) return;
  if (row < 0 || row >= static_cast<int>(kWorklistFieldRowCount)) return;
  m_fieldList->selectRow(row);  // the operator sees which field the editor is for
  const WorklistFieldRow& field = kWorklistFieldRows[static_cast<std::size_t>(row)];
  CDlgWLEditValue editor;
  editor.m_label = field.label;
  // The editor receives the stored text of the member, not the display form the list shows. It
  // works on its own value, so leaving it with anything but IDOK keeps the record as it was.
  editor.m_value = m_record.*field.field;
  editor.m_allowEmpty = field.mayBeEmpty ? 1 : 0;
  editor.m_display = field.display;
  if (editor.DoModal() != IDOK) return;
  SetWorklistFieldValue(m_record, static_cast<std::size_t>(row), editor.m_value);
  // The list is rebuilt from the record instead of taking the editor's text, because a cell shows
  // WorklistFieldDisplayValue, which may differ from what was typed.
  FillFieldList();
}

void CDlgWorklistItem::OnOK() {
  // A message here means that a required field is missing. The dialog then stays open with the
  // edits made so far still in m_record.
  if (const auto message = MissingRequiredFieldMessage(m_record, m_mode)) {
    Desktop().ShowMessage(TranslateText(g_InterfaceLanguage, *message), g_ProgramName.Get(),
                          MessageIcon::Error, MessageButtons::Ok);
    return;
  }
  EndDialog(IDOK);
}

void CDlgWorklistItem::OnCreateStudyUID() {
  if (!m_fieldList) return;
  m_fieldList->setFocus(Qt::OtherFocusReason);
  // Replaces any UID the record already had. Only the one cell is updated afterwards, which leaves
  // the selection and the scroll position alone, as a full refill would not.
  m_record.STUDY_INSTANCE_UID = GenerateUID(g_UidRoots[2]);
  if (QTableWidgetItem* cell = m_fieldList->item(static_cast<int>(kStudyInstanceUidRow), kValueColumn))
    cell->setText(QString::fromStdString(m_record.STUDY_INSTANCE_UID));
}

void CDlgWorklistItem::OnViewHL7Message() {
  CDlgHL7Viewer viewer;
  viewer.m_message = m_record.MESSAGE;
  viewer.DoModal();
}
