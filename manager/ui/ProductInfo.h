// The product's own texts, in one place: the about box, the main window's bottom strip and its
// home-page and guide commands show these. The addresses are under the reserved ".example" domain until the
// product has addresses of its own.
#pragma once

#include <array>

inline constexpr const char* kProductTitle = "Reraz DICOM Worklist Server";
inline constexpr const char* kProductVersionText = "Version 2.5.3 (64 bit)";
inline constexpr const char* kProductHomePage = "https://www.corvane.example/reraz-worklist-server/";
// The quick-start guide of each interface language, by its index (English 0 to Hindi 22).
inline constexpr std::array<const char*, 23> kQuickStartGuides = {
    "https://www.corvane.example/reraz-worklist-server/guide/en/",
    "https://www.corvane.example/reraz-worklist-server/guide/fr/",
    "https://www.corvane.example/reraz-worklist-server/guide/de/",
    "https://www.corvane.example/reraz-worklist-server/guide/it/",
    "https://www.corvane.example/reraz-worklist-server/guide/es/",
    "https://www.corvane.example/reraz-worklist-server/guide/pt/",
    "https://www.corvane.example/reraz-worklist-server/guide/el/",
    "https://www.corvane.example/reraz-worklist-server/guide/sr/",
    "https://www.corvane.example/reraz-worklist-server/guide/bg/",
    "https://www.corvane.example/reraz-worklist-server/guide/sq/",
    "https://www.corvane.example/reraz-worklist-server/guide/he/",
    "https://www.corvane.example/reraz-worklist-server/guide/ar/",
    "https://www.corvane.example/reraz-worklist-server/guide/zh/",
    "https://www.corvane.example/reraz-worklist-server/guide/ja/",
    "https://www.corvane.example/reraz-worklist-server/guide/ko/",
    "https://www.corvane.example/reraz-worklist-server/guide/nl/",
    "https://www.corvane.example/reraz-worklist-server/guide/sv/",
    "https://www.corvane.example/reraz-worklist-server/guide/pl/",
    "https://www.corvane.example/reraz-worklist-server/guide/ro/",
    "https://www.corvane.example/reraz-worklist-server/guide/uk/",
    "https://www.corvane.example/reraz-worklist-server/guide/ru/",
    "https://www.corvane.example/reraz-worklist-server/guide/tr/",
    "https://www.corvane.example/reraz-worklist-server/guide/hi/",
};
inline constexpr const char* kProductContactAddress = "support@corvane.example";
// The about box shows both lines; the main window's strip shows the first.
inline constexpr const char* kCopyrightNotice = "Copyright \u00A9 2026 Corvane";
inline constexpr const char* kCopyrightNoticeSecondLine = "All rights reserved.";
