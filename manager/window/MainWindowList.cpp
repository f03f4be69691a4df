// The main window's worklist list: its columns, the rows of the last query and what is selected in
// them. The query's rows are read on a thread of their own and a fill adds them in slices, handling
// the waiting events meanwhile, so a long result never holds the user's input back; a click made
// during the fill acts on the row it was made on.
#include <QEventLoop>
#include <QStyledItemDelegate>
#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <iterator>
#include <thread>

#include "manager/dialogs/DialogFactory.h"
#include "manager/dialogs/WorklistRecordFields.h"
#include "manager/ui/CSortListCtrl.h"
#include "manager/ui/ListSliceFill.h"
#include "manager/ui/WorklistListColumns.h"
#include "manager/window/CRerazWorklistServerDlg.h"
#include "platform/ServerState.h"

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
  list_->FitColumnToTexts(0);  // "#": the ratio's width is too narrow for 100 rows and more
  // The client area narrows when the vertical scroll bar comes, after the window's own resize: the
  // widths follow it, so that one size of the window always gives the same widths.
  list_->viewport()->installEventFilter(this);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { EnableRecordButtons(); });
  // On the selection, wherever the pointer is.
  connect(list_, &QAbstractItemView::doubleClicked, this, [this] { OnListDoubleClick(); });
}

void CRerazWorklistServerDlg::SetupListColumns() {
  if (!list_) return;
  list_->setShowGrid(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Only the headings change: a resize, a maximise or a language change keeps the rows found, in the
  // order the user sorted them, with the same rows selected.
  list_->SetHeadings(WorklistHeadingsText(list_->viewport()->width()));
  // A smaller list would otherwise leave the focused row below its view.
  if (list_->currentIndex().isValid()) list_->scrollTo(list_->currentIndex());
}

void CRerazWorklistServerDlg::FillRecordList() {
  if (!list_) return;
  FocusList();
  list_->DeleteAllItems();
  // From a command the fill's dispatch ran, the running fill starts over on QueryResults as it is.
  if (!recordFill_.Fill(
          *list_, [this] { return QueryResults.size(); },
          [this](std::size_t i) {
            auto texts = WorklistRowTexts(QueryResults[i], i);
            return SortListRow{{std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end())},
                               static_cast<std::ptrdiff_t>(i)};
          },
          std::chrono::milliseconds(fillDispatchIntervalMs.load())))
    return;
  // A new result: its first row, unless the user chose rows while it filled.
  if (!list_->selectionModel()->hasSelection()) list_->SelectRows({0}, 0);
  EnableRecordButtons();
}

CRerazWorklistServerDlg::RowsRead CRerazWorklistServerDlg::ReadQueryRows(const WorklistSelect& select,
                                                                         std::vector<WorklistItem>& rows) {
  const std::uint64_t generation = ++queryGeneration_;
  const std::string path = g_ServerStrings[kServerDatabasePath];
  bool opened = false;
  std::promise<void> read;
  std::future<void> finished = read.get_future();
  QEventLoop loop;
  std::thread reader([&] {
    WorklistDatabase database;
    opened = database.Open(path);
    if (opened) {
      database.SelectItems(select, rows);
      database.Close();
    }
    read.set_value();
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // A short read is waited for, as a slice of the fill is: no event runs within it. A longer one
  // lets the events through until it ends. The loop ends sooner only when the application's exit
  // ends every running loop; the reader is then waited for without them.
  const int interval = fillDispatchIntervalMs.load();
  if (interval == 0 || finished.wait_for(std::chrono::milliseconds(interval)) != std::future_status::ready)
    loop.exec();
  finished.wait();
  reader.join();
  if (generation != queryGeneration_) return RowsRead::Superseded;
  return opened ? RowsRead::Read : RowsRead::NotAccessible;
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
