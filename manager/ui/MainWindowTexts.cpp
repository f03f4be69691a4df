/*
 * Holds the main window's English texts and turns them into what is shown. A tool tip is looked up
 * by control id, translated into the current interface language and then cut to length. The
 * start-up language choice and the right-to-left fix-up are separate functions that keep no state.
 */
#include "manager/ui/MainWindowTexts.h"

#include <algorithm>

#include "manager/ui/InterfaceLanguages.h"
#include "manager/ui/Localisation.h"
#include "manager/ui/ProductInfo.h"
#include "platform/Text.h"

const std::array<std::pair<int, std::string_view>, 7> kMainWindowStripCaptions = {{
    {1131, "Query Options"},
    {1144, "Search Database"},
    {1162, "Modality"},
    {1134, "Worklist Database"},
    {1148, "Search Results"},
    {1161, "Worklist Data"},
    {1135, kCopyrightNotice},
}};

namespace {

// Searched from the start by id, so the order is free; the array size must grow with each added
// entry.
constexpr std::array<std::pair<int, std::string_view>, 20> kToolTips = {{
    {1121, "Delete Record"},
    {1122, "View Record"},
    {1123, "Copy Record To Clipboard"},
    {1125, "Compose And Send HL7 Message"},
    {1140, "Create New Record"},
    {1141, "Edit Record"},
    {1142, "Duplicate Record"},
    {1153, "Compare HL7 Messages"},
    {1163, "Exit"},
    {1164, "Program Setup"},
    {1165, "Database To HL7 Field Mapping"},
    {1166, "Select Interface Language"},
    {1167, "Import HL7 Message From File"},
    {1169, "Query DICOM Worklist Node"},
    {1171, "Program Information"},
    {1173, "DICOM Network Log"},
    {1174, "Quick Start Guide"},
    {1175, "Open Log Folder"},
    {1177, "Send Record"},
    {1179, "Export Record"},
}};

constexpr std::size_t kToolTipUnits = 79;

// Every occurrence of `mark` removed, then one put in front.
std::string MoveMarkToFront(const std::string& text, std::string_view mark) {
  std::string rest;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, mark.size(), mark) == 0) {
      at += mark.size();
    } else {
      rest += text[at++];
    }
  }
  return std::string(mark) + rest;
}

}  // namespace

// The view points at a string literal from the table, so it stays valid while the program runs.
std::string_view ToolTipEnglishText(int controlId) {
  auto found = std::find_if(kToolTips.begin(), kToolTips.end(),
                            [&](const auto& tip) { return tip.first == controlId; });
  return found == kToolTips.end() ? std::string_view() : found->second;
}

std::string ToolTipText(int controlId) {
  const std::string_view english = ToolTipEnglishText(controlId);
  if (english.empty()) return {};
  // The cut comes after the translation, because the limit applies to the text shown and not to
  // the English.
  return Utf16Left(TranslateText(g_InterfaceLanguage, std::string(english)), kToolTipUnits);
}

int StartupInterfaceLanguage(int storedLanguage, std::uint16_t userUILanguageId) {
  // Only -1 means that nothing is stored; 0, which is English, counts as a choice.
  if (storedLanguage != -1) return storedLanguage;
  return InterfaceLanguageForWindowsLanguageId(userUILanguageId);
}

std::string FixWindowTextRightToLeft(std::string text) {
  const std::size_t dots = text.find("...");
  // "Save..." becomes "...Save", while "..." alone stays. The npos test matters because npos + 3
  // wraps to 2, which would match a two-character text such as "OK".
  if (dots != std::string::npos && dots >= 1 && dots + 3 == text.size()) return MoveMarkToFront(text, "...");
  const std::size_t colon = text.find(':');
  // Only the first colon is looked at, so "From: To:" is left unchanged.
  if (colon != std::string::npos && colon >= 1 && colon + 1 == text.size()) return MoveMarkToFront(text, ":");
  return text;
}
