// The WORKLIST table as the store reads and writes it: rows are read by column position, so the
// column order (the template's columns, then those the upgrade added) is part of the file format.
#pragma once

#include <array>
#include <cstddef>

#include "worklist/WorklistItem.h"

struct WorklistColumn {
  const char* name;
  WorklistItem::TextField field;
};

// Column 0 is WORKLIST_PRKEY; these are columns 1 to 32, in table order.
inline constexpr std::size_t kWorklistTextColumnCount = WorklistItem::kTextCount;
extern const std::array<WorklistColumn, kWorklistTextColumnCount> kWorklistTextColumns;
