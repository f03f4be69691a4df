// The one place where a translated text meets a widget. The dialogs were laid out left to right and
// stay unmirrored in every language; in Hebrew and Arabic a text that begins with a right-to-left
// letter would still be laid out as a right-to-left paragraph, putting the "..." that TranslateText
// moved to the front on the right. So while one of those languages is current every text shown is
// led by U+200E (LEFT-TO-RIGHT MARK), and every text read back loses it again, so the texts the
// program keeps and compares stay byte-exact.
#pragma once

#include <QString>
#include <string>
#include <string_view>

class QWidget;

inline constexpr char16_t kLeftToRightMark = u'\u200E';

// The text as shown: led by the mark while the current interface language is right to left.
QString DisplayText(std::string_view text);
// The text as the program keeps it: without a leading mark.
std::string FromDisplayText(const QString& shown);

// The text of a labelled control (label, button, check box, radio button, group box); empty for
// any other widget, whose content is data, never a text to translate.
std::string ControlText(const QWidget* control);
// Sets that text; does nothing to other widgets.
void SetControlText(QWidget* control, std::string_view text);

std::string WindowTitleText(const QWidget* window);
void SetWindowTitleText(QWidget* window, std::string_view text);
