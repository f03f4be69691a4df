/*
 * Checks the manager's own widgets one by one, by calling them or sending them Qt events and then
 * reading the model, the header or a grabbed picture. The sortable list takes up the larger part:
 * headings define its columns, rows are added to those columns, and a click sorts them with a
 * comparison chosen from the column's texts. The splitting and layout of wrapped text are plain
 * functions and are tested without a widget. No widget is shared between tests, but the default
 * locale belongs to the whole process and is put back by the test that changes it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QHeaderView>
#include <QLocale>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "manager/ui/CButtonColor.h"
#include "manager/ui/CDropFilesCombo.h"
#include "manager/ui/CEditDisabled.h"
#include "manager/ui/CExplorer.h"
#include "manager/ui/CSortListCtrl.h"
#include "manager/ui/MCStatic.h"
#include "tests/manager/ShownWhole.h"
#include "tests/support/WidgetFixture.h"

namespace {

class CustomControlsTest : public WidgetFixture {};

// Reads a column through the model, as the view does, and compares each cell with the text saved
// in the row's record. Each check of an order thus also proves that the shown cells and the
// records moved together.
std::vector<std::string> Column(const CSortListCtrl& list, int column) {
  std::vector<std::string> cells;
  for (int row = 0; row < list.ItemCount(); ++row) {
    cells.push_back(list.model()->data(list.model()->index(row, column)).toString().toStdString());
    EXPECT_EQ(list.RowData(row)->texts[static_cast<std::size_t>(column)], cells.back()) << "shown = saved";
  }
  return cells;
}

TEST_F(CustomControlsTest, SetHeadings) {
  // Only "Name" has a translation here, so the other headings must come out as they were given.
  UseFixtureLanguage({{"Name", "Nom"}});
  struct Case {
    const char* headings;
    std::vector<std::pair<std::string, int>> columns;
  };
  // An entry without a comma makes no column, nor does the nothing after a last semicolon. A width
  // that is not a number counts as 0, as in "A,x;".
  const Case cases[] = {
      {"Name,100;Date,80", {{"Nom", 100}, {"Date", 80}}},
      {"Name,100;", {{"Nom", 100}}},
      {"Name", {}},
      {"", {}},
      {"A,x;", {{"A", 0}}},
      {"#,12;Name,30", {{"#", 12}, {"Nom", 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headings);
    CSortListCtrl list;
    // Two older columns come first, so that headings which yield fewer columns, or none, must also
    // remove what was there.
    list.SetHeadings("Old,5;Older,6");
    EXPECT_TRUE(list.SetHeadings(c.headings));
    ASSERT_EQ(list.ColumnCount(), static_cast<int>(c.columns.size()));
    ASSERT_EQ(list.model()->columnCount(), list.ColumnCount());
    for (int i = 0; i < list.ColumnCount(); ++i) {
      EXPECT_EQ(list.model()->headerData(i, Qt::Horizontal).toString().toStdString(),
                c.columns[static_cast<std::size_t>(i)].first);
      EXPECT_EQ(list.columnWidth(i), c.columns[static_cast<std::size_t>(i)].second);
    }
  }
}

// The row numbers, "1" to "<count>".
std::vector<SortListRow> NumberedRows(int count) {
  // The inner braces fill the row's texts, a number and a name; the other members keep their
  // defaults.
  std::vector<SortListRow> rows;
  for (int n = 1; n <= count; ++n) rows.push_back({{std::to_string(n), "DOE^JANE"}});
  return rows;
}

// A fitted column grows to its longest text, the headings' width its least: a row number is never
// cut to "9...", and an empty list gives the column back its headings' width.
TEST_F(CustomControlsTest, AFittedColumnShowsItsLongestTextWhole) {
  struct Case {
    const char* what;
    int headingWidth;
    int rows;
    bool grows;
  };
  const Case cases[] = {
      {"nine rows fit the headings' width", 40, 9, false},
      {"a thousand rows", 20, 1000, true},
      {"fifty thousand rows", 40, 50000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSortListCtrl list;
    list.SetHeadings("#," + std::to_string(c.headingWidth) + ";Patient Name,140");
    list.FitColumnToTexts(0);
    // Added in slices, as the fills add them.
    std::vector<SortListRow> rows = NumberedRows(c.rows);
    // Nine rows are split into four and five. The longest number is always in the second slice, so
    // the width has to follow later additions and not just the first fill.
    const auto half = rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2);
    list.AddRows({rows.begin(), half});
    list.AddRows({half, rows.end()});
    EXPECT_TRUE(ShownWhole(list, 0, std::to_string(c.rows)));
    // The heading's width is the least the column may have: "9" fits into 40 and leaves it alone,
    // while "1000" needs more than 20 and widens it.
    EXPECT_EQ(list.columnWidth(0) > c.headingWidth, c.grows) << list.columnWidth(0);
    EXPECT_EQ(list.columnWidth(1), 140) << "only the fitted column";
    // New headings (a resize, a language) keep the rows, and the column stays wide enough.
    list.SetHeadings("#,10;Patient Name,100");
    EXPECT_TRUE(ShownWhole(list, 0, std::to_string(c.rows)));
    list.DeleteAllItems();
    // With no rows left the column falls back to 10, the width from the latest headings, not the
    // one it started with.
    EXPECT_EQ(list.columnWidth(0), 10);
  }
  CSortListCtrl unfitted;
  unfitted.SetHeadings("#,20;Patient Name,140");
  unfitted.AddRows(NumberedRows(1000));
  EXPECT_EQ(unfitted.columnWidth(0), 20) << "a column not fitted keeps the headings' width";
}

TEST_F(CustomControlsTest, ClicksSortAscendingDescendingAscendingThenAnotherColumn) {
  CSortListCtrl list;
  list.SetHeadings("Number,50;Date,80;Name,80");
  list.AddItem({"10", "31/01/2026", "b"});
  list.AddItem({"9", "01/02/2026", "a"});
  list.AddItem({"100", "15/12/2025", "B"});
  // Numbers the rows in the order they were added: "10" is 0, "9" is 1 and "100" is 2. The sorts
  // below can then be checked for moving whole records.
  for (int row = 0; row < 3; ++row) list.RowData(row)->userData = row;
  EXPECT_EQ(list.RowData(3), nullptr);

  list.OnColumnClick(0);
  // The column is compared as numbers; as texts "10" and "100" would come before "9".
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"9", "10", "100"}));
  EXPECT_TRUE(list.SortAscending());
  // Emits the header's signal directly, which shows that the list is connected to it and that a
  // second click on the same column reverses the order.
  list.horizontalHeader()->sectionClicked(0);  // the header's own click
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"100", "10", "9"}));
  EXPECT_FALSE(list.SortAscending());
  list.OnColumnClick(0);
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"9", "10", "100"}));
  // The rows' records travel with them.
  EXPECT_EQ(list.RowData(0)->userData, 1);
  EXPECT_EQ(list.RowData(2)->texts[2], "B");

  // The last sort was ascending, so a mere toggle would give descending here; a different column
  // starts again at ascending.
  list.OnColumnClick(1);
  EXPECT_TRUE(list.SortAscending());
  // Compared as dates, December 2025 comes first; as texts "01/02/2026" would lead.
  EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"15/12/2025", "31/01/2026", "01/02/2026"}));
}

// The headings set again for the same columns (a resize, a language change) once reset the model:
// the rows stayed, but their selection and the header's indicator went.
TEST_F(CustomControlsTest, TheHeaderShowsTheSortWhileTheRowsStandInItsOrder) {
  CSortListCtrl list;
  QHeaderView* header = list.horizontalHeader();
  list.SetHeadings("Number,50;Name,80");
  for (const char* number : {"2", "3", "1"}) list.AddItem({number, "x"});
  EXPECT_FALSE(header->isSortIndicatorShown());
  // Two clicks leave the column descending, a state that a list starting afresh would not show by
  // chance.
  list.OnColumnClick(0);
  list.OnColumnClick(0);
  // Selects row 1, the "2", and makes it the current row as well; both have to survive the new
  // headings.
  list.SelectRows({1}, 1);
  ASSERT_EQ(Column(list, 0), (std::vector<std::string>{"3", "2", "1"}));

  // Same columns with other widths: only the headings change, so the order, the indicator, the
  // selection and the current row must all stay.
  list.SetHeadings("Number,70;Name,90");
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_TRUE(list.Sorted());
  EXPECT_TRUE(header->isSortIndicatorShown());
  EXPECT_EQ(header->sortIndicatorSection(), 0);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(list.SelectedRows(), std::vector<int>{1});
  EXPECT_EQ(list.currentIndex().row(), 1);

  // The new row goes to the end, behind "1", though in descending order "9" belongs at the top.
  // The indicator would now claim an order the rows do not have.
  list.AddItem({"9", "y"});
  EXPECT_FALSE(header->isSortIndicatorShown()) << "a row added after the sort stands out of its order";
  list.OnColumnClick(0);
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"1", "2", "3", "9"}))
      << "the next click sorts ascending";
  list.DeleteAllItems();
  EXPECT_FALSE(list.Sorted());
}

TEST_F(CustomControlsTest, TextColumnsSortByTheUsersLocaleCaseSensitive) {
  // A default-constructed QLocale is the current default, kept here to be put back at the end. The
  // checks in between do not leave the test when they fail, so the last line is reached.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  CSortListCtrl list;
  list.SetHeadings("Name,80");
  for (const char* name : {"b", "a", "B"}) list.AddItem({name});
  list.OnColumnClick(0);
  // The locale puts "b" before "B" and both after "a"; an order by character codes would begin
  // with "B".
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"a", "b", "B"}));
  QLocale::setDefault(saved);
}

TEST_F(CustomControlsTest, ColumnKinds) {
  const std::string digits = "12", empty, date = "31/01/2026", word = "12a", longNumber = "30000000001";
  // An empty cell does not stop a column from being numbers, but it does stop one from being
  // dates, as two lines below.
  EXPECT_EQ(SortKindOf({&digits, &empty, &longNumber}), SortColumnKind::Numbers);
  EXPECT_EQ(SortKindOf({&date, &date}), SortColumnKind::Dates);
  EXPECT_EQ(SortKindOf({&date, &empty}), SortColumnKind::Texts);
  EXPECT_EQ(SortKindOf({&digits, &word}), SortColumnKind::Texts) << "12a makes the column text";
  const SortTextComparer numbers(SortColumnKind::Numbers);
  // These two numbers differ only in the last digit and are too large for 32 bits. Leading zeros
  // do not count, and an empty text comes before any number.
  EXPECT_LT(numbers("30000000000", "30000000001"), 0) << "no int overflow folds long numbers together";
  EXPECT_EQ(numbers("007", "7"), 0);
  EXPECT_LT(numbers("", "1"), 0);
}

// Regression: one comparator for digits, dates and words is no strict weak ordering, and std::sort
// with it read outside the rows. The column now decides; this mix sorts clean under the sanitizers.
TEST_F(CustomControlsTest, MixedColumnSortsClean) {
  CSortListCtrl list;
  list.SetHeadings("Mixed,80;Other,40");
  // Digits, dates, words, an empty text, a leading blank and a minus sign stand together, so the
  // column as a whole can only be text.
  const char* values[] = {"12", "12a", "", "01/02/2026", "abc", "9", "ABC", "31/12/1999", " 5", "-3"};
  for (int round = 0; round < 20; ++round) {
    for (const char* value : values) list.AddItem({value, std::to_string(round)});
  }
  list.OnColumnClick(0);
  const std::vector<std::string> sorted = Column(list, 0);
  // Ten values in twenty rounds; no row may be lost or doubled by the sort.
  ASSERT_EQ(sorted.size(), 200u);
  // The same comparison the list should have chosen for a mixed column, applied here to each pair
  // of neighbours.
  const SortTextComparer texts(SortColumnKind::Texts);
  for (std::size_t at = 1; at < sorted.size(); ++at) EXPECT_LE(texts(sorted[at - 1], sorted[at]), 0) << at;
  // Stable: equal texts keep the order they were added in.
  EXPECT_EQ(list.RowData(0)->texts[1], "0");
}

TEST_F(CustomControlsTest, SetItemTextChangesLaterSorts) {
  CSortListCtrl list;
  list.SetHeadings("Number,50");
  list.AddItem({"1"});
  list.AddItem({"2"});
  // The rows now read "3" and "2". Sorting must use the new text: by the old "1" the changed row
  // would have stayed first.
  EXPECT_TRUE(list.SetItemText(0, 0, "3"));
  // A row or a column that does not exist is refused with false and changes nothing; here there
  // are two rows and a single column.
  EXPECT_FALSE(list.SetItemText(5, 0, "x"));
  EXPECT_FALSE(list.SetItemText(0, 1, "x"));
  list.OnColumnClick(0);
  EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"2", "3"}));
  list.DeleteAllItems();
  EXPECT_EQ(list.ItemCount(), 0);
  EXPECT_EQ(list.RowData(0), nullptr);
  CSortListCtrl noColumns;
  // Without headings there is no column to hold the text, so the row is not added and -1 comes
  // back in place of its index.
  EXPECT_EQ(noColumns.AddItem({"a"}), -1);
}

TEST_F(CustomControlsTest, SplitTextIntoWords) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  // Each piece keeps the blank that ends it, so the pieces joined together give the text again. A
  // text that ends in a blank therefore has an empty last piece, and an empty text is one empty
  // piece.
  const Case cases[] = {
      {"one two three", {"one ", "two ", "three"}},
      {"one  two", {"one ", " two"}},  // the second blank of a run ends the splitting
      {" lead", {" lead"}},
      {"end ", {"end ", ""}},
      {"", {""}},
      {"E-Mail Adresse", {"E-Mail ", "Adresse"}},  // outside Chinese and Japanese only blanks break
      // Japanese has no blanks: a line may end between its characters, but none begins with the
      // prolonged sound mark or a small kana, and "HL7" stays whole.
      {"データベースからHL7フィールドへのマッピング",
       {"デー", "タ", "ベー", "ス", "か", "ら", "HL7", "フィー", "ル", "ド", "へ", "の", "マッ", "ピ", "ン",
        "グ"}},
      {"查询 其他工作列表。", {"查", "询 ", "其", "他", "工", "作", "列", "表。"}},  // nor a closing mark
  };
  for (const Case& c : cases) EXPECT_EQ(SplitTextIntoWords(c.text), c.words) << c.text;
}

TEST_F(CustomControlsTest, WrappedTextLayout) {
  // Every character 10 pixels wide, lines 13 high, a control 100 × 40.
  const auto width = [](std::string_view text) { return static_cast<int>(text.size()) * 10; };
  struct Case {
    const char* what;
    const char* text;
    bool enabled;
    std::vector<std::pair<std::string, int>> lines;
  };
  // One line of 13 in a height of 40 starts at (40 - 13) / 2, rounded down to 13. Wrapped lines
  // start at the top and follow 15 apart, 2 more than their height. "alpha beta " would need 110
  // pixels, so the break comes after "alpha ", and "beta gamma" fills the width of 100 exactly.
  const Case cases[] = {
      {"fits: centred", "short", true, {{"short", 13}}},
      {"fits, disabled: a pixel lower", "short", false, {{"short", 14}}},
      {"wraps at blanks", "alpha beta gamma", true, {{"alpha ", 0}, {"beta gamma", 15}}},  // 100 fits 100
      {"a long first word leaves an empty line",
       "abcdefghijkl x",
       true,
       {{"", 0}, {"abcdefghijkl ", 15}, {"x", 30}}},
      {"a leading blank keeps one word", " abcdefghijkl", true, {{"", 0}, {" abcdefghijkl", 15}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<WrappedLine> lines = LayOutWrappedText(c.text, 100, 40, 13, c.enabled, width);
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t j = 0; j < lines.size(); ++j) {
      EXPECT_EQ(lines[j].text, c.lines[j].first);
      EXPECT_EQ(lines[j].top, c.lines[j].second);
    }
  }
}

TEST_F(CustomControlsTest, McStaticPaintsBlackOrGrey) {
  MCStatic label;
  label.resize(200, 20);
  label.setText("Study date from");
  const QImage enabled = label.grab().toImage();
  label.setEnabled(false);
  const QImage disabled = label.grab().toImage();
  EXPECT_NE(enabled, disabled);
  // The text's stems, anti-aliased at the dialog font's 8 points, come out black or all but.
  int darkest = 255;
  for (int y = 0; y < enabled.height(); ++y)
    for (int x = 0; x < enabled.width(); ++x) darkest = std::min(darkest, qGray(enabled.pixel(x, y)));
  EXPECT_LT(darkest, 40);
}

TEST_F(CustomControlsTest, ButtonColorFillsWithTheColorref) {
  CButtonColor strip;
  strip.resize(120, 20);
  const QImage empty = strip.grab().toImage();
  EXPECT_EQ(empty.pixelColor(5, 5), QColor(0, 135, 185)) << "0xB98700 is blue 0xB9, green 0x87, red 0";
  EXPECT_EQ(empty.pixelColor(60, 10), QColor(0, 135, 185)) << "an empty caption is a plain rectangle";
  strip.SetCaption("Search Database");
  const QImage captioned = strip.grab().toImage();
  // One pure white pixel is enough to prove the caption, since the fill has no white and smoothed
  // edges give only mixed colours. The search stops at the first one.
  bool white = false;
  for (int x = 0; x < captioned.width() && !white; ++x)
    for (int y = 0; y < captioned.height() && !white; ++y)
      white = captioned.pixelColor(x, y) == QColor(Qt::white);
  EXPECT_TRUE(white);
  strip.setEnabled(false);
  strip.setDown(true);
  EXPECT_EQ(strip.grab().toImage(), captioned) << "the same in every state";
}

TEST_F(CustomControlsTest, DroppedFilesGiveTheFirstPathAndTheCommand) {
  // Both kinds are tried because a combo that is not editable can show only one of its items, so
  // there the dropped path has to become an item before it can be the current text.
  for (bool editable : {false, true}) {
    SCOPED_TRACE(editable);
    CDropFilesCombo combo;
    combo.setEditable(editable);
    combo.addItem("/old/file.hl7");
    QSignalSpy commands(&combo, &CDropFilesCombo::Command);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/first.hl7"), QUrl::fromLocalFile("/tmp/second.hl7"),
                  QUrl::fromLocalFile("/tmp/third.txt")});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The events are sent by hand in the order of a real drag: the enter event has to be accepted
    // before a drop may follow.
    QCoreApplication::sendEvent(&combo, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&combo, &drop);
    EXPECT_EQ(combo.currentText(), "/tmp/first.hl7");
    // Three files were dropped, but the command is sent once and the first path is the one shown.
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands[0][0].toInt(), 2421);
  }
}

TEST_F(CustomControlsTest, EditDisabledShowsTheArrowAndNoCaret) {
  CEditDisabled edit;
  edit.resize(200, 80);
  edit.SetText("line one\r\nline two");
  // The document holds plain line feeds, while Text() gives back the carriage returns, so a caller
  // gets the text it had set.
  EXPECT_EQ(edit.toPlainText(), "line one\nline two");
  EXPECT_EQ(edit.Text(), "line one\r\nline two");
  edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
  EXPECT_EQ(edit.viewport()->cursor().shape(), Qt::ArrowCursor);
  QTest::mouseClick(edit.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  // Checked after the click, because giving an editor the focus is what would normally bring up
  // its caret.
  EXPECT_EQ(edit.cursorWidth(), 0);
  EXPECT_TRUE(edit.isReadOnly());
  QTest::keyClicks(&edit, "typed");
  EXPECT_EQ(edit.toPlainText(), "line one\nline two");
  EXPECT_EQ(edit.palette().color(QPalette::Base), edit.palette().color(QPalette::Window));
}

TEST_F(CustomControlsTest, ExplorerFollowsNoLinkAndLoadsNothing) {
  CExplorer view;
  view.resize(300, 100);
  view.ShowHtml(
      "<p><a href=\"file:///etc/passwd\">AAAAAAAAAAAAAAAAAAAA</a></p><img src=\"file:///etc/hostname\">");
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QSignalSpy clicked(&view, &QTextBrowser::anchorClicked);
  // Takes the text position nearest to a point in the first line and clicks the middle of its
  // cursor rectangle, so the click lands on the link's letters whatever the font.
  const QPoint onLink = view.cursorRect(view.cursorForPosition(QPoint(30, 10))).center();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, onLink);
  // The page was given as text and not opened from an address, so the source is empty before the
  // click and must still be empty after it.
  EXPECT_TRUE(view.source().isEmpty());
  EXPECT_TRUE(view.toPlainText().contains("AAAA")) << "the page is still the one shown";
  // An invalid QVariant means that nothing was loaded. Local files and network addresses are both
  // asked for, as an image and as a style sheet.
  EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource, QUrl("file:///etc/hostname")).isValid());
  EXPECT_FALSE(
      view.loadResource(QTextDocument::StyleSheetResource, QUrl("http://127.0.0.1/x.css")).isValid());
  EXPECT_EQ(view.lineWrapMode(), QTextEdit::NoWrap);
  EXPECT_FALSE(view.openLinks());
}

}  // namespace
