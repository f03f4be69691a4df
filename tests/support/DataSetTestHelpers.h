// Small builders for data-set tests: elements from text, bytes from hex, a worklist identifier.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/MCNetFieldArray.h"

using Bytes = std::vector<std::uint8_t>;

// The length handed over is the text's own size, with no padding byte added here: "12345" goes in
// as 5 bytes.
inline MCNetField Text(std::uint16_t group, std::uint16_t element, const std::string& text) {
  MCNetField field;
  field.SetValue(group, element, static_cast<std::uint32_t>(text.size()), text.data());
  return field;
}

inline MCNetField UShortField(std::uint16_t group, std::uint16_t element, std::uint16_t number) {
  // Low byte first whatever the host's byte order: 0x0102 becomes 02 01.
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8)};
  MCNetField field;
  field.SetValue(group, element, 2, bytes);
  return field;
}

inline std::string ValueString(const MCNetField& field) {
  // The length comes from the field, not from a terminating NUL, so NUL bytes inside the value are
  // kept; a field without a value gives an empty string.
  return field.value ? std::string(reinterpret_cast<const char*>(field.value.get()), field.ValueLength())
                     : std::string();
}

// "08 00 05 00" and "'ISO_IR 100'" pieces, concatenated.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  // No step in the loop header, since each branch moves past exactly what it read: a quoted piece,
  // one separator or two hex digits. A quote must be closed and digits must come in pairs.
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      // The quotes are dropped and the blanks between them kept: 'ISO_IR 100' gives 10 bytes.
      out.insert(out.end(), text.begin() + static_cast<long>(i) + 1, text.begin() + static_cast<long>(close));
      i = close + 1;
    } else if (text[i] == ' ' || text[i] == '\n') {
      ++i;
    } else {
      out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// One item holding these elements, its length measured for the syntax.
inline MCNetField SequenceItem(bool explicitVR, std::initializer_list<MCNetField> elements) {
  MCNetField item(kItemGroup, kItemElement);
  // `explicitVR` must be the same at every level of a nested sequence, as the lengths are measured
  // for that syntax.
  for (const MCNetField& element : elements) item.AddItem(explicitVR, &element);
  return item;
}

inline MCNetField Sequence(std::uint16_t group, std::uint16_t element, bool explicitVR,
                           std::initializer_list<MCNetField> items) {
  MCNetField sequence;
  // Starts with no value and length 0; the items are then added one by one, so an empty list
  // leaves an empty sequence.
  sequence.SetValue(group, element, 0, nullptr);
  for (const MCNetField& item : items) sequence.AddItem(explicitVR, &item);
  return sequence;
}

// Marks a sequence and its items, nested ones included, as of undefined length.
inline void MakeUndefined(MCNetField& sequence) {
  sequence.length32 = kUndefinedLength;
  for (MCNetField& item : sequence.items) {
    item.length32 = kUndefinedLength;
    for (MCNetField& element : item.items) {
      // Only SQ elements are entered; the others keep their measured lengths.
      if (element.HasVR("SQ")) MakeUndefined(element);
    }
  }
}

// A Modality Worklist identifier: patient keys and a Scheduled Procedure Step Sequence whose item
// holds a Scheduled Protocol Code Sequence.
inline MCNetFieldArray WorklistIdentifier(bool explicitVR, bool undefinedLengths) {
  MCNetField protocol =
      Sequence(0x0040, 0x0008, explicitVR,
               {SequenceItem(explicitVR, {Text(0x0008, 0x0100, "P1"), Text(0x0008, 0x0102, "LOCAL")})});
  MCNetField step =
      Sequence(0x0040, 0x0100, explicitVR,
               {SequenceItem(explicitVR, {Text(0x0008, 0x0060, "MR"), Text(0x0040, 0x0001, "STATION1"),
                                          Text(0x0040, 0x0002, "20261215"), protocol})});
  // Must come before the loop, whose list holds a copy of `step`. The protocol sequence is reached
  // through the step's item, since `step` was built from a copy of `protocol`.
  if (undefinedLengths) MakeUndefined(step);
  MCNetFieldArray set;
  for (const MCNetField& field : {Text(0x0008, 0x0005, "ISO_IR 100"), Text(0x0010, 0x0010, "DOE^JOHN"),
                                  Text(0x0010, 0x0020, "12345"), step}) {
    set.SetField(&field);
  }
  return set;
}

inline Bytes EncodeSet(MCNetFieldArray& set, std::uint8_t code) {
  // Starts empty, so the result holds this set's bytes alone.
  Bytes out;
  set.Encode(code, out);
  return out;
}
