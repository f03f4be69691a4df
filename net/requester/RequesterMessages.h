// What the two requesters' messages share: making and encoding a request command set, and reading
// the command sets of the responses and their 2-byte values.
#pragma once

#include <cstdint>

class DimseMessageAssembler;
class MCNetData;
class MCNetFieldArray;

// Decodes the command set the assembler completed (always implicit VR little endian) into `command`.
bool DecodeCommand(const DimseMessageAssembler& assembler, MCNetFieldArray& command);

// The 2-byte value of a command element (0000,element); false when it is absent or shorter.
bool ReadCommandUInt16(const MCNetFieldArray& command, std::uint16_t element, std::uint16_t& value);

// Makes `set` hold (0000,0000), which the encoder fills in with the command group length.
void AddCommandGroupLength(MCNetFieldArray& set);
// Encodes a set in the transfer syntax `code` into a new buffer the caller owns; null when it
// cannot (an empty set, or no memory).
MCNetData* EncodeToNewData(MCNetFieldArray& set, std::uint8_t code);
