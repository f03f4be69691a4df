/*
 * Carries text between the program's UTF-8 strings and the widgets. The setters go through
 * DisplayText and the getters through FromDisplayText, so a text that is set and read back
 * compares equal whatever the interface language.
 */
#include "manager/ui/ControlText.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include "manager/ui/InterfaceLanguages.h"
#include "manager/ui/Localisation.h"

QString DisplayText(std::string_view text) {
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // An empty text gets no mark, so an empty label stays empty.
  if (IsRightToLeft(g_InterfaceLanguage) && !shown.isEmpty()) shown.prepend(QChar(kLeftToRightMark));
  return shown;
}

std::string FromDisplayText(const QString& shown) {
  // Tests the text and not the language, so a label written before a language switch still loses
  // its mark.
  if (shown.startsWith(QChar(kLeftToRightMark))) return shown.mid(1).toStdString();
  return shown.toStdString();
}

std::string ControlText(const QWidget* control) {
  if (const auto* label = qobject_cast<const QLabel*>(control)) return FromDisplayText(label->text());
  if (const auto* button = qobject_cast<const QAbstractButton*>(control))
    return FromDisplayText(button->text());
  if (const auto* group = qobject_cast<const QGroupBox*>(control)) return FromDisplayText(group->title());
  return {};
}

void SetControlText(QWidget* control, std::string_view text) {
  if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(DisplayText(text));
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(DisplayText(text));
  } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
    group->setTitle(DisplayText(text));
  }
}

std::string WindowTitleText(const QWidget* window) { return FromDisplayText(window->windowTitle()); }

void SetWindowTitleText(QWidget* window, std::string_view text) { window->setWindowTitle(DisplayText(text)); }
