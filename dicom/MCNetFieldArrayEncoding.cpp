// Encoding and decoding of data sets in implicit VR little endian, explicit VR little endian and
// explicit VR big endian.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <new>
#include <optional>
#include <vector>

#include "dicom/DicomDictionary.h"
#include "dicom/MCNetFieldArray.h"

namespace {

// A data set nested deeper than this is refused: it is malformed or hostile, and the decoder recurses.
constexpr int kMaxSequenceDepth = 32;

struct TransferSyntax {
  bool explicitVR;
  bool bigEndian;
};

constexpr TransferSyntax kImplicitLittle{false, false};

TransferSyntax SyntaxOf(std::uint8_t code) {
  if (code == kImplicitVRLittleEndian) return kImplicitLittle;
  return {true, code == kExplicitVRBigEndian};  // 3 to 6 as explicit VR little endian
}

class ByteWriter {
 public:
  ByteWriter(std::vector<std::uint8_t>& out, bool bigEndian) : out(out), bigEndian(bigEndian) {}

  void U16(std::uint16_t number) {
    if (bigEndian) {
      Bytes({static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)});
    } else {
      Bytes({static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8)});
    }
  }
  void U32(std::uint32_t number) {
    if (bigEndian) {
      U16(static_cast<std::uint16_t>(number >> 16));
      U16(static_cast<std::uint16_t>(number));
    } else {
      U16(static_cast<std::uint16_t>(number));
      U16(static_cast<std::uint16_t>(number >> 16));
    }
  }
  void Tag(std::uint16_t group, std::uint16_t element) {
    U16(group);
    U16(element);
  }
  void VR(const char (&vr)[3]) {
    Bytes({static_cast<std::uint8_t>(vr[0]), static_cast<std::uint8_t>(vr[1])});
  }
  void Bytes(std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
  void Bytes(const std::uint8_t* bytes, std::size_t count) { out.insert(out.end(), bytes, bytes + count); }

  // A writer into the same output in another byte order.
  ByteWriter InByteOrder(bool big) const { return ByteWriter(out, big); }

 private:
  std::vector<std::uint8_t>& out;
  bool bigEndian;
};

void WriteElement(ByteWriter& writer, const MCNetField& field, TransferSyntax syntax);

// A sequence, or an undefined-length element holding items the same way: header, items with their
// delimiters, the sequence delimiter. The elements of the items of a "UN" element are in implicit VR
// little endian, as they were read.
void WriteContainer(ByteWriter& writer, const MCNetField& field, TransferSyntax syntax) {
  writer.Tag(field.group, field.element);
  if (syntax.explicitVR) {
    writer.VR(field.vr);
    writer.U16(0);
  }
  writer.U32(field.ValueLength());
  const TransferSyntax itemSyntax = field.HasVR("UN") ? kImplicitLittle : syntax;
  ByteWriter itemWriter = writer.InByteOrder(itemSyntax.bigEndian);
  for (const MCNetField& item : field.items) {
    writer.Tag(kItemGroup, kItemElement);
    writer.U32(item.length32);
    if (item.HasVR("OB")) {
      if (item.value) writer.Bytes(item.value.get(), item.ValueLength());
    } else {
      for (const MCNetField& element : item.items) WriteElement(itemWriter, element, itemSyntax);
    }
    if (item.length32 == kUndefinedLength) {
      writer.Tag(kItemGroup, kItemDelimiterElement);
      writer.U32(0);
    }
  }
  if (field.length32 == kUndefinedLength) {
    writer.Tag(kItemGroup, kSequenceDelimiterElement);
    writer.U32(0);
  }
}

void WriteElement(ByteWriter& writer, const MCNetField& field, TransferSyntax syntax) {
  if (field.IsContainer(syntax.explicitVR)) {
    WriteContainer(writer, field, syntax);
    return;
  }
  const std::uint32_t length = field.ValueLength();
  writer.Tag(field.group, field.element);
  if (!syntax.explicitVR) {
    writer.U32(length);
  } else if (IsLongVR(field.vr)) {
    writer.VR(field.vr);
    writer.U16(0);
    writer.U32(length);
  } else {
    writer.VR(field.vr);
    writer.U16(static_cast<std::uint16_t>(length));
  }
  if (length == 0 || !field.value) return;
  if (!syntax.bigEndian) {
    writer.Bytes(field.value.get(), length);
    return;
  }
  // The set keeps its little-endian values; only the written copy is swapped.
  std::vector<std::uint8_t> swapped(field.value.get(), field.value.get() + length);
  SwapValueBytes(field.vr, swapped.data(), swapped.size());
  writer.Bytes(swapped.data(), swapped.size());
}

