#include "dicom/MCNetField.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "dicom/CharacterSets.h"
#include "dicom/DicomDictionary.h"

namespace {

constexpr char kDefaultCharset[] = "ISO_IR 100";

// Items and delimiters always have 8-byte headers.
std::uint32_t HeaderSize(const MCNetField& field, bool explicitVR) {
  return explicitVR && !field.IsItem() && IsLongVR(field.vr) ? 12 : 8;
}

// A copy of `length` bytes, or null when memory cannot be had.
std::unique_ptr<std::uint8_t[]> CopyBytes(const void* data, std::size_t length) {
  std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[length]);
  if (copy) std::memcpy(copy.get(), data, length);
  return copy;
}

// The size rules of sequences and items. A container is a sequence, or an undefined-length element
// that holds items the way a sequence does. Measuring a mutable element also stores the lengths of
// its defined-length items, as the decoder wants; a const one is only measured.
template <class Field>
std::uint32_t ElementSize(Field& field, bool explicitVR);

template <class Field>
std::uint32_t ItemSize(Field& item, bool explicitVR) {
  if (item.HasVR("OB")) return 8 + item.ValueLength();  // a fragment of encapsulated data
  std::uint32_t sum = 0;
  for (auto& element : item.items) sum += ElementSize(element, explicitVR);
  if (item.length32 == kUndefinedLength) return 8 + sum + 8;
  if constexpr (!std::is_const_v<Field>) item.length32 = sum;
  return 8 + sum;
}

template <class Field>
std::uint32_t ElementSize(Field& field, bool explicitVR) {
  const std::uint32_t header = explicitVR && IsLongLengthVR(field.vr) && field.length16 == 0 ? 12 : 8;
  if (!field.IsContainer(explicitVR)) return header + field.ValueLength();
  const bool itemsExplicit = explicitVR && !field.HasVR("UN");
  std::uint32_t sum = header;
  for (auto& item : field.items) sum += ItemSize(item, itemsExplicit);
  return field.length32 == kUndefinedLength ? sum + 8 : sum;
}

template <class Field>
std::uint32_t SizeOf(Field& field, bool explicitVR) {
  return field.IsItem() ? ItemSize(field, explicitVR) : ElementSize(field, explicitVR);
}

}  // namespace

bool IsLongVR(std::string_view vr) {
  static constexpr std::string_view kLongVRs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                                  "SV", "UC", "UN", "UR", "UT", "UV"};
  return std::find(std::begin(kLongVRs), std::end(kLongVRs), vr) != std::end(kLongVRs);
}

bool IsLongLengthVR(std::string_view vr) { return vr.empty() || IsLongVR(vr); }

void SwapValueBytes(std::string_view vr, std::uint8_t* bytes, std::size_t length) {
  std::size_t unit = 0;
  if (vr == "OW" || vr == "SS" || vr == "US" || vr == "AT") {
    unit = 2;
  } else if (vr == "SL" || vr == "UL" || vr == "FL" || vr == "OF" || vr == "OL") {
    unit = 4;
  } else if (vr == "FD" || vr == "OD" || vr == "SV" || vr == "UV" || vr == "OV") {
    unit = 8;
  }
  if (unit == 0 || bytes == nullptr) return;
  for (std::size_t at = 0; at + unit <= length; at += unit) std::reverse(bytes + at, bytes + at + unit);
}

void SwapValueBytes(MCNetField& field) {
  SwapValueBytes(field.vr, field.value.get(), field.value ? field.ValueLength() : 0);
}

MCNetField::MCNetField() = default;

MCNetField::MCNetField(const MCNetField& other)
    : group(other.group),
      element(other.element),
      length16(other.length16),
      length32(other.length32),
      charset(other.charset),
      items(other.items) {
  std::memcpy(vr, other.vr, sizeof vr);
  std::memcpy(name, other.name, sizeof name);
  const std::uint32_t length = other.ValueLength();
  if (length != 0 && length != kUndefinedLength && other.value) {
    value = CopyBytes(other.value.get(), length);
    if (!value) length16 = length32 = 0;  // never claim bytes that are not held
  }
}

MCNetField::MCNetField(std::uint16_t group, std::uint16_t element) : group(group), element(element) {
  LookupVR();
  LookupName();
}

MCNetField::~MCNetField() { Clear(); }

