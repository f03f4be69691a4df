// Colours are written as the design gives them, 0x00BBGGRR: blue in the high byte, red in the low.
#pragma once

#include <QColor>
#include <cstdint>

using COLORREF = std::uint32_t;

// The accent of the title bars and the header strip: RGB(0, 135, 185), with white text.
inline constexpr COLORREF kAccentColour = 0xB98700;
inline constexpr COLORREF kWhite = 0xFFFFFF;

inline QColor ColorFromColorref(COLORREF colour) {
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}
