// What the two requesters' messages share in reading their responses: the command sets, their
// 2-byte values, and whether a response answers the request sent.
#pragma once

#include <cstdint>
#include <string>

class DimseMessageAssembler;
class MCNetFieldArray;
struct PduFault;

// Decodes the command set the assembler completed (always implicit VR little endian) into `command`.
bool DecodeCommand(const DimseMessageAssembler& assembler, MCNetFieldArray& command);

// The 2-byte value of a command element (0000,element); false when it is absent or shorter.
bool ReadCommandUInt16(const MCNetFieldArray& command, std::uint16_t element, std::uint16_t& value);

// The request a response must answer: the response's command field, the request's message ID and
// the presentation context it went on.
struct AnsweredRequest {
  std::uint16_t responseField = 0;
  std::uint16_t messageId = 0;
  std::uint8_t contextId = 0;
};

// Why a response command that came on `contextId` answers another request than `request`, as dcmtk
// says it ("DIMSE: Unexpected Response MsgId: 1001 (expected: 1)"); empty when it answers it.
std::string ResponseMismatch(const MCNetFieldArray& command, std::uint8_t contextId,
                             const AnsweredRequest& request);

// A response that cannot be framed, named with its fault as dcmtk tells it: "C-FIND-RSP Not
// Readable: Unrecognized PDU type 0x0A".
std::string NotReadableText(const char* response, const PduFault& fault);
