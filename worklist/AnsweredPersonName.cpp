#include "worklist/AnsweredPersonName.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/Text.h"

namespace {

std::string AsTypedPersonName(const std::string& text) {
  std::string name = Trim(text);
  if (name.find_first_of("^=") == std::string::npos) std::replace(name.begin(), name.end(), ' ', '^');
  return name;
}

std::string AsHL7PersonName(const std::string& text) {
  const std::string name = Trim(text);
  if (name.find('=') != std::string::npos) return name;  // already in DICOM's groups
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = name.find('^', start);
    parts.push_back(Trim(std::string_view(name).substr(start, end == std::string::npos ? end : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  parts.resize(std::max<std::size_t>(parts.size(), 6));
  std::string suffix = parts[3];
  if (!parts[5].empty()) suffix += (suffix.empty() ? "" : " ") + parts[5];
  const std::string components[] = {parts[0], parts[1], parts[2], parts[4], suffix};
  std::size_t count = std::size(components);
  while (count > 0 && components[count - 1].empty()) --count;
  std::string dicom;
  for (std::size_t i = 0; i < count; ++i) dicom += (i == 0 ? "" : "^") + components[i];
  return dicom;
}

}  // namespace

std::string AnsweredPersonName(const std::string& stored, bool cameFromHL7) {
  return cameFromHL7 ? AsHL7PersonName(stored) : AsTypedPersonName(stored);
}