struct Tag {
  std::uint16_t group;
  std::uint16_t element;
  bool Is(std::uint16_t g, std::uint16_t e) const { return group == g && element == e; }
};

// Reads elements from one input; every read is checked against its end in 64-bit arithmetic.
class DataSetReader {
 public:
  DataSetReader(const std::uint8_t* bytes, std::uint64_t count)
      : bytes(bytes),
        count(count),
        costLimit(MCNetFieldArray::kDecodeAllowanceBytes + MCNetFieldArray::kDecodeCostPerInputByte * count) {
  }

  bool Has(std::uint64_t position, std::uint64_t size) const {
    return position <= count && size <= count - position;
  }
  std::uint16_t U16(std::uint64_t position, bool bigEndian) const {
    const std::uint8_t* at = bytes + position;
    return static_cast<std::uint16_t>(bigEndian ? at[0] << 8 | at[1] : at[1] << 8 | at[0]);
  }
  std::uint32_t U32(std::uint64_t position, bool bigEndian) const {
    const std::uint32_t first = U16(position, bigEndian);
    const std::uint32_t second = U16(position + 2, bigEndian);
    return bigEndian ? first << 16 | second : second << 16 | first;
  }
  void ReadVR(std::uint64_t position, MCNetField& field) const {
    field.vr[0] = static_cast<char>(bytes[position]);
    field.vr[1] = static_cast<char>(bytes[position + 1]);
    field.vr[2] = '\0';
  }
  // The tag at `position`, when its 4 bytes are inside the input.
  std::optional<Tag> TagAt(std::uint64_t position, bool bigEndian) const {
    if (!Has(position, 4)) return std::nullopt;
    return Tag{U16(position, bigEndian), U16(position + 2, bigEndian)};
  }
  // Skips a delimiter (its tag and zero length), when its 8 bytes are inside the input.
  bool SkipDelimiter(std::uint64_t& position) const {
    if (!Has(position, 8)) return false;
    position += 8;
    return true;
  }
  // An item header: a fresh item with this tag and the 32-bit length after it.
  bool ReadItemHeader(Tag tag, std::uint64_t& position, bool bigEndian, MCNetField& item) const {
    if (!Has(position, 8)) return false;
    item = MCNetField(tag.group, tag.element);
    item.length32 = U32(position + 4, bigEndian);
    position += 8;
    return true;
  }
  // Copies the field's value (ValueLength() bytes at `position`), swapped for big endian.
  bool ReadValue(std::uint64_t position, MCNetField& field, TransferSyntax syntax) {
    const std::uint32_t length = field.ValueLength();
    if (!Has(position, length)) return false;
    if (length == 0) return true;
    if (!Charge(length)) return false;
    field.value.reset(new (std::nothrow) std::uint8_t[length]);
    if (!field.value) return false;
    std::memcpy(field.value.get(), bytes + position, length);
    if (syntax.bigEndian) SwapValueBytes(field);
    return true;
  }

  bool DecodeSequence(TransferSyntax syntax, MCNetField& sequence, std::uint64_t& position, int depth);
  bool DecodeItem(TransferSyntax syntax, MCNetField& item, std::uint64_t& position, int depth);

  // Adds what a part of the set costs in memory; false (and TooCostly from then on) past the limit.
  bool Charge(std::uint64_t bytes) {
    cost += bytes;
    if (cost > costLimit) tooCostly = true;
    return !tooCostly;
  }
  // Appends a decoded child, charged with what its parent's list of items grows by, and keeps the
  // parent's length the sum of its children's encoded lengths, as AddItem would. False, the child
  // dropped, when it costs too much.
  bool Append(MCNetField& parent, MCNetField&& child, bool explicitVR) {
    std::vector<MCNetField>& items = parent.items;
    if (items.size() == items.capacity() &&
        !Charge((items.capacity() == 0 ? 1 : items.capacity()) * sizeof(MCNetField)))
      return false;
    const std::uint32_t size = child.GetEncodedLength(explicitVR);
    parent.length32 = (items.empty() ? 0 : parent.length32) + size;
    items.push_back(std::move(child));
    return true;
  }

  std::uint64_t Count() const { return count; }
  bool TooDeep() const { return tooDeep; }
  bool TooCostly() const { return tooCostly; }

 private:
  const std::uint8_t* bytes;
  std::uint64_t count;
  bool tooDeep = false;
  std::uint64_t cost = 0;
  std::uint64_t costLimit;
  bool tooCostly = false;
};

