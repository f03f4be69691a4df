#include "manager/ui/WindowPlacement.h"

#include <QPoint>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>
#include <vector>

namespace {

std::int64_t Area(const QRect& rect) {
  return rect.isEmpty() ? 0 : static_cast<std::int64_t>(rect.width()) * rect.height();
}

// The top-left that keeps a rectangle of `size` inside `room` as far as it can: one larger than
// the room keeps to its top-left edge, so its caption stays on the screen.
QPoint Inside(const QRect& room, QPoint topLeft, const QSize& size) {
  topLeft.setX(std::max(room.left(), std::min(topLeft.x(), room.right() + 1 - size.width())));
  topLeft.setY(std::max(room.top(), std::min(topLeft.y(), room.bottom() + 1 - size.height())));
  return topLeft;
}

}  // namespace

WindowPlacement PlaceBeside(const QRect& room, const QRect& dialog, const QSize& window,
                            const QRect& keepClear) {
  const QSize dialogSize = dialog.size();
  const QPoint here = Inside(room, dialog.topLeft(), dialogSize);
  // Where the dialog may stand: where it is, at the screen's edges in line with that, and in the
  // screen's corners.
  const QPoint farCorner(room.right() + 1 - dialogSize.width(), room.bottom() + 1 - dialogSize.height());
  const std::vector<QPoint> dialogPlaces = {
      here,
      {room.left(), here.y()},
      {farCorner.x(), here.y()},
      {here.x(), room.top()},
      {here.x(), farCorner.y()},
      room.topLeft(),
      {farCorner.x(), room.top()},
      {room.left(), farCorner.y()},
      farCorner,
  };

  // Ranked by: covers the part to keep clear, lies off the screen, covers the dialog, moves it,
  // then the order of the places tried.
  using Rank = std::tuple<bool, std::int64_t, std::int64_t, int, int>;
  Rank best{true, std::numeric_limits<std::int64_t>::max(), 0, 0, 0};
  WindowPlacement placement{dialog, QRect(dialog.topLeft(), window)};
  int order = 0;
  for (const QPoint& dialogPlace : dialogPlaces) {
    const QRect dialogRect(Inside(room, dialogPlace, dialogSize), dialogSize);
    const QRect clear = keepClear.translated(dialogRect.topLeft());
    const std::vector<QPoint> beside = {
        {dialogRect.right() + 1, dialogRect.top()},
        {dialogRect.left() - window.width(), dialogRect.top()},
        {dialogRect.left(), dialogRect.bottom() + 1},
        {dialogRect.left(), dialogRect.top() - window.height()},
        room.topLeft(),
        {room.right() + 1 - window.width(), room.top()},
        {room.left(), room.bottom() + 1 - window.height()},
        {room.right() + 1 - window.width(), room.bottom() + 1 - window.height()},
    };
    std::vector<QRect> windowRects;
    for (const QPoint& place : beside) windowRects.emplace_back(Inside(room, place, window), window);
    // Where the screen is too small for any of those to leave the buttons clear: just below them,
    // its caption on the screen and the rest running off it.
    windowRects.emplace_back(Inside(room, {dialogRect.left(), clear.bottom() + 1}, {window.width(), 1}),
                             window);
    const int moved = (dialogRect.topLeft() - here).manhattanLength();
    for (const QRect& windowRect : windowRects) {
      const Rank rank{windowRect.intersects(clear), Area(windowRect) - Area(windowRect & room),
                      Area(windowRect & dialogRect), moved, order++};
      if (rank < best) {
        best = rank;
        placement = {dialogRect, windowRect};
      }
    }
  }
  return placement;
}
