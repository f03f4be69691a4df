#include "dicom/DicomDictionary.h"

#include <cstring>
#include <unordered_map>

namespace {

std::uint32_t TagKey(std::uint16_t group, std::uint16_t element) {
  return static_cast<std::uint32_t>(element) << 16 | group;
}

// Every lookup of a set or decoded element comes here, so the linear tables get an index, built on
// first use: the first row of a tag wins, element rows before command rows.
class DictionaryIndex {
 public:
  DictionaryIndex() {
    rows.reserve(ElementDictionarySize + CommandDictionarySize);
    for (std::size_t i = 0; i < ElementDictionarySize; ++i) Add(ElementDictionary[i]);
    for (std::size_t i = 0; i < CommandDictionarySize; ++i) Add(CommandDictionary[i]);
  }

  const DictionaryRow* Find(std::uint16_t group, std::uint16_t element) const {
    const auto found = rows.find(TagKey(group, element));
    return found == rows.end() ? nullptr : found->second;
  }

 private:
  void Add(const DictionaryRow& row) { rows.emplace(TagKey(row.group, row.element), &row); }

  std::unordered_map<std::uint32_t, const DictionaryRow*> rows;
};

// Repeating groups are stored once in the tables.
std::uint16_t FoldGroup(std::uint16_t group) {
  if ((group & 0xFF00) == 0x5400) group = 0x5400;
  if ((group & 0xF000) == 0x6000) group = 0x6000;
  return group;
}

// Private rows the decoder knows beside the standard ones.
const DictionaryRow PrivateDecoderRows[] = {
    {0x2671, 0x0010, "Private Creator", "LO"},
    {0x2671, 0x0020, "Private Text", "UT"},
    {0x2671, 0x0030, "Private Text", "UT"},
};

DicomDictionaryEntry MakeEntry(const DictionaryRow& row) {
  DicomDictionaryEntry entry{};
  entry.group = row.group;
  entry.element = row.element;
  std::strncpy(entry.name, row.name, sizeof entry.name - 1);
  // The row's VRs follow one another, each ended by NUL, within its 10 bytes.
  char* const targets[] = {entry.vr, entry.vr2, entry.vr3};
  std::size_t offset = 0;
  for (char* target : targets) {
    if (offset >= sizeof row.vr || row.vr[offset] == '\0') break;
    const std::size_t length = strnlen(row.vr + offset, sizeof row.vr - offset);
    std::memcpy(target, row.vr + offset, length < 2 ? length : 2);
    offset += length + 1;
  }
  return entry;
}

}  // namespace

const DictionaryRow* FindDictionaryRow(std::uint16_t group, std::uint16_t element) {
  static const DictionaryIndex index;
  return index.Find(FoldGroup(group), element);
}

CDicomDictionary::CDicomDictionary() {
  for (std::size_t i = 0; i < ElementDictionarySize; ++i) {
    const DictionaryRow& row = ElementDictionary[i];
    entries.emplace(TagKey(row.group, row.element), MakeEntry(row));  // the first row of a tag wins
  }
  for (const DictionaryRow& row : PrivateDecoderRows) {
    entries.emplace(TagKey(row.group, row.element), MakeEntry(row));
  }
}

const DicomDictionaryEntry* CDicomDictionary::Find(std::uint16_t group, std::uint16_t element) const {
  if (entries.empty()) return nullptr;
  const auto found = entries.find(TagKey(group, element));
  return found == entries.end() ? nullptr : &found->second;
}

CDicomDictionary g_DicomDictionary;

std::string GetDictionaryVR(std::uint16_t group, std::uint16_t element) {
  const DicomDictionaryEntry* entry = g_DicomDictionary.Find(group, element);
  return entry ? std::string(entry->vr) : std::string();
}
