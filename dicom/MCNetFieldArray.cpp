/*
 * Keeps a data set as a vector of separately owned elements sorted by tag, and renders it as log
 * text. SetField and AddField find their place by binary search, which is only valid while that
 * order holds, so code that writes to the vector directly must preserve it. FindField scans from
 * the front instead and does not depend on the order. Dump settles the character set first, then
 * prints each element and recurses into its items.
 */
#include "dicom/MCNetFieldArray.h"

#include <algorithm>
#include <new>

#include "dicom/CharacterSets.h"
#include "platform/Text.h"

namespace {

bool TagLess(const MCNetField& a, const MCNetField& b) {
  return a.group != b.group ? a.group < b.group : a.element < b.element;
}

std::unique_ptr<MCNetField> CopyOf(const MCNetField& field) {
  try {
    return std::make_unique<MCNetField>(field);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A 2-byte value as an unsigned 16-bit number, a 4-byte value as a signed 32-bit one, else 0.
std::int32_t ValueNumber(const MCNetField& field) {
  if (!field.value) return 0;
  const std::uint8_t* bytes = field.value.get();
  switch (field.ValueLength()) {
    case 2:
      return bytes[0] | bytes[1] << 8;
    case 4:
      // The top byte is widened to unsigned before the shift, because 0x80 or more shifted by 24
      // would not fit an int. Bytes FE FF FF FF give -2.
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) | bytes[1] << 8 | bytes[2] << 16 |
                                       static_cast<std::uint32_t>(bytes[3]) << 24);
    default:
      return 0;
  }
}

bool IsNumberVR(const MCNetField& field) {
  for (const char* vr : {"SS", "US", "SL", "UL", "FL", "OF", "FD"}) {
    if (field.HasVR(vr)) return true;
  }
  return false;
}

void DumpField(std::string& out, const std::string& prefix, const MCNetField& field) {
  const char* const p = prefix.c_str();
  // An undefined length, 0xFFFFFFFF, is printed as -1.
  const int size = static_cast<int>(field.ValueLength());
  if (field.HasVR("OB") || field.HasVR("OW") || field.HasVR("SQ") || field.HasVR("UN")) {
    // Binary values and sequences get a header line only; a sequence's contents follow from the
    // loop below.
    out += Format("%s%04X\t %04X\t %s\t %d\t\r\n", p, field.group, field.element, field.vr, size);
  } else if (field.group == 0x0000 && field.HasVR("US")) {
    // Command set numbers are shown in hexadecimal: bytes 30 80 print as 8030H.
    out += Format("%s%04X\t %04X\t %s\t %d\t %XH\r\n", p, field.group, field.element, field.vr, size,
                  static_cast<unsigned>(ValueNumber(field)));
  } else if (field.ValueLength() <= 4 && IsNumberVR(field)) {
    out += Format("%s%04X\t %04X\t %s\t %d\t %d\r\n", p, field.group, field.element, field.vr, size,
                  ValueNumber(field));
  } else {
    out += Format("%s%04X\t %04X\t %s\t %d\t ", p, field.group, field.element, field.vr, size);
    out += EscapeControlCharacters(field.GetValueText());  // the values came off the wire
    out += "\r\n";
  }
  // Items get no line of their own: their elements are printed one level deeper, 8 more spaces
  // each time, so 10 at the top and 18 inside a first sequence.
  const std::string inner = prefix + "        ";
  for (const MCNetField& item : field.items) {
    for (const MCNetField& element : item.items) DumpField(out, inner, element);
  }
}

}  // namespace

MCNetFieldArray::MCNetFieldArray(const MCNetFieldArray& other) { *this = other; }

MCNetFieldArray::~MCNetFieldArray() { Clear(); }

MCNetFieldArray& MCNetFieldArray::operator=(const MCNetFieldArray& other) {
  // Without this check Clear would destroy the elements about to be copied.
  if (this == &other) return *this;
  Clear();
  fields.reserve(other.fields.size());
  for (const auto& field : other.fields) {
    if (field) fields.push_back(std::make_unique<MCNetField>(*field));
  }
  return *this;
}

void MCNetFieldArray::Clear() { fields.clear(); }

// The elements are held in tag order, so a tag's place is found by a binary search; appending, the
// usual case of a set built or decoded in tag order, costs amortised constant time. Empty slots,
// which no operation here makes, are passed over as lesser.
namespace {

template <class Fields>
auto PlaceOfTag(Fields& fields, const MCNetField& field) {
  // Finds the first element whose tag is not less than the field's, or the end. An empty slot
  // counts as lesser, so callers can dereference any place but the end.
  return std::partition_point(fields.begin(), fields.end(),
                              [&](const auto& held) { return !held || TagLess(*held, field); });
}

}  // namespace

void MCNetFieldArray::SetField(const MCNetField* field) {
  if (field == nullptr) return;
  const auto at = PlaceOfTag(fields, *field);
  if (at != fields.end() && (*at)->HasTag(field->group, field->element)) {
    **at = *field;
    return;
  }
  // If memory for the copy runs out, the set stays as it was.
  std::unique_ptr<MCNetField> copy = CopyOf(*field);
  if (copy) fields.insert(at, std::move(copy));
}

void MCNetFieldArray::SetField(MCNetField&& field) {
  const auto at = PlaceOfTag(fields, field);
  if (at != fields.end() && (*at)->HasTag(field.group, field.element)) {
    **at = std::move(field);
    return;
  }
  fields.insert(at, std::make_unique<MCNetField>(std::move(field)));
}

void MCNetFieldArray::AddField(const MCNetField* field) {
  if (field == nullptr) return;
  std::unique_ptr<MCNetField> copy = CopyOf(*field);
  if (!copy) return;
  // Stops at the first greater tag, so a second (0008,0005) lands right after the first and
  // FindField still returns the earlier one.
  const auto at = std::partition_point(fields.begin(), fields.end(),
                                       [&](const auto& held) { return !held || !TagLess(*copy, *held); });
  fields.insert(at, std::move(copy));
}

MCNetField* MCNetFieldArray::FindField(std::uint16_t group, std::uint16_t element) {
  for (const auto& field : fields) {
    // The set keeps ownership. The pointer survives insertions, which move only the owning
    // pointers, and SetField overwrites the element in place.
    if (field && field->HasTag(group, element)) return field.get();
  }
  return nullptr;
}

const MCNetField* MCNetFieldArray::FindField(std::uint16_t group, std::uint16_t element) const {
  return const_cast<MCNetFieldArray*>(this)->FindField(group, element);
}

std::string MCNetFieldArray::Dump() {
  // Later dumps skip this block, so elements set afterwards are shown under the charset they came
  // with.
  if (charset.empty()) {
    const MCNetField* specificCharacterSet = FindField(0x0008, 0x0005);
    charset = specificCharacterSet ? specificCharacterSet->GetValueText() : DefaultCharset();
    for (const auto& field : fields) {
      if (field) field->charset = charset;
    }
  }
  if (fields.empty()) return {};
  std::string out = "        - Message Contents:\r\n          Group\t Elem\t VR\t Size\t Data\r\n";
  const std::string prefix(10, ' ');
  for (const auto& field : fields) {
    if (field) DumpField(out, prefix, *field);
  }
  return out;
}
