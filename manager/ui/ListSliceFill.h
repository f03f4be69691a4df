// Fills a long list without holding the user back: the rows join the list in slices of a few
// milliseconds' work, and the waiting events (paints, timers, the user's input) are handled between
// slices, so what they start sees the rows added so far. An event handled there may ask for the
// fill again (a new result): the running fill then starts over on the rows as they are now.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "manager/ui/CSortListCtrl.h"

class ListSliceFill {
 public:
  // Empties `list` and adds `count()` rows, made by `rowAt`. After each slice's events `stop` (when
  // given) is asked: true ends the fill there. Called again from those events, it only has the
  // running fill start over, and returns false. True once every row was added.
  bool Fill(CSortListCtrl& list, const std::function<std::size_t()>& count,
            const std::function<SortListRow(std::size_t)>& rowAt, std::chrono::milliseconds slice,
            const std::function<bool()>& stop = {});

 private:
  bool filling_ = false;
  bool restart_ = false;
};
