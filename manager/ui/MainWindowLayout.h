// Where the main window's controls go for a client size. Pure rules over rectangles, so that the
// window only reads its controls' rectangles, calls this and moves what changed.
#pragma once

#include <map>

struct ControlRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const ControlRect&) const = default;
};

// Control id -> rectangle in client coordinates, only for the controls that exist. The function
// moves the toolbar's right end, the bottom strip, the dividers, the record panel and the list;
// every other control keeps its rectangle, and a missing control is skipped.
void LayoutMainWindowControls(std::map<int, ControlRect>& rects, int clientWidth, int clientHeight);

// The smallest client size at which the layout puts no control over another that it stood apart
// from in `templateRects` (the controls where the template places them). The layout moves the
// bottom strip by pixels while the record buttons keep their tops in dialog units, so at the
// template's own size the strip would run into the last button.
struct ClientSize {
  int width = 0;
  int height = 0;
  bool operator==(const ClientSize&) const = default;
};
ClientSize MainWindowMinimumClientSize(const std::map<int, ControlRect>& templateRects);
