#include "manager/ui/ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>

namespace {

const QColor kAccent(0x00, 0x87, 0xB9);  // the title strips' COLORREF 0xB98700
const QColor kAccentDark(0x00, 0x5E, 0x82);
const QColor kLine(0x9A, 0xA5, 0xB1);

// One picture drawn for its size: whole-pixel edges for the small ones, so 16 x 16 stays sharp.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const double unit = size / 16.0;
  const auto snap = [&](double v) { return size < 48 ? std::round(v * unit) : v * unit; };

  // The tile.
  QLinearGradient fill(0, 0, 0, size);
  fill.setColorAt(0, kAccent);
  fill.setColorAt(1, kAccentDark);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(0, 0, size, size), 3 * unit, 3 * unit);

  // The sheet, with three scheduled steps: a mark and a line each.
  const QRectF sheet(QPointF(snap(3), snap(2)), QPointF(snap(13), snap(14)));
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(sheet, 1 * unit, 1 * unit);
  const double mark = std::max(1.0, snap(2));
  const double thickness = std::max(1.0, snap(1.5));
  for (int row = 0; row < 3; ++row) {
    const double top = snap(4 + row * 3.5);
    painter.setBrush(row == 0 ? QColor(0x2E, 0x8B, 0x57) : kAccent);
    painter.drawRect(QRectF(snap(4.5), top, mark, mark));
    painter.setBrush(kLine);
    const double lineTop = top + (mark - thickness) / 2;
    painter.drawRect(QRectF(QPointF(snap(7.5), lineTop), QPointF(snap(11.5), lineTop + thickness)));
  }
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : kProgramIconSizes) icon.addPixmap(DrawIcon(size));
  return icon;
}
