// A report list with columns from one headings text, one saved text per cell, and sorting by a click
// on a column header: the first click on a column sorts it ascending, each further click reverses,
// and the header shows the column and direction while the rows stand in that order.
// The rows live in a model of the list's own, so a sort moves each row's selected and current state
// with it, and many rows join the list in one insertion.
// The keyboard works on rows, as in a report list: the arrows, Page Up and Page Down, Home and End
// move the selection with the focus (Home and End to the first and last row); with Shift they extend
// it from the anchor, with Ctrl alone they move only the focus, and Ctrl+Space toggles the focused
// row. Left and Right scroll the columns; Tab leaves the list.
// A selection that the program made (SelectRows) rather than the user lasts only while its rows are
// in view: scrolled out of view, it is dropped, so that no command acts on a row the user neither
// chose nor sees.
#pragma once

#include <QCollator>
#include <QHeaderView>
#include <QTableView>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What stands behind one row: the texts as given (shown and sorted by) and the owner's value for the
// row, an index into the owner's own vector of records (never a pointer: that vector is replaced by
// every query). kNoUserData until the owner sets it.
struct SortListRow {
  static constexpr std::ptrdiff_t kNoUserData = -1;
  std::vector<std::string> texts;
  std::ptrdiff_t userData = kNoUserData;
};

// How a column sorts, decided by all its cells together so that the order is a strict weak ordering
// whatever the column holds.
enum class SortColumnKind {
  Numbers,  // every cell digits only (an empty cell counts as 0)
  Dates,    // every cell NN/NN/NNNN, day/month/year
  Texts,    // anything else: the user's locale, case-sensitive
};

SortColumnKind SortKindOf(const std::vector<const std::string*>& cells);

// Compares two cells of a column of one kind: negative, 0 or positive as a sorts before, with or
// after b. Numbers compare by value however many digits they have.
class SortTextComparer {
 public:
  explicit SortTextComparer(SortColumnKind kind);
  int operator()(const std::string& a, const std::string& b) const;

 private:
  SortColumnKind kind_;
  QCollator collator_;
};

class SortListModel;

class CSortListCtrl : public QTableView {
  Q_OBJECT
 public:
  explicit CSortListCtrl(QWidget* parent = nullptr);
  ~CSortListCtrl() override;

  // "label,width;label,width;..." (the last ';' may be missing): replaces the columns, each heading
  // translated into the current language. An entry without ',' ends the list; a width without
  // digits is 0. The rows keep their texts of the columns that remain.
  bool SetHeadings(std::string_view headings);
  int ColumnCount() const;
  // That column is from now on never narrower than its longest text, so that a row number is never
  // cut to "9..."; the headings' width is its least. -1: none.
  void FitColumnToTexts(int column);

  // A row at the end with one text per column (missing texts are empty, extra ones ignored); its
  // index. Without columns no row is made and the result is -1.
  int AddItem(const std::vector<std::string>& texts);
  // Rows at the end in one insertion, their texts fitted to the columns as AddItem does; the index
  // of the first, -1 when there are no columns or no rows.
  int AddRows(std::vector<SortListRow> rows);
  // Sets a cell and its saved text; false for a cell that does not exist.
  bool SetItemText(int row, int column, const std::string& text);
  std::string ItemText(int row, int column) const;
  int ItemCount() const;
  void DeleteAllItems();

  // The row's record (texts and user data); null for a row that does not exist.
  SortListRow* RowData(int row);
  const SortListRow* RowData(int row) const;

  // The selected rows, top to bottom.
  std::vector<int> SelectedRows() const;
  // Selects exactly these rows (those that exist) and makes `current` the row with the focus
  // (-1: none). The program's choice, not the user's: dropped once a row of it is out of view.
  void SelectRows(const std::vector<int>& rows, int current);

  int SortColumn() const { return sortColumn_; }
  bool SortAscending() const { return sortAscending_; }
  // Whether the rows stand in the order of SortColumn and SortAscending: from a click on a header
  // until rows are added or removed.
  bool Sorted() const { return horizontalHeader()->isSortIndicatorShown(); }
  // What a click on the header of that column does.
  void OnColumnClick(int column);
  // Brings the index's row into view; the columns stay where the user scrolled them.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void SetSorted(bool sorted);
  // Drops a selection the program made when one of its rows is out of view.
  void DropUnseenProgramSelection();
  bool RowInView(int row) const;
  // Widens the fitted column for its longest text among the rows from `firstRow` on.
  void WidenFittedColumn(int firstRow);

  SortListModel* model_;
  int fittedColumn_ = -1;
  std::vector<int> headingWidths_;
  int sortColumn_ = -1;
  bool sortAscending_ = true;
  bool selectionChosen_ = false;
  bool selectingByProgram_ = false;
};
