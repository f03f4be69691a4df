// Fills a long list without holding the user back: the rows join the list in slices of a few
// milliseconds' work, and the waiting events (paints, timers, the user's input) are handled between
// slices, so what they start sees the rows added so far.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "manager/ui/CSortListCtrl.h"

// Adds `count` rows, made by `rowAt`, to the end of `list`. After each slice's events `stop` is
// asked: true ends the fill there (what those events did may have replaced what `rowAt` reads), and
// the result is false. True when every row was added.
bool AddRowsInSlices(CSortListCtrl& list, std::size_t count,
                     const std::function<SortListRow(std::size_t)>& rowAt, std::chrono::milliseconds slice,
                     const std::function<bool()>& stop);