bool DataSetReader::DecodeSequence(TransferSyntax syntax, MCNetField& sequence, std::uint64_t& position,
                                   int depth) {
  if (depth > kMaxSequenceDepth) {
    tooDeep = true;
    return false;
  }
  const bool big = syntax.bigEndian;
  const TransferSyntax itemSyntax = sequence.HasVR("UN") ? kImplicitLittle : syntax;
  const bool fragments = sequence.HasVR("OB");

  if (sequence.length32 == kUndefinedLength) {
    for (;;) {
      const std::optional<Tag> tag = TagAt(position, big);
      if (!tag) return false;
      if (tag->Is(kItemGroup, kSequenceDelimiterElement)) {
        sequence.length32 = kUndefinedLength;
        return SkipDelimiter(position);
      }
      MCNetField item;  // whatever the tag, it is taken as an item
      if (!ReadItemHeader(*tag, position, big, item)) return false;
      bool read;
      if (fragments) {
        std::memcpy(item.vr, "OB", sizeof item.vr);
        read = ReadValue(position, item, kImplicitLittle);
        if (read) position += item.ValueLength();
      } else {
        read = DecodeItem(itemSyntax, item, position, depth);
      }
      if (!Append(sequence, std::move(item), itemSyntax.explicitVR) || !read) return false;
    }
  }

  const std::uint64_t length = sequence.ValueLength();
  if (length == 0) return true;
  const std::uint64_t start = position;
  std::uint64_t itemSizes = 0;
  for (;;) {
    const std::optional<Tag> tag = TagAt(position, big);
    if (!tag) return false;
    if (tag->Is(kItemGroup, kItemElement)) {
      MCNetField item;
      if (!ReadItemHeader(*tag, position, big, item)) return false;
      const bool read = item.length32 == 0 || DecodeItem(itemSyntax, item, position, depth);
      if (read) itemSizes += item.CalcItemLength(itemSyntax.explicitVR);
      if (!Append(sequence, std::move(item), itemSyntax.explicitVR) || !read) return false;
      if (itemSizes >= length) return true;
      continue;
    }
    // Some peers send an empty sequence of length 8 holding a lone delimiter.
    const bool delimiter =
        tag->Is(kItemGroup, kItemDelimiterElement) || tag->Is(kItemGroup, kSequenceDelimiterElement);
    if (length == 8 && position == start && delimiter && Has(position, 8) && U32(position + 4, big) == 0) {
      sequence.length32 = 0;
      return SkipDelimiter(position);
    }
    return false;
  }
}

bool DataSetReader::DecodeItem(TransferSyntax syntax, MCNetField& item, std::uint64_t& position, int depth) {
  const std::uint32_t length = item.length32;
  if (length == 0) return true;
  const bool undefined = length == kUndefinedLength;
  const std::uint64_t end = position + length;
  const bool big = syntax.bigEndian;
  // "Not explicit VR little endian": there an undefined length can only belong to a sequence.
  const bool anyUndefinedIsSequence = !syntax.explicitVR || syntax.bigEndian;

  for (;;) {
    if (!undefined && position >= end) return true;
    const std::optional<Tag> tag = TagAt(position, big);
    if (!tag) return false;
    if (undefined && tag->Is(kItemGroup, kItemDelimiterElement)) {
      item.length32 = kUndefinedLength;
      return SkipDelimiter(position);
    }
    MCNetField field(tag->group, tag->element);
    if (!Has(position, 8)) return false;
    if (!syntax.explicitVR) {
      field.length32 = U32(position + 4, big);
      position += 8;
    } else {
      ReadVR(position + 4, field);
      field.length16 = U16(position + 6, big);
      position += 8;
      if (field.length16 == 0 && IsLongLengthVR(field.vr)) {
        if (!Has(position, 4)) return false;
        field.length32 = U32(position, big);
        position += 4;
      }
    }

    const bool undefinedLength = field.length32 == kUndefinedLength;
    const bool sequence =
        field.HasVR("SQ") || (undefinedLength && (field.HasVR("UN") || (!undefined && field.HasVR("OB")) ||
                                                  anyUndefinedIsSequence));
    if (sequence) {
      const bool read = DecodeSequence(syntax, field, position, depth + 1);
      if (!Append(item, std::move(field), syntax.explicitVR) || !read) return false;
      if (position == Count()) return true;
      continue;
    }
    if (!ReadValue(position, field, syntax)) return false;
    position += field.ValueLength();
    if (!Append(item, std::move(field), syntax.explicitVR)) return false;
  }
}

}  // namespace

