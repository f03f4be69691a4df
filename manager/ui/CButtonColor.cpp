/*
 * Paints a coloured strip with one line of bold text, wholly in paintEvent. The setters only store
 * a value and ask for a repaint, so several changes in a row can end in one painting.
 */
#include "manager/ui/CButtonColor.h"

#include <QFontMetrics>
#include <QPainter>

#include "manager/ui/ControlText.h"
#include "manager/ui/DialogUnits.h"

CButtonColor::CButtonColor(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  // Keeps Enter in a dialog from pressing the strip.
  setAutoDefault(false);
  setFocusPolicy(Qt::NoFocus);
}

void CButtonColor::SetColours(COLORREF fill, COLORREF text) {
  fillColour_ = fill;
  textColour_ = text;
  update();
}

void CButtonColor::SetCaption(const std::string& caption) {
  caption_ = caption;
  update();
}

void CButtonColor::SetCentred(bool centred) {
  centred_ = centred;
  update();
}

void CButtonColor::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect area = rect();
  painter.fillRect(area, ColorFromColorref(fillColour_));
  // A divider bar has no caption and is finished once filled.
  if (caption_.empty()) return;
  QFont font = DialogFont();
  font.setPointSize(9);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(ColorFromColorref(textColour_));
  const int textHeight = QFontMetrics(font).height();
  area.adjust(4, 0, -4, 0);
  const int gap = (area.height() - textHeight) / 2;
  // Centres the line vertically: a height of 30 and a text of 14 give a gap of 8 above and below.
  area.adjust(0, gap, 0, -gap);
  const Qt::Alignment alignment = (centred_ ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop;
  painter.drawText(area, static_cast<int>(alignment) | Qt::TextSingleLine, DisplayText(caption_));
}
