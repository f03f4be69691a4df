// The product's own texts, in one place: the about box, the main window's bottom strip and its
// home-page command show these. The addresses are under the reserved ".example" domain until the
// product has addresses of its own.
#pragma once

inline constexpr const char* kProductTitle = "Reraz DICOM Worklist Server";
inline constexpr const char* kProductVersionText = "Version 2.5.3 (64 bit)";
inline constexpr const char* kProductHomePage = "https://www.corvane.example/reraz-worklist-server/";
inline constexpr const char* kProductContactAddress = "support@corvane.example";
// The about box shows both lines; the main window's strip shows the first.
inline constexpr const char* kCopyrightNotice = "Copyright \u00A9 2026 Corvane";
inline constexpr const char* kCopyrightNoticeSecondLine = "All rights reserved.";
