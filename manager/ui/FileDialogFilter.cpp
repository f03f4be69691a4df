/*
 * Turns a bar-separated list of descriptions and patterns into Qt name filters. The text is cut at
 * the bars and read in pairs. Each pair's patterns are cut at the semicolons, widened by letter
 * case and joined with blanks behind the description.
 */
#include "manager/ui/FileDialogFilter.h"

#include <algorithm>

#include "platform/Text.h"

namespace {

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Drops empty entries and repeats, so "*.hl7" gives two patterns, itself and "*.HL7", its
// lower-case form being there already.
void AddOnce(std::vector<std::string>& patterns, std::string pattern) {
  if (!pattern.empty() && std::find(patterns.begin(), patterns.end(), pattern) == patterns.end())
    patterns.push_back(std::move(pattern));
}

}  // namespace

std::vector<std::string> ConvertFileFilter(std::string_view filter) {
  // The design's dialogs read the bars as NULs, so two in a row ("||") end the list wherever they stand.
  const std::vector<std::string> parts = Split(filter, '|');
  std::vector<std::string> filters;
  // A last part without a partner is ignored.
  for (std::size_t at = 0; at + 1 < parts.size(); at += 2) {
    const std::string description = Trim(parts[at]);
    // The untrimmed parts are tested, so "||" ends the list while a part of blanks does not.
    if (parts[at].empty() || parts[at + 1].empty()) break;
    std::vector<std::string> patterns;
    for (const std::string& part : Split(parts[at + 1], ';')) {
      const std::string pattern = Trim(part);
      if (pattern == "*.*" || pattern == "*") {
        AddOnce(patterns, "*");
        continue;
      }
      AddOnce(patterns, pattern);
      AddOnce(patterns, AsciiUpper(pattern));
      AddOnce(patterns, AsciiLower(pattern));
    }
    if (patterns.empty()) continue;
    std::string joined;
    for (const std::string& pattern : patterns) joined += (joined.empty() ? "" : " ") + pattern;
    filters.push_back(description + " (" + joined + ")");
  }
  return filters;
}
