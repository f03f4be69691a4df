// A DICOM data set: the elements of one command set or identifier, in ascending tag order, each
// owned by the set; with its encoding in the three transfer syntaxes and its "Message Contents" dump.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dicom/MCNetField.h"
#include "dicom/TransferSyntax.h"

// Why Decode did not read a data set whole.
enum class DecodeFault {
  None,
  Malformed,     // an element cut short, a value past the end, nesting too deep
  TooManyParts,  // more elements and items than the input's size allows (MCNetFieldArray::Decode)
};

class MCNetFieldArray {
 public:
  MCNetFieldArray() = default;
  // A deep copy of the elements; `charset` starts empty.
  MCNetFieldArray(const MCNetFieldArray& other);
  virtual ~MCNetFieldArray();
  // Replaces the elements with copies of the other set's; this set keeps its `charset`.
  MCNetFieldArray& operator=(const MCNetFieldArray& other);
  // Moves take the elements and the character set along.
  MCNetFieldArray(MCNetFieldArray&& other) noexcept = default;
  MCNetFieldArray& operator=(MCNetFieldArray&& other) noexcept = default;

  // Deletes every element; `charset` is kept.
  void Clear();
  // Replaces the held element of the same tag, else inserts a copy in tag order.
  void SetField(const MCNetField* field);
  // The same, taking the element instead of a copy.
  void SetField(MCNetField&& field);
  // Inserts a copy after every held element whose tag is not greater (several may share a tag).
  void AddField(const MCNetField* field);
  // The first top-level element with this tag, or null.
  MCNetField* FindField(std::uint16_t group, std::uint16_t element);
  const MCNetField* FindField(std::uint16_t group, std::uint16_t element) const;

  // Writes the set in the transfer syntax `code` into `buffer` (a malloc'd block, null or not, that
  // is grown with realloc; the caller frees it) and sets `length`. Stores the command group length
  // into (0000,0000) when the set holds it. False for an empty set (nothing touched) or when memory
  // runs out.
  bool Encode(std::uint8_t code, std::uint8_t*& buffer, std::uint64_t& length);
  // The same into a vector, which is replaced.
  bool Encode(std::uint8_t code, std::vector<std::uint8_t>& out);

  // Clears the set and fills it from `count` bytes in the transfer syntax `code`. True when the
  // whole input was consumed by well-formed elements; on failure the elements read before stay,
  // and `fault`, when given, says why. What the elements cost in memory is bounded by the input:
  // kDecodeAllowanceBytes and kDecodeCostPerInputByte for each byte; an input of more elements
  // and items than that (millions of empty ones in a few MiB) is refused before it is built whole,
  // and leaves the set empty.
  bool Decode(std::uint8_t code, const std::uint8_t* bytes, std::uint64_t count,
              DecodeFault* fault = nullptr);

  // The "Message Contents" text of the set, for association logs. The first dump fixes the set's
  // character set (its (0008,0005), else the default) and gives it to its top-level elements.
  std::string Dump();

  // An element's cost is its size in memory (some 350 bytes, and a top-level one its place in the
  // decoder's map) and its value's; a data set of 20,000 empty elements fits the allowance, and a
  // worklist identifier is a hundred or so.
  static constexpr std::uint64_t kDecodeAllowanceBytes = 16u * 1024u * 1024u;
  static constexpr std::uint64_t kDecodeCostPerInputByte = 2;

  std::string charset;  // the character set Dump shows texts under; empty until the first Dump
  std::vector<std::unique_ptr<MCNetField>> fields;
};
