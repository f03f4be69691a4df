// Dialog units: the dialogs are designed in units of the dialog font, a quarter of its average
// character width across and an eighth of its height down, so they grow with the font.
#pragma once

#include <QRect>
#include <optional>

#include "manager/ui/DialogTemplate.h"

class QFont;

struct DialogBaseUnits {
  int x = 0;  // average width of A-Z and a-z, in pixels
  int y = 0;  // font height, in pixels
  bool operator==(const DialogBaseUnits&) const = default;
};

// The font every dialog is drawn in, and measured in: the templates' own, 8 points of the dialog face.
QFont DialogFont();
// The base units of a font: x = (width of the 52 letters / 26 + 1) / 2, y = its height.
DialogBaseUnits BaseUnitsOf(const QFont& font);
// The units in force: the pinned ones when set, else those of DialogFont().
DialogBaseUnits CurrentBaseUnits();
// Fixes the units whatever the font, so tests get pixel rectangles of their own; nullopt unpins.
void PinDialogBaseUnits(std::optional<DialogBaseUnits> units);

// a * b / c rounded half away from zero, as the dialog-unit conversion has always rounded.
int MulDiv(int a, int b, int c);
// x and width × base x / 4; y and height × base y / 8.
QRect DialogUnitsToPixels(const DialogUnitRect& rect, DialogBaseUnits units);
