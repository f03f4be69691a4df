#include "manager/ui/DialogUnits.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <cmath>

namespace {

std::optional<DialogBaseUnits> g_PinnedBaseUnits;

}  // namespace

QFont DialogFont() { return QApplication::font(); }

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return {(letters / 26 + 1) / 2, metrics.height()};
}

DialogBaseUnits CurrentBaseUnits() {
  return g_PinnedBaseUnits ? *g_PinnedBaseUnits : BaseUnitsOf(DialogFont());
}

void PinDialogBaseUnits(std::optional<DialogBaseUnits> units) { g_PinnedBaseUnits = units; }

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

QRect DialogUnitsToPixels(const DialogUnitRect& rect, DialogBaseUnits units) {
  return QRect(MulDiv(rect.x, units.x, 4), MulDiv(rect.y, units.y, 8), MulDiv(rect.width, units.x, 4),
               MulDiv(rect.height, units.y, 8));
}
