/*
 * Shows service log rows in a table and lets the user filter them by date, open the log of one or
 * delete several. Each filter button ends in ShowRecords, which rereads the log into m_records and
 * rebuilds the table from it. Table rows are turned back into records by their position alone,
 * through RecordOfRow, so the table and m_records have to change together. OnInitDialog finds the
 * controls, connects them, sets up the columns and then makes the first read through OnToday.
 */
#include "manager/dialogs/CDlgNetworkReport.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPalette>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <charconv>

#include "dicom/DateTimeDisplay.h"
#include "manager/dialogs/CDlgNetworkLog.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/Colorref.h"
#include "manager/ui/Localisation.h"
#include "platform/Text.h"

namespace {

// Even rows (the first is row 0) on a pale cyan, odd ones on white; selected rows white on blue.
constexpr COLORREF kEvenRowColour = 0xFFFFE8;
constexpr COLORREF kOddRowColour = 0xFFFFFF;
// A COLORREF holds blue in its high byte and red in its low one, so 0xFF9933 is red 0x33, green
// 0x99 and blue 0xFF.
constexpr COLORREF kSelectedRowColour = 0xFF9933;

// Sets both colour groups, because a list without the focus draws its selection from the inactive
// group and would otherwise change colour when another window is activated.
void SetSelectionColours(QTableWidget* list) {
  QPalette colours = list->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    colours.setColor(group, QPalette::Highlight, ColorFromColorref(kSelectedRowColour));
    colours.setColor(group, QPalette::HighlightedText, ColorFromColorref(kWhite));
  }
  list->setPalette(colours);
}

// The stripe is fixed from `row` when the item is made, so an item moved to another row would keep
// its old colour. The text is set to black because the background does not follow the desktop
// theme either. The item has no owner until setItem takes it.
QTableWidgetItem* Cell(const std::string& text, int row) {
  auto* cell = new QTableWidgetItem(QString::fromStdString(text));
  cell->setBackground(ColorFromColorref(row % 2 == 0 ? kEvenRowColour : kOddRowColour));
  cell->setForeground(QColor(Qt::black));
  return cell;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

DateCondition BuildServiceDateFilter(const std::string& keyword, const QDate& today) {
  const std::string upper = AsciiUpper(keyword);
  if (upper == "TODAY") return TodayCondition(today);
  if (upper == "YESTERDAY") return YesterdayCondition(today);
  if (upper == "LAST7DAYS") return LastSevenDaysCondition(today);
  return DateCondition::Any();
}

std::int32_t SequenceNumberOfServiceId(const std::string& serviceId) {
  // Only the leading run counts: "001AH" stops at H after 4 digits, and "001A" in base 16 is 26.
  const auto digits = static_cast<std::size_t>(
      std::find_if_not(serviceId.begin(), serviceId.end(), IsHexDigit) - serviceId.begin());
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(serviceId.data(), serviceId.data() + digits, number, 16);
  // Eight digits such as "80000000" still fit the unsigned number but not the signed result, hence
  // the limit; a value beyond 32 bits is already reported in `error`.
  if (digits == 0 || error != std::errc() || number > 0x7FFFFFFF) return 0;
  return static_cast<std::int32_t>(number);
}

// The fields are filled by position and several are plain text, so a changed order in
// AssociationIdentity could swap them without a compile error. The start is the date followed
// directly by the time, with no separator.
AssociationIdentity IdentityOfRow(const ServiceLogRecord& row) {
  return {SequenceNumberOfServiceId(row.SERVICE_ID), row.PEER_AE_TITLE, row.SERVICE_ROLE, row.SERVICE,
          row.SERVICE_DATE + row.SERVICE_TIME};
}

CDlgNetworkReport::CDlgNetworkReport() : MCDialogEx(kTemplateId, nullptr, false) {}

bool CDlgNetworkReport::OnInitDialog() {
  MCDialogEx::OnInitDialog();
  m_list = ControlAs<QTableWidget>(kListId);
  m_delete = ControlAs<QPushButton>(kDeleteId);
  m_titleBar = ControlAs<CButtonColor>(kTitleBarId);
  const std::pair<int, void (CDlgNetworkReport::*)()> commands[] = {
      {kTodayId, &CDlgNetworkReport::OnToday},
      {kYesterdayId, &CDlgNetworkReport::OnYesterday},
      {kLast7DaysId, &CDlgNetworkReport::OnLast7Days},
      {kAllId, &CDlgNetworkReport::OnAll},
      {kDeleteId, &CDlgNetworkReport::OnDelete}};
  for (const auto& [id, handler] : commands) {
    // The init-capture copies the member pointer, since the loop variable is gone by the time of a
    // click and C++17 does not allow a structured binding to be captured by name.
    if (auto* button = ControlAs<QPushButton>(id))
      connect(button, &QPushButton::clicked, this, [this, handler = handler] { (this->*handler)(); });
  }
  SetupColumns();
  if (m_list) {
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this] { OnDoubleClick(); });
    // The connection belongs to the list's present selection model; a list given another one would
    // have to be connected again.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateDeleteButton(); });
  }
  // Runs after the columns and connections are in place. It also gives m_keyword its first value,
  // which OnDelete needs to read the same filter again.
  OnToday();
  if (m_titleBar) m_titleBar->SetCaption(TranslateText(g_InterfaceLanguage, "Network Report"));
  return true;
}

