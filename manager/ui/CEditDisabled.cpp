/*
 * Shows text in a box without a caret that the mouse can still select, turning CR LF into LF on
 * the way in and back on the way out.
 */
#include "manager/ui/CEditDisabled.h"

#include <QPalette>

CEditDisabled::CEditDisabled(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setCursorWidth(0);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  viewport()->setCursor(Qt::ArrowCursor);
  QPalette colours = palette();
  // Each colour group has its own Base, the fill behind the text, so all three must be set.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    colours.setColor(group, QPalette::Base, colours.color(group, QPalette::Window));
  setPalette(colours);
}

void CEditDisabled::SetText(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  setPlainText(shown);
}

std::string CEditDisabled::Text() const {
  QString text = toPlainText();
  // A lone LF given to SetText also comes back as CR LF.
  text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return text.toStdString();
}

void CEditDisabled::AcceptTyping() {
  setReadOnly(false);
  setTextInteractionFlags(Qt::TextEditorInteraction);
  setCursorWidth(1);
  viewport()->setCursor(Qt::ArrowCursor);
}
