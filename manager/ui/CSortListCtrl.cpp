#include "manager/ui/CSortListCtrl.h"

#include <QHeaderView>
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

CSortListCtrl::CSortListCtrl(QWidget* parent) : QTableWidget(parent) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setMinimumSectionSize(0);  // the headings text gives every width, narrow ones too
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CSortListCtrl::OnColumnClick);
}

bool CSortListCtrl::SetHeadings(std::string_view headings) {
  setColumnCount(0);
  columnCount_ = 0;
  for (std::size_t position = 0; position < headings.size();) {
    const std::size_t comma = headings.find(',', position);
    if (comma == std::string_view::npos) break;
    const std::string label(headings.substr(position, comma - position));
    std::size_t end = headings.find(';', comma + 1);
    if (end == std::string_view::npos) end = headings.size();
    const int width = WidthOf(headings.substr(comma + 1, end - comma - 1));
    insertColumn(columnCount_);
    if (columnCount() != columnCount_ + 1) return false;
    auto* heading = new QTableWidgetItem(DisplayText(TranslateText(g_InterfaceLanguage, label)));
    heading->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHorizontalHeaderItem(columnCount_, heading);
    setColumnWidth(columnCount_, width);
    ++columnCount_;
    position = end + 1;
  }
  for (SortListRow& row : rows_) row.texts.resize(static_cast<std::size_t>(columnCount_));
  return true;
}

int CSortListCtrl::AddItem(const std::vector<std::string>& texts) {
  if (columnCount_ == 0) return -1;
  SortListRow row;
  row.texts = texts;
  row.texts.resize(static_cast<std::size_t>(columnCount_));
  rows_.push_back(std::move(row));
  const int index = rowCount();
  insertRow(index);
  ShowRow(index);
  return index;
}

bool CSortListCtrl::SetItemText(int row, int column, const std::string& text) {
  SortListRow* data = RowData(row);
  if (!data || column < 0 || column >= columnCount_) return false;
  data->texts[static_cast<std::size_t>(column)] = text;
  setItem(row, column, new QTableWidgetItem(QString::fromStdString(text)));
  return true;
}

void CSortListCtrl::DeleteAllItems() {
  rows_.clear();
  setRowCount(0);
}

SortListRow* CSortListCtrl::RowData(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
  return &rows_[static_cast<std::size_t>(row)];
}

const SortListRow* CSortListCtrl::RowData(int row) const {
  return const_cast<CSortListCtrl*>(this)->RowData(row);
}

void CSortListCtrl::OnColumnClick(int column) {
  if (column < 0 || column >= columnCount_) return;
  sortAscending_ = column != sortColumn_ ? true : !sortAscending_;
  sortColumn_ = column;
  const auto at = static_cast<std::size_t>(column);
  std::vector<const std::string*> cells;
  for (const SortListRow& row : rows_) cells.push_back(&row.texts[at]);
  const SortTextComparer compare(SortKindOf(cells));
  std::vector<std::size_t> order(rows_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int result = compare(rows_[a].texts[at], rows_[b].texts[at]);
    return sortAscending_ ? result < 0 : result > 0;
  });
  std::vector<SortListRow> sorted;
  sorted.reserve(rows_.size());
  for (std::size_t index : order) sorted.push_back(std::move(rows_[index]));
  rows_ = std::move(sorted);
  for (int row = 0; row < rowCount(); ++row) ShowRow(row);
}

void CSortListCtrl::ShowRow(int row) {
  const SortListRow& data = rows_[static_cast<std::size_t>(row)];
  for (int column = 0; column < columnCount_; ++column) {
    setItem(row, column,
            new QTableWidgetItem(QString::fromStdString(data.texts[static_cast<std::size_t>(column)])));
  }
}
