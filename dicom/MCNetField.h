// One DICOM data element in memory, or one item of a sequence.
//
// The value bytes are kept exactly as they travel: numbers little-endian, text in the raw bytes of
// the Specific Character Set named by `charset`. A sequence (VR "SQ") holds its items in `items`; an
// item is an element with the tag (FFFE,E000) whose own elements are its `items`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/CodeExtensions.h"

inline constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFF;

inline constexpr std::uint16_t kItemGroup = 0xFFFE;
inline constexpr std::uint16_t kItemElement = 0xE000;
inline constexpr std::uint16_t kItemDelimiterElement = 0xE00D;
inline constexpr std::uint16_t kSequenceDelimiterElement = 0xE0DD;

class MCNetField {
 public:
  MCNetField();
  MCNetField(const MCNetField& other);
  // An empty element with this tag, its VR and name taken from the dictionaries.
  MCNetField(std::uint16_t group, std::uint16_t element);
  virtual ~MCNetField();
  MCNetField& operator=(const MCNetField& other);
  MCNetField(MCNetField&& other) noexcept = default;
  MCNetField& operator=(MCNetField&& other) noexcept = default;

  // Back to the empty element: tag (0000,0000), no VR, name, value or items, charset "ISO_IR 100".
  void Clear();

  // Makes this a fresh element with this tag and a copy of `length` bytes at `data`, padded to an
  // even length (NUL for "UI", space otherwise). kUndefinedLength gives an undefined-length element.
  void SetValue(std::uint16_t group, std::uint16_t element, std::uint32_t length, const void* data);

  // The bytes this element takes when encoded, in explicit or implicit VR.
  std::uint32_t GetEncodedLength(bool explicitVR) const;

  // Appends a copy of `item` (an item to a sequence, an element to an item) and sets `length32` to
  // the encoded length of everything held. `explicitVR` must be that of the syntax the set will be
  // encoded in. False, changing nothing, for a null item or when this element cannot hold items
  // (see HoldsItems).
  bool AddItem(bool explicitVR, const MCNetField* item);
  // The same, taking the item instead of a copy (a large item is not copied again).
  bool AddItem(bool explicitVR, MCNetField&& item);
  // Whether items may be added: a sequence or an item (not a fragment) without a value of its own,
  // so that its value, its length and its items never disagree.
  bool HoldsItems() const;

  // The value as text under `charset`; ends at the first NUL, keeps trailing spaces.
  std::string GetValueText() const;

  // Take the VR and name from the dictionaries. False for an unknown tag, which keeps what it had
  // (LookupVR gives any unknown element 0000, a group length, the VR "UL" and reports true).
  bool LookupVR();
  bool LookupName();

  // The encoded size by the size rules of sequences and items; an item of defined length also
  // stores it as its `length32`.
  std::uint32_t CalcItemLength(bool explicitVR);
  // Whether the element holds items the way a sequence does: a sequence, or an undefined-length
  // element of VR "OB", "UN" or none (in implicit VR: of any VR).
  bool IsContainer(bool explicitVR) const;

  // The value length: the larger of the two length fields.
  std::uint32_t ValueLength() const { return length16 > length32 ? length16 : length32; }
  bool HasTag(std::uint16_t g, std::uint16_t e) const { return group == g && element == e; }
  bool HasVR(std::string_view text) const { return text == vr; }
  // How the value's text is converted: a person name by its delimiters, everything else whole.
  ValueKind TextKind() const { return KindOfVR(vr); }
  // Whether the VR is one of text (AE, AS, CS, DA, DS, DT, IS, LO, LT, PN, SH, ST, TM, UC, UI, UR, UT).
  bool IsTextVR() const;
  bool IsItem() const { return HasTag(kItemGroup, kItemElement); }

  std::uint16_t group = 0;
  std::uint16_t element = 0;
  char vr[3] = {};             // two upper-case letters, or empty when the tag is unknown
  char name[257] = {};         // the dictionary name, or empty
  std::uint16_t length16 = 0;  // the value length in the short form
  std::uint32_t length32 = 0;  // the value length in the long form; kUndefinedLength when undefined
  // Exactly ValueLength() bytes; null when the length is 0 or undefined.
  std::unique_ptr<std::uint8_t[]> value;
  std::string charset = "ISO_IR 100";  // the Specific Character Set of the value's text
  std::vector<MCNetField> items;
};

// The VRs whose explicit header is 12 bytes long, with a 32-bit length.
bool IsLongVR(std::string_view vr);
// The same for the reader of elements inside items and the size rules: also true for an empty VR.
bool IsLongLengthVR(std::string_view vr);

// Reverses the byte order of each numeric unit of the value (2 bytes for OW, SS, US, AT; 4 for SL,
// UL, FL, OF, OL; 8 for FD, OD, SV, UV, OV); a trailing partial unit and other VRs are left alone.
void SwapValueBytes(MCNetField& field);
// The same for `length` bytes of a value of this VR.
void SwapValueBytes(std::string_view vr, std::uint8_t* bytes, std::size_t length);
