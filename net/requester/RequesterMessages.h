// What the two requesters' messages share in reading their responses: the command sets and their
// 2-byte values.
#pragma once

#include <cstdint>

class DimseMessageAssembler;
class MCNetFieldArray;

// Decodes the command set the assembler completed (always implicit VR little endian) into `command`.
bool DecodeCommand(const DimseMessageAssembler& assembler, MCNetFieldArray& command);

// The 2-byte value of a command element (0000,element); false when it is absent or shorter.
bool ReadCommandUInt16(const MCNetFieldArray& command, std::uint16_t element, std::uint16_t& value);
