// The main window's own texts: strip captions, tool tips, the start-up language and the window's
// right-to-left fix-up of its template texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// Strip id and English caption of the seven caption strips.
extern const std::array<std::pair<int, std::string_view>, 7> kMainWindowStripCaptions;

// The English tool-tip text of a control; empty for a control without one.
std::string_view ToolTipEnglishText(int controlId);
// The tip shown for a control: its text in the current language, cut to at most 79 UTF-16 units
// (never inside a character). Empty for a control without one.
std::string ToolTipText(int controlId);

// The interface language at start: the stored "Interface Language" when it is not -1, else the one
// the user's UI language chooses.
int StartupInterfaceLanguage(int storedLanguage, std::uint16_t userUILanguageId);

// The window's second right-to-left fix-up, after TranslateText: a text whose first "..." stands
// after its first character and ends it gets its "..." in front; else a text whose first ':' stands
// after its first character and is its last gets its ':' in front.
std::string FixWindowTextRightToLeft(std::string text);
