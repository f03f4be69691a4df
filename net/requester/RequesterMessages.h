// What the two requesters' messages share: making and encoding a request command set, and reading
// the responses: the P-DATA-TF PDU at a position of the accumulated bytes with its first PDV,
// checked against the bytes at hand, and the 2-byte command values.
#pragma once

#include <cstdint>

class MCNetData;
class MCNetFieldArray;

// The first PDV of the P-DATA-TF that starts at `bytes`.
struct ResponsePdv {
  std::uint32_t pduLength = 0;   // L: the bytes after the 6-byte PDU header
  std::uint32_t itemLength = 0;  // P: the PDV's bytes after its 4-byte length
  std::uint8_t controlHeader = 0;
  const std::uint8_t* value = nullptr;  // P - 2 bytes after the context id and control header
  std::uint32_t valueLength = 0;

  // The bytes from the start of the PDU to the end of this PDV.
  std::uint64_t EndOffset() const { return std::uint64_t{itemLength} + 10; }
};

// Reads the PDU header and first PDV header at `bytes` (`available` bytes from there). False when
// the PDU is not a P-DATA-TF, has not wholly arrived, or its PDV is shorter than its header or
// reaches past its PDU.
bool ReadResponsePdv(const std::uint8_t* bytes, std::uint64_t available, ResponsePdv& pdv);

// Reads the PDV that follows `first` inside the same PDU. False when there is none that fits.
bool ReadFollowingPdv(const std::uint8_t* pduStart, const ResponsePdv& first, ResponsePdv& next);

// The 2-byte value of a command element (0000,element); false when it is absent or shorter.
bool ReadCommandUInt16(const MCNetFieldArray& command, std::uint16_t element, std::uint16_t& value);

// Makes `set` hold (0000,0000), which the encoder fills in with the command group length.
void AddCommandGroupLength(MCNetFieldArray& set);
// Encodes a set in the transfer syntax `code` into a new buffer the caller owns; null when it
// cannot (an empty set, or no memory).
MCNetData* EncodeToNewData(MCNetFieldArray& set, std::uint8_t code);
