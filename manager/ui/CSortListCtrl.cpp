#include "manager/ui/CSortListCtrl.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>
#include <numeric>

#include "manager/ui/ControlText.h"
#include "manager/ui/Localisation.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsDigitsOnly(const std::string& text) { return std::all_of(text.begin(), text.end(), IsDigit); }

// NN/NN/NNNN: digits everywhere but the two '/' at the third and sixth character.
bool IsDayMonthYear(const std::string& text) {
  if (text.size() != 10) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((at == 2 || at == 5) ? text[at] != '/' : !IsDigit(text[at])) return false;
  }
  return true;
}

int CompareNumbers(const std::string& a, const std::string& b) {
  const std::string_view x = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
  const std::string_view y = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x.compare(y);
}

int CompareDates(const std::string& a, const std::string& b) {
  for (const auto& [from, count] : {std::pair<std::size_t, std::size_t>{6, 4}, {3, 2}, {0, 2}}) {
    if (const int order = a.compare(from, count, b, from, count)) return order;
  }
  return 0;
}

// The keys that move the focus from row to row.
bool IsRowKey(int key) {
  return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown ||
         key == Qt::Key_Home || key == Qt::Key_End;
}

// The number of digits in "label,123;": leading digits of the width text.
int WidthOf(std::string_view text) {
  int width = 0;
  for (char c : text) {
    if (!IsDigit(c)) break;
    if (width > 100000) break;  // no list is wider; keeps a long digit run from overflowing
    width = width * 10 + (c - '0');
  }
  return width;
}

}  // namespace

SortColumnKind SortKindOf(const std::vector<const std::string*>& cells) {
  if (std::all_of(cells.begin(), cells.end(), [](const std::string* cell) { return IsDigitsOnly(*cell); }))
    return SortColumnKind::Numbers;
  if (std::all_of(cells.begin(), cells.end(), [](const std::string* cell) { return IsDayMonthYear(*cell); }))
    return SortColumnKind::Dates;
  return SortColumnKind::Texts;
}

SortTextComparer::SortTextComparer(SortColumnKind kind) : kind_(kind) {
  collator_.setCaseSensitivity(Qt::CaseSensitive);
}

int SortTextComparer::operator()(const std::string& a, const std::string& b) const {
  switch (kind_) {
    case SortColumnKind::Numbers:
      return CompareNumbers(a, b);
    case SortColumnKind::Dates:
      return CompareDates(a, b);
    case SortColumnKind::Texts:
      break;
  }
  return collator_.compare(QString::fromStdString(a), QString::fromStdString(b));
}

// The rows and headings behind the list. A sort reorders the rows in place and moves every
// persistent index (the selection's and the current item's) to where its row went.
class SortListModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(headings.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return QString::fromStdString(
        rows[static_cast<std::size_t>(index.row())].texts[static_cast<std::size_t>(index.column())]);
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
      return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole) return headings[static_cast<std::size_t>(section)];
    if (role == Qt::TextAlignmentRole) return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
  }

  // The same number of columns only renames them, so that the rows keep their order, selection and
  // focus; another number resets the list.
  void SetHeadings(std::vector<QString> replaced) {
    if (replaced.size() == headings.size()) {
      headings = std::move(replaced);
      if (!headings.empty()) emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
      return;
    }
    beginResetModel();
    headings = std::move(replaced);
    for (SortListRow& row : rows) row.texts.resize(headings.size());
    endResetModel();
  }
  int Append(std::vector<SortListRow> added) {
    if (added.empty()) return -1;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    for (SortListRow& row : added) {
      row.texts.resize(headings.size());
      rows.push_back(std::move(row));
    }
    endInsertRows();
    return first;
  }
  // Removed, not reset: a reset would also give every column its default width.
  void Clear() {
    if (rows.empty()) return;
    beginRemoveRows({}, 0, rowCount() - 1);
    rows.clear();
    endRemoveRows();
  }
  void SetText(int row, int column, const std::string& text) {
    rows[static_cast<std::size_t>(row)].texts[static_cast<std::size_t>(column)] = text;
    emit dataChanged(index(row, column), index(row, column), {Qt::DisplayRole});
  }
  // Row `order[p]` moves to position p.
  void Reorder(const std::vector<std::size_t>& order) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> movedTo(order.size());
    for (std::size_t position = 0; position < order.size(); ++position)
      movedTo[order[position]] = static_cast<int>(position);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before)
      after.append(this->index(movedTo[static_cast<std::size_t>(index.row())], index.column()));
    changePersistentIndexList(before, after);
    std::vector<SortListRow> sorted;
    sorted.reserve(rows.size());
    for (std::size_t from : order) sorted.push_back(std::move(rows[from]));
    rows = std::move(sorted);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }

  std::vector<QString> headings;
  std::vector<SortListRow> rows;  // in the order shown
};