bool MCNetFieldArray::Encode(std::uint8_t code, std::vector<std::uint8_t>& out) {
  if (fields.empty()) return false;

  if (MCNetField* groupLength = FindField(0x0000, 0x0000)) {
    std::uint32_t sum = 0;
    for (const auto& field : fields) {
      if (field && !field->HasTag(0x0000, 0x0000)) sum += field->GetEncodedLength(false);
    }
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8),
                                   static_cast<std::uint8_t>(sum >> 16),
                                   static_cast<std::uint8_t>(sum >> 24)};
    if (groupLength->ValueLength() == 4 && groupLength->value) {
      std::memcpy(groupLength->value.get(), bytes, sizeof bytes);
    } else {
      groupLength->SetValue(0x0000, 0x0000, sizeof bytes, bytes);
    }
  }

  out.clear();
  if (code > 6) return true;
  const TransferSyntax syntax = SyntaxOf(code);
  ByteWriter writer(out, syntax.bigEndian);
  try {
    for (const auto& field : fields) {
      if (field) WriteElement(writer, *field, syntax);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool MCNetFieldArray::Encode(std::uint8_t code, std::uint8_t*& buffer, std::uint64_t& length) {
  std::vector<std::uint8_t> out;
  if (!Encode(code, out)) return false;
  if (!out.empty()) {
    void* grown = std::realloc(buffer, out.size());
    if (grown == nullptr) return false;
    buffer = static_cast<std::uint8_t*>(grown);
    std::memcpy(buffer, out.data(), out.size());
  }
  length = out.size();
  return true;
}

bool MCNetFieldArray::Decode(std::uint8_t code, const std::uint8_t* bytes, std::uint64_t count,
                             DecodeFault* fault) {
  Clear();
  const auto result = [&](bool whole, DecodeFault why) {
    if (fault != nullptr) *fault = whole ? DecodeFault::None : why;
    return whole;
  };
  if (code > 6 || bytes == nullptr) return result(count == 0, DecodeFault::Malformed);
  const TransferSyntax syntax = SyntaxOf(code);
  const bool big = syntax.bigEndian;
  DataSetReader reader(bytes, count);

  // Collected by tag, a repeated tag replacing the earlier element, and handed over in tag order
  // however decoding ends.
  std::map<std::uint32_t, std::unique_ptr<MCNetField>> decoded;
  const auto handOver = [&] {
    fields.reserve(decoded.size());
    for (auto& entry : decoded) fields.push_back(std::move(entry.second));
  };
  // Each top-level element costs its node in the map besides itself.
  constexpr std::uint64_t kKeptCost = sizeof(MCNetField) + 64;
  const auto keep = [&](MCNetField&& field) {
    field.LookupVR();
    field.LookupName();
    const std::uint32_t tag = static_cast<std::uint32_t>(field.group) << 16 | field.element;
    decoded[tag] = std::make_unique<MCNetField>(std::move(field));
  };
  const auto fail = [&] {
    // Built in part, a tree too large for its input would still cost what it is refused for.
    if (reader.TooCostly()) return result(false, DecodeFault::TooManyParts);
    handOver();
    return result(false, DecodeFault::Malformed);
  };

  std::uint64_t position = 0;
  while (position < count) {
    MCNetField field;
    if (!reader.Has(position, 8) || !reader.Charge(kKeptCost)) return fail();
    field.group = reader.U16(position, big);
    field.element = reader.U16(position + 2, big);
    std::uint64_t valueAt = position + 8;
    bool sequence;
    if (!syntax.explicitVR) {
      field.length32 = reader.U32(position + 4, big);
      // Without a VR on the wire an undefined length can only be a sequence's, as inside items: a
      // private sequence the dictionary does not know is read with its items, never as a value.
      sequence = field.length32 == kUndefinedLength ||
                 (field.length32 != 0 && GetDictionaryVR(field.group, field.element) == "SQ");
      if (sequence) std::memcpy(field.vr, "SQ", sizeof field.vr);
    } else {
      reader.ReadVR(position + 4, field);
      field.length16 = reader.U16(position + 6, big);
      if (IsLongVR(field.vr)) {
        if (!reader.Has(position, 12)) return fail();
        field.length32 = reader.U32(position + 8, big);
        valueAt = position + 12;
      }
      sequence = field.HasVR("SQ");
    }

    if (sequence) {
      // A broken sequence keeps the items read so far and reading goes on after it.
      position = valueAt;
      reader.DecodeSequence(syntax, field, position, 1);
      if (reader.TooCostly()) return fail();
      if (reader.TooDeep()) {
        keep(std::move(field));
        return fail();
      }
    } else {
      if (!reader.ReadValue(valueAt, field, syntax)) return fail();
      position = valueAt + field.ValueLength();
    }
    keep(std::move(field));
  }
  handOver();
  // Every value is kept as received, ";" included: values reach SQL only as bound parameters, and
  // a kanji's JIS bytes may hold 0x3B.
  return result(position == count, DecodeFault::Malformed);
}
