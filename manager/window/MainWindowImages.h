// The images of the main window's 21 buttons and of the 23 language commands, drawn by the program
// itself: a coloured tile with a short sign (each in the DejaVu fonts Debian installs with Qt), so no
// image files are needed.
#pragma once

#include <QIcon>
#include <QSize>

// Desktops this wide or wider get the large images.
inline constexpr int kWideDesktopWidth = 1920;

// The image of an image button (Setup 1164 ... Minimize To Tray 1151); a null icon for another id.
QIcon MainWindowButtonImage(int buttonId, bool wideDesktop);
// Its size in pixels.
QSize MainWindowButtonImageSize(int buttonId, bool wideDesktop);

// The 32 x 32 image of a language's menu command.
QIcon LanguageImage(int language);
