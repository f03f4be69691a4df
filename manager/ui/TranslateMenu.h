// Translation of menus into the current interface language, with automatic mnemonics for the
// languages written in Latin script.
#pragma once

#include <string>
#include <vector>

class QMenu;

// The new texts of one menu level's items (given by position, '&' included) in a language with
// automatic mnemonics: each translation loses its '&' and gets one of its own, handed out shortest
// text first; an item whose translation has one character or none keeps its text.
std::vector<std::string> AssignAutomaticMnemonics(const std::vector<std::string>& itemTexts);

// Translates every item of the menu and of its submenus into g_InterfaceLanguage.
void TranslateMenu(QMenu* menu);
// Translates the one item at the position and, through TranslateMenu, its submenu.
void TranslateMenuItem(QMenu* menu, int position);
