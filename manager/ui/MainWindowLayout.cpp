/*
 * Places the main window's controls by changing a map of rectangles in place, and finds the
 * smallest client size that this placement can bear. The layout fixes a lower limit from the
 * bottom strip, sets the record groups against the right edge, then derives the divider and list
 * from their left edge. The size search runs the same layout on copies of the template rectangles,
 * so changing a placement rule also changes the minimum.
 */
#include "manager/ui/MainWindowLayout.h"

#include <array>
#include <functional>
#include <iterator>
#include <utility>

namespace {

using ButtonLabel = std::pair<int, int>;

// Each pair is a button id, then the id of the label beside it; a label moves only when its button
// exists.
constexpr std::array<ButtonLabel, 7> kSearchResultsGroup = {
    {{1122, 1030}, {1141, 1031}, {1142, 1032}, {1177, 1033}, {1179, 1034}, {1123, 1035}, {1121, 1036}}};
constexpr std::array<ButtonLabel, 6> kWorklistDataGroup = {
    {{1140, 1037}, {1167, 1038}, {1169, 1039}, {1165, 1041}, {1125, 1040}, {1153, 1045}}};

ControlRect* Find(std::map<int, ControlRect>& rects, int id) {
  auto found = rects.find(id);
  return found == rects.end() ? nullptr : &found->second;
}

void MoveToLeft(ControlRect& rect, int left) {
  const int width = rect.Width();
  rect.left = left;
  rect.right = left + width;
}

void MoveToRight(ControlRect& rect, int right) {
  const int width = rect.Width();
  rect.right = right;
  rect.left = right - width;
}

// The caption strip goes to the right edge; its buttons line up under its left edge, each label 4
// pixels right of its button. X becomes the strip's left edge.
template <std::size_t N>
void PlaceRecordGroup(std::map<int, ControlRect>& rects, int stripId, const std::array<ButtonLabel, N>& group,
                      int clientWidth, int& x) {
  ControlRect* strip = Find(rects, stripId);
  // Without its strip the whole group stays put and x keeps the value the caller had.
  if (!strip) return;
  MoveToRight(*strip, clientWidth - 7);
  x = strip->left;
  for (const auto& [buttonId, labelId] : group) {
    ControlRect* button = Find(rects, buttonId);
    if (!button) continue;
    MoveToLeft(*button, x);
    if (ControlRect* label = Find(rects, labelId)) MoveToLeft(*label, button->right + 4);
  }
}

}  // namespace

void LayoutMainWindowControls(std::map<int, ControlRect>& rects, int clientWidth, int clientHeight) {
  const int w = clientWidth;
  const int h = clientHeight;

  if (ControlRect* frame = Find(rects, 1020)) {
    frame->right = w - 9;
    ControlRect* label = Find(rects, 1044);
    if (label) MoveToRight(*label, w - 18);
    if (ControlRect* button = Find(rects, 1151)) {
      const int labelWidth = label ? label->Width() : 0;
      // Centres the button on the label: with w = 1000, a label 80 wide and a button 32 wide, the
      // right edge is 982 - 24 = 958.
      MoveToRight(*button, w - 18 - (labelWidth - button->Width()) / 2);
    }
  }

  int limit = h - 14;
  if (ControlRect* strip = Find(rects, 1135)) {
    const int height = strip->Height();
    strip->bottom = h - 9;
    strip->top = strip->bottom - height;
    strip->right = w - 9;
    limit = strip->top;
  }
  // With h = 600 and a strip 20 high, the strip spans 571 to 591 and the limit is 564; without a
  // strip it is 579.
  limit -= 7;

  if (ControlRect* divider = Find(rects, 1183)) {
    divider->right = divider->left + 4;
    divider->bottom = limit;
  }

  int x = 0;
  PlaceRecordGroup(rects, 1148, kSearchResultsGroup, w, x);
  // Runs second, so when both strips exist the left edge of this one decides x.
  PlaceRecordGroup(rects, 1161, kWorklistDataGroup, w, x);

  if (x == 0) return;
  if (ControlRect* divider = Find(rects, 1182)) {
    // With x = 793 the divider spans 782 to 786 and the list ends at 775, a gap of 7 on either
    // side of the divider.
    divider->left = x - 11;
    divider->right = divider->left + 4;
    divider->bottom = limit;
  }
  if (x - 11 == 0) return;
  if (ControlRect* strip = Find(rects, 1134)) strip->right = x - 18;
  if (ControlRect* list = Find(rects, 1001)) {
    list->right = x - 18;
    list->bottom = limit;
  }
}

namespace {

bool Overlap(const ControlRect& a, const ControlRect& b) {
  // The comparisons are strict, so rectangles that only share an edge do not overlap.
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Whether the layout at that size puts two controls over each other that stood apart.
bool NewOverlap(const std::map<int, ControlRect>& templateRects, int width, int height) {
  std::map<int, ControlRect> rects = templateRects;
  LayoutMainWindowControls(rects, width, height);
  for (auto a = rects.begin(); a != rects.end(); ++a) {
    for (auto b = std::next(a); b != rects.end(); ++b) {
      // The layout adds and removes no ids, so at() finds both; pairs that already overlap in the
      // template are not counted.
      if (Overlap(a->second, b->second) && !Overlap(templateRects.at(a->first), templateRects.at(b->first)))
        return true;
    }
  }
  return false;
}

// The smallest value in [0, largest] for which `clear` holds, `clear` holding from some value on:
// a larger size only moves the strip and the record panel away from the controls that stay.
int SmallestClear(int largest, const std::function<bool(int)>& clear) {
  int low = 0;
  int high = largest;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    // A clear middle stays in the range as a possible answer, while a failing one is excluded. The
    // value `largest` itself is never tested, so it is returned when nothing below it is clear.
    if (clear(middle))
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

}  // namespace

ClientSize MainWindowMinimumClientSize(const std::map<int, ControlRect>& templateRects) {
  constexpr int kLargest = 16384;  // no screen is larger
  ClientSize size;
  // The height is searched at the largest width, where the record panel is far from the controls
  // on the left; the width search then needs that height.
  size.height =
      SmallestClear(kLargest, [&](int height) { return !NewOverlap(templateRects, kLargest, height); });
  size.width =
      SmallestClear(kLargest, [&](int width) { return !NewOverlap(templateRects, width, size.height); });
  return size;
}
