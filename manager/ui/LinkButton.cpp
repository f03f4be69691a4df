/*
 * Styles a flat push button as a link and hands its address to the desktop services when clicked.
 */
#include "manager/ui/LinkButton.h"

#include <QFontMetrics>

#include "manager/ui/DesktopServices.h"

LinkButton::LinkButton(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  // In a dialog Qt would otherwise let Enter press the link while it has the focus.
  setAutoDefault(false);
  setCursor(Qt::PointingHandCursor);
  setStyleSheet(
      "QPushButton { color: #0000EE; text-decoration: underline; border: none; text-align: left; }");
  connect(this, &QPushButton::clicked, this, [this] {
    if (!url_.empty()) Desktop().OpenUrl(url_);
  });
}

void LinkButton::SetUrl(const std::string& url) { url_ = url; }

void LinkButton::SizeToContent() {
  const QFontMetrics metrics(font());
  resize(metrics.horizontalAdvance(text()) + 4, std::max(height(), metrics.height() + 2));
}
