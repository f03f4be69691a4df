// A second window beside a dialog: clear of it where the screen has room, else over as little of
// it as can be and never over its buttons.
#include "manager/ui/WindowPlacement.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The field-mapping dialog and the HL7 viewer as they come out at 6 × 13 dialog base units, with
// the dialog's row of buttons along its bottom.
const QSize kDialog(957, 515);
const QSize kViewer(905, 592);
const QRect kButtons(10, 481, 937, 23);

std::int64_t Area(const QRect& rect) {
  return rect.isEmpty() ? 0 : static_cast<std::int64_t>(rect.width()) * rect.height();
}

TEST(WindowPlacement, BesideWhereTheScreenHasRoomElseCoveringLeastAndNeverTheButtons) {
  const struct {
    const char* what;
    QRect room;
    QPoint dialogAt;
    QPoint dialogThen;     // where the dialog stands afterwards
    std::int64_t covered;  // pixels of the dialog under the window
    bool windowOnScreen;
  } cases[] = {
      {"room to the right: the dialog stays", QRect(0, 0, 1920, 1080), {50, 100}, {50, 100}, 0, true},
      {"centred: the dialog moves left to make room", QRect(0, 0, 1920, 1080), {481, 282}, {0, 282}, 0, true},
      {"a panel on the left: the room starts past it",
       QRect(40, 0, 1880, 1080),
       {481, 282},
       {40, 282},
       0,
       true},
      {"too small for both: one corner each",
       QRect(0, 0, 1280, 1024),
       {161, 254},
       {0, 509},
       (957 + 905 - 1280) * (515 + 592 - 1024),
       true},
      {"smaller than the two: the window starts below the buttons",
       QRect(0, 0, 800, 600),
       {0, 0},
       {0, 0},
       Area(QRect(0, 504, 905, 11)),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const WindowPlacement placement = PlaceBeside(c.room, QRect(c.dialogAt, kDialog), kViewer, kButtons);
    EXPECT_EQ(placement.dialog, QRect(c.dialogThen, kDialog));
    EXPECT_EQ(placement.window.size(), kViewer);
    EXPECT_FALSE(placement.window.intersects(kButtons.translated(placement.dialog.topLeft())));
    EXPECT_EQ(Area(placement.window & placement.dialog), c.covered);
    EXPECT_EQ(c.room.contains(placement.window), c.windowOnScreen);
    EXPECT_TRUE(c.room.contains(placement.window.topLeft())) << "its caption is on the screen";
  }
}

TEST(WindowPlacement, TheWindowPrefersTheRightThenTheLeftThenBelow) {
  const QRect room(0, 0, 3000, 2000);
  EXPECT_EQ(PlaceBeside(room, QRect({1000, 100}, kDialog), kViewer, kButtons).window.topLeft(),
            QPoint(1957, 100));
  EXPECT_EQ(PlaceBeside(room, QRect({2043, 100}, kDialog), kViewer, kButtons).window.topLeft(),
            QPoint(1138, 100));
  const QRect narrow(0, 0, 1000, 2000);
  EXPECT_EQ(PlaceBeside(narrow, QRect({0, 100}, kDialog), kViewer, kButtons).window.topLeft(),
            QPoint(0, 615));
}

}  // namespace
