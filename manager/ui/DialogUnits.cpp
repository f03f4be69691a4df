#include "manager/ui/DialogUnits.h"

#include <QFont>
#include <QFontMetrics>
#include <cmath>

namespace {

std::optional<DialogBaseUnits> g_PinnedBaseUnits;

}  // namespace

QFont DialogFont() {
  // The templates were laid out in 8 points of the dialog face; fontconfig takes the desktop's
  // sans serif for it. The desktop's own default is larger, and texts outgrew their controls in it.
  QFont font(QStringLiteral("MS Shell Dlg"), 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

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