CSortListCtrl::CSortListCtrl(QWidget* parent) : QTableView(parent), model_(new SortListModel(this)) {
  setModel(model_);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setMinimumSectionSize(0);  // the headings text gives every width, narrow ones too
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CSortListCtrl::OnColumnClick);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!selectingByProgram_) selectionChosen_ = true;
  });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &CSortListCtrl::DropUnseenProgramSelection);
}

CSortListCtrl::~CSortListCtrl() = default;

bool CSortListCtrl::SetHeadings(std::string_view headings) {
  std::vector<QString> labels;
  std::vector<int> widths;
  for (std::size_t position = 0; position < headings.size();) {
    const std::size_t comma = headings.find(',', position);
    if (comma == std::string_view::npos) break;
    const std::string label(headings.substr(position, comma - position));
    std::size_t end = headings.find(';', comma + 1);
    if (end == std::string_view::npos) end = headings.size();
    labels.push_back(DisplayText(TranslateText(g_InterfaceLanguage, label)));
    widths.push_back(WidthOf(headings.substr(comma + 1, end - comma - 1)));
    position = end + 1;
  }
  model_->SetHeadings(std::move(labels));
  for (std::size_t column = 0; column < widths.size(); ++column)
    setColumnWidth(static_cast<int>(column), widths[column]);
  headingWidths_ = std::move(widths);
  WidenFittedColumn(0);
  return true;
}

int CSortListCtrl::ColumnCount() const { return model_->columnCount(); }

void CSortListCtrl::FitColumnToTexts(int column) {
  fittedColumn_ = column;
  WidenFittedColumn(0);
}

void CSortListCtrl::WidenFittedColumn(int firstRow) {
  if (fittedColumn_ < 0 || fittedColumn_ >= ColumnCount()) return;
  const auto column = static_cast<std::size_t>(fittedColumn_);
  const std::vector<SortListRow>& rows = model_->rows;
  // The longest text is the widest of a column of numbers, and one measure stays cheap on 50,000 rows.
  int longest = -1;
  for (std::size_t row = static_cast<std::size_t>(std::max(firstRow, 0)); row < rows.size(); ++row) {
    if (longest < 0 ||
        rows[row].texts[column].size() > rows[static_cast<std::size_t>(longest)].texts[column].size())
      longest = static_cast<int>(row);
  }
  if (longest < 0) return;
  // As the delegate draws the cell, with the grid line beside it.
  const int needed = sizeHintForIndex(model_->index(longest, fittedColumn_)).width() + (showGrid() ? 1 : 0);
  if (needed > columnWidth(fittedColumn_)) setColumnWidth(fittedColumn_, needed);
}

int CSortListCtrl::AddItem(const std::vector<std::string>& texts) {
  std::vector<SortListRow> rows(1);
  rows.front().texts = texts;
  return AddRows(std::move(rows));
}

int CSortListCtrl::AddRows(std::vector<SortListRow> rows) {
  if (ColumnCount() == 0) return -1;
  const int first = model_->Append(std::move(rows));
  if (first < 0) return first;
  SetSorted(false);  // appended rows stand after the sorted ones, in no order
  WidenFittedColumn(first);
  return first;
}

bool CSortListCtrl::SetItemText(int row, int column, const std::string& text) {
  if (!RowData(row) || column < 0 || column >= ColumnCount()) return false;
  model_->SetText(row, column, text);
  return true;
}

std::string CSortListCtrl::ItemText(int row, int column) const {
  const SortListRow* data = RowData(row);
  if (!data || column < 0 || column >= ColumnCount()) return {};
  return data->texts[static_cast<std::size_t>(column)];
}

int CSortListCtrl::ItemCount() const { return model_->rowCount(); }

void CSortListCtrl::DeleteAllItems() {
  selectingByProgram_ = true;
  model_->Clear();
  selectingByProgram_ = false;
  selectionChosen_ = false;
  SetSorted(false);
  // A new result starts from the headings' width again.
  if (fittedColumn_ >= 0 && static_cast<std::size_t>(fittedColumn_) < headingWidths_.size())
    setColumnWidth(fittedColumn_, headingWidths_[static_cast<std::size_t>(fittedColumn_)]);
}

SortListRow* CSortListCtrl::RowData(int row) {
  if (row < 0 || row >= model_->rowCount()) return nullptr;
  return &model_->rows[static_cast<std::size_t>(row)];
}

const SortListRow* CSortListCtrl::RowData(int row) const {
  return const_cast<CSortListCtrl*>(this)->RowData(row);
}