void CDlgNetworkReport::SetupColumns() {
  if (!m_list) return;
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  SetSelectionColours(m_list);
  m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 4);
  // The order must match the `cells` array in FillList, because only the position ties a heading
  // to its values.
  std::vector<ListColumnSpec> columns = {
      {"AE Title", 120},    {"Service ID", 80},     {"Service", 80},
      {"Role", 50},         {"Peer AE Title", 120}, {"Service Result", 80},
      {"Service Date", 80}, {"Service Time", 80},   {"Service Duration", 100}};
  for (ListColumnSpec& column : columns) column.heading = TranslateText(g_InterfaceLanguage, column.heading);
  SetListViewColumns(m_list, columns);
}

void CDlgNetworkReport::OnToday() { ShowRecords("TODAY"); }
void CDlgNetworkReport::OnYesterday() { ShowRecords("YESTERDAY"); }
void CDlgNetworkReport::OnLast7Days() { ShowRecords("LAST7DAYS"); }
void CDlgNetworkReport::OnAll() { ShowRecords("ALL"); }

// OnDelete passes m_keyword itself as `keyword`; assigning it to itself changes nothing, so the
// reference stays good for the filter below.
void CDlgNetworkReport::ShowRecords(const std::string& keyword) {
  m_keyword = keyword;
  m_records.clear();
  if (m_list) m_list->setRowCount(0);
  // The day is asked for at each read, so a dialog left open past midnight uses the new day at the
  // next click.
  const DateCondition condition = BuildServiceDateFilter(keyword, QDate::currentDate());
  // Only a range has an end of its own; the other kinds pass `first` for both ends, which makes a
  // single day a range from that day to itself.
  const std::string last = condition.kind == DateCondition::Kind::Range ? condition.last : condition.first;
  ReadServiceLog("", condition.first, last, m_records);
  FillList();
  UpdateDeleteButton();
}

// With 5 records, row 0 gives index 4 and row 4 gives index 0. The row must lie between 0 and size
// - 1: nothing is checked here, so callers test it first.
const ServiceLogRecord& CDlgNetworkReport::RecordOfRow(int row) const {
  return m_records[m_records.size() - 1 - static_cast<std::size_t>(row)];
}

void CDlgNetworkReport::FillList() {
  if (!m_list) return;
  const int count = static_cast<int>(m_records.size());
  // The rows must exist before setItem is called, as an item for a row outside the table is not
  // accepted.
  m_list->setRowCount(count);
  for (int row = 0; row < count; ++row) {
    const ServiceLogRecord& record = RecordOfRow(row);
    const std::string cells[] = {record.AE_TITLE,
                                 record.SERVICE_ID,
                                 record.SERVICE,
                                 record.SERVICE_ROLE,
                                 record.PEER_AE_TITLE,
                                 TranslateText(g_InterfaceLanguage, record.SERVICE_RESULT),
                                 FormatDicomDate(record.SERVICE_DATE),
                                 FormatDicomTime(record.SERVICE_TIME),
                                 Format("%d sec", static_cast<int>(record.SERVICE_DURATION))};
    for (int column = 0; column < static_cast<int>(std::size(cells)); ++column)
      m_list->setItem(row, column, Cell(cells[column], row));
  }
}

// Called on selection changes and after each fill, so the button is right even when a fill raised
// no selection signal.
void CDlgNetworkReport::UpdateDeleteButton() {
  if (m_delete && m_list) m_delete->setEnabled(m_list->selectionModel()->hasSelection());
}

void CDlgNetworkReport::OnDoubleClick() {
  if (!m_list) return;
  const int row = m_list->currentRow();
  // The current row is -1 when there is none, and the focused row need not be selected.
  // isRowSelected asks for the whole row, not just one of its cells.
  if (row < 0 || row >= static_cast<int>(m_records.size()) ||
      !m_list->selectionModel()->isRowSelected(row, QModelIndex()))
    return;
  const ServiceLogRecord& record = RecordOfRow(row);
  auto* window = new CDlgNetworkLog(this, IdentityOfRow(record), record.SERVICE_MESSAGE);
  // Create and show return at once, so the selection is cleared while the log window is already
  // open.
  window->Create();
  window->show();
  m_list->selectionModel()->clearSelection();
  m_list->selectionModel()->clearCurrentIndex();
}

void CDlgNetworkReport::OnDelete() {
  if (!m_list) return;
  std::vector<int> rows;
  for (const QModelIndex& index : m_list->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  for (int row : rows) {
    // m_records stays unchanged during the loop, so the row numbers keep their meaning while the
    // database shrinks: with 5 records, rows 0 and 2 delete indices 4 and 2.
    if (row < static_cast<int>(m_records.size())) DeleteServiceLogRecord(RecordOfRow(row).SERVICE_PRKEY);
  }
  // Read again rather than trusted: a row the database kept stays listed.
  ShowRecords(m_keyword);
}
