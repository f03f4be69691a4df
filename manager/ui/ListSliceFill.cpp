#include "manager/ui/ListSliceFill.h"

#include <QCoreApplication>
#include <vector>

namespace {

// Adds the rows to the end of `list`; false when `stop` ended it after a slice's events.
bool AddRowsInSlices(CSortListCtrl& list, std::size_t count,
                     const std::function<SortListRow(std::size_t)>& rowAt, std::chrono::milliseconds slice,
                     const std::function<bool()>& stop) {
  using Clock = std::chrono::steady_clock;
  std::vector<SortListRow> rows;
  Clock::time_point sliceStart = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back(rowAt(i));
    if (Clock::now() - sliceStart < slice) continue;
    list.AddRows(std::move(rows));
    rows.clear();
    // Paints, timers and the user's input alike (PumpMessages would hold the input back).
    QCoreApplication::processEvents();
    if (stop()) return false;
    sliceStart = Clock::now();
  }
  list.AddRows(std::move(rows));
  return true;
}

}  // namespace

bool ListSliceFill::Fill(CSortListCtrl& list, const std::function<std::size_t()>& count,
                         const std::function<SortListRow(std::size_t)>& rowAt,
                         std::chrono::milliseconds slice, const std::function<bool()>& stop) {
  if (filling_) {
    // No row is left that points into results replaced meanwhile.
    restart_ = true;
    return false;
  }
  const auto stopped = [&] { return stop && stop(); };
  filling_ = true;
  bool whole = false;
  do {
    restart_ = false;
    list.DeleteAllItems();
    whole = AddRowsInSlices(list, count(), rowAt, slice, [&] { return restart_ || stopped(); });
  } while (!whole && restart_ && !stopped());
  filling_ = false;
  return whole;
}