std::vector<int> CSortListCtrl::SelectedRows() const {
  std::vector<int> rows;
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

void CSortListCtrl::SelectRows(const std::vector<int>& rows, int current) {
  std::vector<int> sorted;
  for (int row : rows) {
    if (RowData(row)) sorted.push_back(row);
  }
  std::sort(sorted.begin(), sorted.end());
  // Runs of neighbouring rows as one range each, so that a long selection stays a short list.
  QItemSelection selection;
  for (std::size_t at = 0; at < sorted.size();) {
    std::size_t end = at + 1;
    while (end < sorted.size() && sorted[end] <= sorted[end - 1] + 1) ++end;
    selection.select(model_->index(sorted[at], 0), model_->index(sorted[end - 1], 0));
    at = end;
  }
  selectingByProgram_ = true;
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (RowData(current))
    selectionModel()->setCurrentIndex(model_->index(current, 0), QItemSelectionModel::NoUpdate);
  selectingByProgram_ = false;
  selectionChosen_ = false;
  DropUnseenProgramSelection();
}

void CSortListCtrl::OnColumnClick(int column) {
  if (column < 0 || column >= ColumnCount()) return;
  sortAscending_ = column != sortColumn_ ? true : !sortAscending_;
  sortColumn_ = column;
  const auto at = static_cast<std::size_t>(column);
  const std::vector<SortListRow>& rows = model_->rows;
  std::vector<const std::string*> cells;
  cells.reserve(rows.size());
  for (const SortListRow& row : rows) cells.push_back(&row.texts[at]);
  const SortTextComparer compare(SortKindOf(cells));
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int result = compare(rows[a].texts[at], rows[b].texts[at]);
    return sortAscending_ ? result < 0 : result > 0;
  });
  selectingByProgram_ = true;  // the selection moves with its rows; the user chose no row by the click
  model_->Reorder(order);
  selectingByProgram_ = false;
  SetSorted(true);
  // The sort leaves the view where it was: a selection the user never saw may now stand elsewhere.
  DropUnseenProgramSelection();
}

void CSortListCtrl::SetSorted(bool sorted) {
  QHeaderView* header = horizontalHeader();
  if (sorted)
    header->setSortIndicator(sortColumn_, sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
  header->setSortIndicatorShown(sorted);
}

QModelIndex CSortListCtrl::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  switch (action) {
    case MoveHome:
    case MoveEnd: {
      // Rows, with or without Ctrl: a report list has no first or last column to go to.
      if (ItemCount() == 0) return {};
      const int row = action == MoveHome ? 0 : ItemCount() - 1;
      return model_->index(row, std::max(currentIndex().column(), 0));
    }
    case MoveLeft:
    case MoveRight:
      return currentIndex();  // they scroll (keyPressEvent)
    default:
      return QTableView::moveCursor(action, modifiers);
  }
}

QItemSelectionModel::SelectionFlags CSortListCtrl::selectionCommand(const QModelIndex& index,
                                                                    const QEvent* event) const {
  if (event && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    // Shift selects from the anchor to the focus: alone in place of what was selected, with Ctrl
    // beside it (the base would move only the focus when Ctrl is held too).
    if (IsRowKey(key->key()) && (key->modifiers() & Qt::ShiftModifier)) {
      if (key->modifiers() & Qt::ControlModifier)
        return QItemSelectionModel::SelectCurrent | QItemSelectionModel::Rows;
      return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current | QItemSelectionModel::Rows;
    }
  }
  return QTableView::selectionCommand(index, event);
}

void CSortListCtrl::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
    const bool towardsStart = (event->key() == Qt::Key_Left) != isRightToLeft();
    horizontalScrollBar()->triggerAction(towardsStart ? QAbstractSlider::SliderSingleStepSub
                                                      : QAbstractSlider::SliderSingleStepAdd);
    event->accept();
    return;
  }
  const QModelIndex before = currentIndex();
  QTableView::keyPressEvent(event);
  // The base leaves the selection alone when the focus stays (End on the last row); without Shift
  // or Ctrl the focused row is still made the one selected, and the anchor of a later Shift.
  if (IsRowKey(event->key()) && !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) &&
      before.isValid() && currentIndex() == before)
    setCurrentIndex(before);
}

void CSortListCtrl::scrollTo(const QModelIndex& index, ScrollHint hint) {
  const int columnsAt = horizontalScrollBar()->value();
  QTableView::scrollTo(index, hint);
  horizontalScrollBar()->setValue(columnsAt);
}

bool CSortListCtrl::viewportEvent(QEvent* event) {
  const bool handled = QTableView::viewportEvent(event);
  if (event->type() == QEvent::Resize) DropUnseenProgramSelection();
  return handled;
}

bool CSortListCtrl::RowInView(int row) const {
  const int top = rowViewportPosition(row);
  return top >= 0 ? top < viewport()->height() : top + rowHeight(row) > 0;
}

void CSortListCtrl::DropUnseenProgramSelection() {
  // Out of view means nothing while the list is not on screen.
  if (selectionChosen_ || !isVisible()) return;
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    if (RowInView(range.top()) && RowInView(range.bottom())) continue;
    selectingByProgram_ = true;
    selectionModel()->clearSelection();
    selectingByProgram_ = false;
    return;
  }
}
