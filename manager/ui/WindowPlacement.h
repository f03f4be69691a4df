// Where a second window goes beside a dialog on one screen: clear of the dialog where the screen
// has room for both, else over as little of it as it can and never over a part that must stay
// clear (the dialog's buttons). The dialog may move within the screen to make room.
#pragma once

#include <QRect>
#include <QSize>

struct WindowPlacement {
  QRect dialog;  // the dialog's frame where it is to stand
  QRect window;  // the second window's frame
};

// `room`: the screen's available area; `dialog`: the dialog's frame now; `window`: the second
// window's frame size; `keepClear`: the part of the dialog that the window never covers, relative
// to the dialog's frame. Preferred, among placements that cover the same: the dialog where it
// stands, then the window to its right, left, below, above.
WindowPlacement PlaceBeside(const QRect& room, const QRect& dialog, const QSize& window,
                            const QRect& keepClear);
