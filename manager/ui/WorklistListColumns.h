// The 21 columns of the main window's worklist list: headings, widths for the list's width, and the
// text of each cell for one record.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "worklist/WorklistItem.h"

struct WorklistListColumn {
  std::string_view heading;  // English; the list translates it
  int baseWidth;             // pixels for a list 1,920 pixels wide
};

inline constexpr std::size_t kWorklistListColumnCount = 21;
extern const std::array<WorklistListColumn, kWorklistListColumnCount> kWorklistListColumns;

// The width of each column for a list whose client area is that wide: base width × width / 1920,
// truncated.
std::array<int, kWorklistListColumnCount> WorklistColumnWidths(int listClientWidth);

// "#,40;Patient Name,140;..." for CSortListCtrl::SetHeadings.
std::string WorklistHeadingsText(int listClientWidth);

// The 21 cell texts of a record shown as row `rowIndex` (0 for the first; column "#" shows 1).
std::array<std::string, kWorklistListColumnCount> WorklistRowTexts(const WorklistItem& item,
                                                                   std::size_t rowIndex);
