// The program's icon (icon 128): a worklist sheet on a tile of the accent colour, drawn by the
// program in each size a desktop asks for, so no image file is needed. The main window carries it
// in its title bar and the task list; the notification-area icon shows its small size.
#pragma once

#include <QIcon>
#include <array>

// The sizes drawn, in pixels (square).
inline constexpr std::array<int, 6> kProgramIconSizes = {16, 24, 32, 48, 64, 256};

// The icon with one picture per size of kProgramIconSizes; never null.
QIcon ProgramIcon();
