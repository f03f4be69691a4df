// The main window's rules that need no window: column widths and cells, layout, search dates,
// tool tips, the start-up language and the right-to-left fix-up.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "manager/ui/DateCondition.h"
#include "manager/ui/InterfaceLanguages.h"
#include "manager/ui/Localisation.h"
#include "manager/ui/MainWindowLayout.h"
#include "manager/ui/MainWindowTexts.h"
#include "manager/ui/WorklistListColumns.h"
#include "platform/Text.h"

namespace {

// Each column is scaled on its own from its base width, which holds for a list 1920 wide, and the
// fraction is dropped rather than rounded or passed on to a neighbour.
TEST(WorklistListColumnsTest, WidthsScaleWithTheListAndTruncate) {
  const auto full = WorklistColumnWidths(1920);
  int sum = 0;
  for (std::size_t i = 0; i < kWorklistListColumnCount; ++i) {
    EXPECT_EQ(full[i], kWorklistListColumns[i].baseWidth);
    sum += full[i];
  }
  // The base widths add up to 500 more than the 1920 they are meant for, so the columns run past
  // the right edge of the list even at full width.
  EXPECT_EQ(sum, 2420);

  const auto narrow = WorklistColumnWidths(1000);
  EXPECT_EQ(narrow[0], 20);  // 40 × 1000 / 1920 = 20.8
  EXPECT_EQ(narrow[1], 72);  // 140 × 1000 / 1920 = 72.9
  // There is no least width here: a list with no width yet gives columns of 0.
  EXPECT_EQ(WorklistColumnWidths(0)[1], 0);

  // One string carries all headings as "name,width;" entries, and the last entry ends in a
  // semicolon too. The rfind from position 0 tests only the start of the string.
  const std::string headings = WorklistHeadingsText(1920);
  EXPECT_EQ(headings.rfind("#,40;Patient Name,140;Patient ID,80;", 0), 0u);
  EXPECT_TRUE(headings.ends_with(";Requested Procedure ID,160;"));
}

TEST(WorklistListColumnsTest, CellsShowDatesAndTimesForReading) {
  WorklistItem item;
  item.PATIENT_NAME = "DOE^JANE";
  item.PATIENT_BIRTHDATE = "19800315";
  item.START_DATE = "2026-12-15";
  item.START_TIME = "0930";
  item.MODALITY = "CT";
  item.REQUESTED_PROCEDURE_ID = "RP1";
  // The second argument is the zero-based row and the "#" cell shows it plus one: 0 gives "1", and
  // 41 below gives "42". The start date is stored with dashes here and without them in the cases
  // below; both forms are shown with slashes.
  auto cells = WorklistRowTexts(item, 0);
  EXPECT_EQ(cells[0], "1");
  EXPECT_EQ(cells[1], "DOE^JANE");
  EXPECT_EQ(cells[3], "1980/03/15");
  EXPECT_EQ(cells[8], "CT");
  EXPECT_EQ(cells[10], "2026/12/15");
  EXPECT_EQ(cells[11], "09:30");
  EXPECT_EQ(cells[20], "RP1");

  struct Case {
    const char* date;
    const char* time;
    const char* shownDate;
    const char* shownTime;
  };
  // Four digits of time are shown as hours and minutes, six with the seconds as well. The item is
  // reused, so each case must set both fields.
  for (const Case& c : {Case{"20261215", "093015", "2026/12/15", "09:30:15"},
                        Case{"2026121", "9", "2026121", "9"},  // unreadable lengths stay as they are
                        Case{"", "", "", ""}}) {
    item.START_DATE = c.date;
    item.START_TIME = c.time;
    cells = WorklistRowTexts(item, 41);
    EXPECT_EQ(cells[0], "42");
    EXPECT_EQ(cells[10], c.shownDate) << c.date;
    EXPECT_EQ(cells[11], c.shownTime) << c.time;
  }
}

ControlRect Rect(int left, int top, int width, int height) { return {left, top, left + width, top + height}; }

// The rectangles of template 464 at the pinned base units (6, 13): x × 6 / 4, y × 13 / 8.
std::map<int, ControlRect> TemplateRects() {
  // The multiplication comes before the integer division, which truncates: a width of 23 becomes
  // 138 / 4 = 34 and one of 58 becomes 87, the two widths used for 1151 and 1044 below.
  auto dlu = [](int x, int y, int w, int h) { return Rect(x * 6 / 4, y * 13 / 8, w * 6 / 4, h * 13 / 8); };
  return {
      {1020, dlu(7, 7, 798, 50)},    {1151, dlu(757, 12, 23, 21)},   {1044, dlu(741, 35, 58, 17)},
      {1135, dlu(7, 399, 798, 15)},  {1183, dlu(183, 60, 6, 332)},   {1182, dlu(643, 60, 6, 332)},
      {1134, dlu(191, 60, 449, 13)}, {1001, dlu(191, 77, 449, 315)}, {1148, dlu(653, 60, 152, 13)},
      {1122, dlu(652, 77, 22, 22)},  {1030, dlu(676, 76, 123, 19)},  {1161, dlu(653, 241, 152, 13)},
      {1140, dlu(652, 260, 22, 22)}, {1037, dlu(676, 259, 123, 19)}, {1132, dlu(10, 80, 74, 14)},
  };
}

TEST(MainWindowLayoutTest, ControlsFollowTheClientSize) {
  std::map<int, ControlRect> rects = TemplateRects();
  // The layout changes the map in place, so the template's rectangles are copied first to compare
  // with.
  const std::map<int, ControlRect> before = rects;
  LayoutMainWindowControls(rects, 1600, 900);

  EXPECT_EQ(rects[1020].right, 1591);
  EXPECT_EQ(rects[1044].right, 1582);
  EXPECT_EQ(rects[1044].Width(), before.at(1044).Width());
  // 1151 centred on its label: 1582 − (87 − 34) / 2 = 1556
  EXPECT_EQ(rects[1151].right, 1582 - (before.at(1044).Width() - before.at(1151).Width()) / 2);
  EXPECT_EQ(rects[1135].bottom, 891);
  EXPECT_EQ(rects[1135].Height(), before.at(1135).Height());
  EXPECT_EQ(rects[1135].right, 1591);
  // The columns of controls end 7 above the bottom bar. Its height is 15 × 13 / 8 = 24, so its top
  // is 891 − 24 = 867 and the limit is 860.
  const int limit = rects[1135].top - 7;
  EXPECT_EQ(rects[1183].Width(), 4);
  EXPECT_EQ(rects[1183].bottom, limit);

  EXPECT_EQ(rects[1148].right, 1593);
  // The left edge of the right-hand strip is what everything beside it is placed from. In the
  // template the buttons start at 978 and the strips at 979, through truncation; the layout puts
  // both on the same x.
  const int x = rects[1148].left;
  EXPECT_EQ(rects[1161].left, x);
  EXPECT_EQ(rects[1122].left, x);
  EXPECT_EQ(rects[1122].top, before.at(1122).top);
  EXPECT_EQ(rects[1030].left, rects[1122].right + 4);
  EXPECT_EQ(rects[1140].left, x);
  EXPECT_EQ(rects[1037].left, rects[1140].right + 4);

  // The splitter is 4 wide with a gap of 7 on either side: 4 + 7 = 11 puts its left edge, and 7 +
  // 4 + 7 = 18 the right edge of the list and of the strip above it.
  EXPECT_EQ(rects[1182].left, x - 11);
  EXPECT_EQ(rects[1182].Width(), 4);
  EXPECT_EQ(rects[1182].bottom, limit);
  EXPECT_EQ(rects[1134].right, x - 18);
  EXPECT_EQ(rects[1001].right, x - 18);
  EXPECT_EQ(rects[1001].bottom, limit);
  EXPECT_EQ(rects[1001].left, before.at(1001).left);
  EXPECT_EQ(rects[1001].top, before.at(1001).top);
  EXPECT_EQ(rects[1132], before.at(1132));  // the search panel stays
}

TEST(MainWindowLayoutTest, StripOfTheDataGroupLeadsWithoutTheResultsStrip) {
  std::map<int, ControlRect> rects = TemplateRects();
  // An id absent from the map is a control the window lacks. The layout must then take x from
  // 1161, the next strip.
  rects.erase(1148);
  const ControlRect button = rects[1122];
  LayoutMainWindowControls(rects, 1200, 800);
  const int x = rects[1161].left;
  EXPECT_EQ(rects[1161].right, 1193);
  EXPECT_EQ(rects[1122], button);  // its group follows no strip
  EXPECT_EQ(rects[1140].left, x);
  EXPECT_EQ(rects[1182].left, x - 11);
  EXPECT_EQ(rects[1001].right, x - 18);
}

TEST(MainWindowLayoutTest, WithoutRecordStripsOnlyTheToolbarAndBottomMove) {
  std::map<int, ControlRect> rects = TemplateRects();
  rects.erase(1148);
  rects.erase(1161);
  rects.erase(1135);
  const std::map<int, ControlRect> before = rects;
  LayoutMainWindowControls(rects, 1000, 700);
  // With no bottom bar to measure from, the limit is the client height less 14, then less the
  // usual gap of 7: 679. With no strip there is no x either, so 1182 and the list keep their
  // template places.
  EXPECT_EQ(rects[1183].bottom, 700 - 14 - 7);
  EXPECT_EQ(rects[1182], before.at(1182));
  EXPECT_EQ(rects[1001], before.at(1001));
}

TEST(DateConditionTest, SearchDatesFollowTheCalendar) {
  struct Case {
    QDate today;
    const char* yesterday;
    const char* lastSevenDays;
  };
  // The seven days include today, so the range starts six days back: from 1 March 2024 that is 24
  // February, as the leap day counts. The cases cross the ends of months, a year and two century
  // years, of which only 2000 has a 29 February.
  const Case cases[] = {
      {QDate(2024, 3, 1), "20240229", "20240224-20240301"},
      {QDate(2023, 3, 1), "20230228", "20230223-20230301"},
      {QDate(2023, 3, 3), "20230302", "20230225-20230303"},
      {QDate(2026, 5, 10), "20260509", "20260504-20260510"},
      {QDate(2026, 1, 1), "20251231", "20251226-20260101"},
      {QDate(2100, 3, 1), "21000228", "21000223-21000301"},  // 2100 is no leap year
      {QDate(2000, 3, 1), "20000229", "20000224-20000301"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TodayCondition(c.today).ToDateRange(), DicomDateText(c.today));
    EXPECT_EQ(YesterdayCondition(c.today).ToDateRange(), c.yesterday) << c.today.toString().toStdString();
    EXPECT_EQ(LastSevenDaysCondition(c.today).ToDateRange(), c.lastSevenDays)
        << c.today.toString().toStdString();
  }
  EXPECT_EQ(DateCondition::Any().ToDateRange(), "");
  // The two dates are written in the order given; a start after the end is neither swapped nor
  // refused.
  EXPECT_EQ(DateCondition::Between(QDate(2026, 2, 1), QDate(2026, 1, 1)).ToDateRange(), "20260201-20260101");
}

class MainWindowTextsTest : public ::testing::Test {
 protected:
  // Reset on both sides, so that a test neither starts with dictionaries an earlier one loaded nor
  // leaves its own to the next.
  void SetUp() override { ResetLanguageDictionaries(); }
  void TearDown() override { ResetLanguageDictionaries(); }
};

TEST_F(MainWindowTextsTest, ToolTipsAreTranslatedAndCutTo79Units) {
  EXPECT_EQ(ToolTipText(1164), "Program Setup");
  EXPECT_EQ(ToolTipText(1151), "");  // Minimize To Tray has no tool
  EXPECT_EQ(ToolTipText(4242), "");
  SetInterfaceLanguage(1);
  EXPECT_EQ(ToolTipText(1163), TranslateText(1, "Exit"));
  // The check above would also hold if both calls fell back to the English text; this one shows
  // that a translation was found.
  EXPECT_NE(ToolTipText(1163), "Exit");
  // Every tip of every language fits the tool-tip buffer.
  for (int language = 0; language < kInterfaceLanguageCount; ++language) {
    SetInterfaceLanguage(language);
    // The limit counts UTF-16 units, not bytes or characters: a character outside the basic plane
    // takes two. Ids without a tip give an empty text and pass.
    for (int id = 1100; id < 1200; ++id) EXPECT_LE(Utf16Length(ToolTipText(id)), 79u);
  }
}

TEST_F(MainWindowTextsTest, StartupLanguageFromTheStoredValueOrTheUserLanguage) {
  struct Case {
    int stored;
    std::uint16_t uiLanguage;
    int expected;
  };
  // A stored value of -1 means no choice was stored, and only then does the user's Windows
  // language decide. A stored 0 is a real choice and wins, as the last case shows.
  for (const Case& c : {Case{-1, 0x080C, 1}, Case{-1, 0x180A, 0}, Case{-1, 0x0419, 0}, Case{-1, 0x0411, 13},
                        Case{-1, 0x040D, 10}, Case{6, 0x0409, 6}, Case{0, 0x040C, 0}}) {
    EXPECT_EQ(StartupInterfaceLanguage(c.stored, c.uiLanguage), c.expected)
        << c.stored << " " << c.uiLanguage;
  }
  EXPECT_EQ(InterfaceLanguageForWindowsLanguageId(WindowsLanguageIdForLocaleName("fr-BE")), 1);
  EXPECT_EQ(InterfaceLanguageForWindowsLanguageId(WindowsLanguageIdForLocaleName("es-PA")), 0);
  EXPECT_EQ(InterfaceLanguageForWindowsLanguageId(WindowsLanguageIdForLocaleName("ru")), 0);
}

TEST_F(MainWindowTextsTest, RightToLeftFixUpPutsTheMarkInFront) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // One mark at the end, a colon or three dots, moves to the front, and only one per call:
  // "Port:..." becomes "...Port:" with its colon still last. A second call would move that colon
  // as well, as the first case shows, so a text must go through the fix-up once only. Marks inside
  // a text or already in front stay.
  for (const Case& c : {Case{"...Port:", ":...Port"}, Case{"Port:...", "...Port:"}, Case{"Port:", ":Port"},
                        Case{"View...", "...View"}, Case{"...View", "...View"}, Case{":Port", ":Port"},
                        Case{"a:b", "a:b"}, Case{"a...b...", "a...b..."}, Case{"", ""}}) {
    EXPECT_EQ(FixWindowTextRightToLeft(c.text), c.shown) << c.text;
  }
}

}  // namespace
