#include "worklist/AnsweredPersonName.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/Text.h"

namespace {

// The text without the white space around it. A search that no index narrows makes the answered
// name of every row it reads: a text that begins and ends with a printable ASCII character, as
// nearly every name and component does, is taken as it stands, without a copy.
std::string_view Trimmed(std::string_view text, std::string& storage) {
  const auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
  if (text.empty() || (printable(text.front()) && printable(text.back()))) return text;
  storage = Trim(text);
  return storage;
}

std::string AsTypedPersonName(std::string_view text) {
  std::string storage;
  std::string name(Trimmed(text, storage));
  if (name.find_first_of("^=") == std::string::npos) std::replace(name.begin(), name.end(), ' ', '^');
  return name;
}

std::string AsHL7PersonName(std::string_view text) {
  std::string storage;
  const std::string_view name = Trimmed(text, storage);
  if (name.find('=') != std::string_view::npos) return std::string(name);  // already in DICOM's groups
  // family, given, middle, suffix, prefix, degree; the name type and what follows are no part of it
  std::array<std::string_view, 6> parts;
  std::array<std::string, 6> trimmed;
  std::size_t start = 0;
  for (std::size_t i = 0; i < parts.size() && start <= name.size(); ++i) {
    const std::size_t end = std::min(name.find('^', start), name.size());
    parts[i] = Trimmed(name.substr(start, end - start), trimmed[i]);
    start = end + 1;
  }
  std::string suffix(parts[3]);
  if (!parts[5].empty()) suffix.append(suffix.empty() ? "" : " ").append(parts[5]);
  const std::array<std::string_view, 5> components = {parts[0], parts[1], parts[2], parts[4], suffix};
  std::size_t count = components.size();
  while (count > 0 && components[count - 1].empty()) --count;
  std::string dicom;
  dicom.reserve(name.size());
  for (std::size_t i = 0; i < count; ++i) dicom.append(i == 0 ? "" : "^").append(components[i]);
  return dicom;
}

}  // namespace

std::string AnsweredPersonName(const std::string& stored, bool cameFromHL7) {
  return cameFromHL7 ? AsHL7PersonName(stored) : AsTypedPersonName(stored);
}

bool AnswerMayDiffer(std::string_view stored, bool cameFromHL7) {
  // Any byte that may begin white space (IsWhiteSpace's are below "!" or beyond ASCII).
  const auto mayBeSpace = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x21 || byte > 0x7E;
  };
  if (stored.empty()) return false;
  if (mayBeSpace(stored.front()) || mayBeSpace(stored.back())) return true;
  const bool groups = stored.find('=') != std::string_view::npos;
  if (!cameFromHL7)
    return !groups && stored.find('^') == std::string_view::npos &&
           stored.find(' ') != std::string_view::npos;
  if (groups) return false;
  if (stored.back() == '^') return true;
  std::size_t carets = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] != '^') continue;
    if (++carets == 3) return true;
    // Not the last byte: a name ending in "^" has been answered above.
    if ((i > 0 && mayBeSpace(stored[i - 1])) || mayBeSpace(stored[i + 1])) return true;
  }
  return false;
}
