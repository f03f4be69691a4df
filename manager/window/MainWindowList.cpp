// The main window's worklist list: its columns, the rows of the last query and what is selected in
// them. A fill adds the rows in slices and handles the waiting events between them, so a long result
// never holds the user's input back; a click made meanwhile acts on the row it was made on.
#include <QCoreApplication>
#include <QStyledItemDelegate>
#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>

#include "manager/dialogs/DialogFactory.h"
#include "manager/dialogs/WorklistRecordFields.h"
#include "manager/ui/CSortListCtrl.h"
#include "manager/ui/WorklistListColumns.h"
#include "manager/window/CRerazWorklistServerDlg.h"

namespace {

// The seven "Search Results" buttons and their labels, enabled while a row is selected.
constexpr std::array<int, 7> kRecordButtons = {1122, 1141, 1142, 1177, 1179, 1123, 1121};
constexpr std::array<int, 7> kRecordLabels = {1030, 1031, 1032, 1033, 1034, 1035, 1036};

// The rows of even display position are drawn on light grey, whatever order a sort gave them.
class BandedRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.row() % 2 == 0) {
      option->backgroundBrush = QColor(0xF0, 0xF0, 0xF0);
      option->palette.setColor(QPalette::Text, Qt::black);
    }
  }
};

}  // namespace

void CRerazWorklistServerDlg::SetUpList() {
  list_ = ControlAs<CSortListCtrl>(kListId);
  if (!list_) return;
  list_->setItemDelegate(new BandedRowDelegate(list_));
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { EnableRecordButtons(); });
  // On the selection, wherever the pointer is.
  connect(list_, &QAbstractItemView::doubleClicked, this, [this] { OnListDoubleClick(); });
}

void CRerazWorklistServerDlg::SetupListColumns() {
  if (!list_) return;
  // While a fill runs, only rows the user chose in it count; without them the fill's own choice stands.
  const SelectionAfterFill selected = SelectionByKey();
  if (!filling_ || !selected.keys.empty()) afterFill_ = selected;
  list_->setShowGrid(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->SetHeadings(WorklistHeadingsText(list_->viewport()->width()));
  // The rows come back from the last result: a resize, a maximise or a language change keeps what
  // was found, and what was selected in it.
  ShowRows();
}

void CRerazWorklistServerDlg::FillRecordList() {
  if (!list_) return;
  FocusList();
  afterFill_ = SelectionAfterFill{};
  ShowRows();
}

void CRerazWorklistServerDlg::ShowRows() {
  list_->DeleteAllItems();
  if (filling_) {
    // From a command the fill's dispatch ran: the running fill starts over on QueryResults as it is
    // now, and no row is left that points into a replaced vector meanwhile.
    fillRestart_ = true;
    return;
  }
  filling_ = true;
  do {
    fillRestart_ = false;
    list_->DeleteAllItems();
    AddResultRows();
  } while (fillRestart_);
  filling_ = false;
  if (list_->SelectedRows().empty()) Select(afterFill_);
  EnableRecordButtons();
}

void CRerazWorklistServerDlg::AddResultRows() {
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(fillDispatchIntervalMs.load());
  std::vector<SortListRow> rows;
  Clock::time_point sliceStart = Clock::now();
  for (std::size_t i = 0; i < QueryResults.size(); ++i) {
    auto texts = WorklistRowTexts(QueryResults[i], i);
    rows.push_back({{std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end())},
                    static_cast<std::ptrdiff_t>(i)});
    if (Clock::now() - sliceStart < interval) continue;
    list_->AddRows(std::move(rows));
    rows.clear();
    // Paints, timers and the user's input alike (PumpMessages would hold the input back): what
    // they start sees the rows added so far.
    QCoreApplication::processEvents();
    if (fillRestart_) return;
    sliceStart = Clock::now();
  }
  list_->AddRows(std::move(rows));
}

std::ptrdiff_t CRerazWorklistServerDlg::ResultIndex(int row) const {
  const SortListRow* data = list_ ? list_->RowData(row) : nullptr;
  if (!data || data->userData < 0 || static_cast<std::size_t>(data->userData) >= QueryResults.size())
    return -1;
  return data->userData;
}

std::vector<std::size_t> CRerazWorklistServerDlg::SelectedResults() const {
  std::vector<std::size_t> indexes;
  if (!list_) return indexes;
  for (int row : list_->SelectedRows()) {
    const std::ptrdiff_t index = ResultIndex(row);
    if (index >= 0) indexes.push_back(static_cast<std::size_t>(index));
  }
  return indexes;
}

CRerazWorklistServerDlg::SelectionAfterFill CRerazWorklistServerDlg::SelectionByKey() const {
  SelectionAfterFill selection;
  selection.firstRow = false;
  for (std::size_t index : SelectedResults()) selection.keys.push_back(QueryResults[index].WORKLIST_PRKEY);
  std::sort(selection.keys.begin(), selection.keys.end());
  const std::ptrdiff_t current = list_ ? ResultIndex(list_->currentIndex().row()) : -1;
  if (current >= 0) selection.currentKey = QueryResults[static_cast<std::size_t>(current)].WORKLIST_PRKEY;
  return selection;
}

void CRerazWorklistServerDlg::Select(const SelectionAfterFill& selection) {
  if (selection.firstRow) {
    if (list_->ItemCount() > 0) list_->SelectRows({0}, 0);
    return;
  }
  std::vector<int> rows;
  int current = -1;
  for (int row = 0; row < list_->ItemCount(); ++row) {
    const std::ptrdiff_t index = ResultIndex(row);
    if (index < 0) continue;
    const std::int64_t key = QueryResults[static_cast<std::size_t>(index)].WORKLIST_PRKEY;
    if (std::binary_search(selection.keys.begin(), selection.keys.end(), key)) rows.push_back(row);
    if (key != 0 && key == selection.currentKey) current = row;
  }
  list_->SelectRows(rows, current);
}

void CRerazWorklistServerDlg::FocusList() {
  if (list_) list_->setFocus(Qt::OtherFocusReason);
}

void CRerazWorklistServerDlg::EnableRecordButtons() {
  const bool selected = list_ && list_->selectionModel()->hasSelection();
  for (int id : kRecordButtons) {
    if (QWidget* button = Control(id)) button->setEnabled(selected);
  }
  for (int id : kRecordLabels) {
    if (QWidget* label = Control(id)) {
      label->setEnabled(selected);
      label->update();
    }
  }
}

void CRerazWorklistServerDlg::OnListDoubleClick() {
  const std::vector<std::size_t> selected = SelectedResults();
  if (!selected.empty()) {
    WorklistItem record = QueryResults[selected.front()];
    Dialogs().RunRecordEditor(kViewRecordMode, record);
  }
  EnableRecordButtons();
}