MCNetField& MCNetField::operator=(const MCNetField& other) {
  // Copied before this element changes, as `other` may be one of its own items.
  if (this != &other) *this = MCNetField(other);
  return *this;
}

void MCNetField::Clear() {
  group = 0;
  element = 0;
  vr[0] = '\0';
  name[0] = '\0';
  length16 = 0;
  length32 = 0;
  value.reset();
  charset = kDefaultCharset;
  items.clear();
}

void MCNetField::SetValue(std::uint16_t newGroup, std::uint16_t newElement, std::uint32_t length,
                          const void* data) {
  Clear();
  group = newGroup;
  element = newElement;
  LookupVR();
  LookupName();
  if (length == kUndefinedLength) {
    length32 = kUndefinedLength;
    return;
  }
  const bool longForm = IsLongVR(vr);
  std::uint32_t held = longForm ? length : (length & 0xFFFF);
  if (held == 0 || data == nullptr) return;
  // Values travel with an even length; a short-form value that cannot grow keeps its odd length.
  const bool pad = held % 2 != 0 && (longForm || held < 0xFFFF);
  value.reset(new (std::nothrow) std::uint8_t[held + (pad ? 1 : 0)]);
  if (!value) return;
  std::memcpy(value.get(), data, held);
  if (pad) value[held++] = HasVR("UI") ? '\0' : ' ';
  if (longForm) {
    length32 = held;
  } else {
    length16 = static_cast<std::uint16_t>(held);
  }
}

std::uint32_t MCNetField::GetEncodedLength(bool explicitVR) const {
  // An undefined length says nothing of the size: measure what is held, delimiters included.
  if (ValueLength() == kUndefinedLength && (IsItem() || IsContainer(explicitVR))) {
    return SizeOf(*this, explicitVR);
  }
  return ValueLength() + HeaderSize(*this, explicitVR);
}

bool MCNetField::AddItem(bool explicitVR, const MCNetField* item) {
  if (item == nullptr || !HoldsItems()) return false;
  return AddItem(explicitVR, MCNetField(*item));
}

bool MCNetField::AddItem(bool explicitVR, MCNetField&& item) {
  if (!HoldsItems()) return false;
  // Held items of defined length already sum to `length32`: only the new one is measured, so a
  // sequence or item of n entries is built in O(n). An undefined length is measured once, whole.
  const bool summed = !items.empty() && length32 != kUndefinedLength;
  items.push_back(std::move(item));
  if (summed) {
    length32 += items.back().GetEncodedLength(explicitVR);
  } else {
    std::uint32_t sum = 0;
    for (const MCNetField& held : items) sum += held.GetEncodedLength(explicitVR);
    length32 = sum;
  }
  return true;
}

bool MCNetField::HoldsItems() const {
  // A value of its own would disagree with a length summed over items: its bytes are what the
  // copy and the encoder read.
  if (value || length16 != 0) return false;
  if (IsItem()) return !HasVR("OB");
  return HasVR("SQ");
}

std::string MCNetField::GetValueText() const {
  if (!value) return {};
  std::string_view bytes(reinterpret_cast<const char*>(value.get()), ValueLength());
  bytes = bytes.substr(0, bytes.find('\0'));  // a value padded with NUL ends there
  return ConvertFromCharset(bytes, charset, TextKind());
}

bool MCNetField::IsTextVR() const {
  for (const char* text : {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC",
                           "UI", "UR", "UT"}) {
    if (HasVR(text)) return true;
  }
  return false;
}

bool MCNetField::LookupVR() {
  if (const DictionaryRow* row = FindDictionaryRow(group, element)) {
    std::memcpy(vr, row->vr, 2);
    vr[2] = '\0';
    return true;
  }
  if (element == 0x0000) {
    std::memcpy(vr, "UL", sizeof vr);
    return true;
  }
  return false;
}

bool MCNetField::LookupName() {
  const DictionaryRow* row = FindDictionaryRow(group, element);
  if (!row) return false;
  std::strncpy(name, row->name, sizeof name - 1);
  name[sizeof name - 1] = '\0';
  return true;
}

bool MCNetField::IsContainer(bool explicitVR) const {
  if (HasVR("SQ")) return true;
  if (length32 != kUndefinedLength) return false;
  return !explicitVR || HasVR("OB") || HasVR("UN") || vr[0] == '\0';
}

std::uint32_t MCNetField::CalcItemLength(bool explicitVR) { return SizeOf(*this, explicitVR); }
