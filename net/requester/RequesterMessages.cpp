/*
 * Reads the command set of a response and words what is wrong with it. A requester decodes the
 * command first and then asks ResponseMismatch, which finds its numbers through ReadCommandUInt16,
 * whether it answers the request sent.
 */
#include "net/requester/RequesterMessages.h"

#include <vector>

#include "dicom/MCNetFieldArray.h"
#include "net/DimseMessageAssembler.h"
#include "net/MCNetUtilities.h"
#include "net/UpperLayerPdu.h"
#include "platform/Text.h"

bool DecodeCommand(const DimseMessageAssembler& assembler, MCNetFieldArray& command) {
  const std::vector<std::uint8_t>& bytes = assembler.Command();
  return command.Decode(kImplicitVRLittleEndian, bytes.data(), bytes.size());
}

bool ReadCommandUInt16(const MCNetFieldArray& command, std::uint16_t element, std::uint16_t& value) {
  const MCNetField* field = command.FindField(0x0000, element);
  if (!field || !field->value || field->ValueLength() < 2) return false;
  // Little endian, low byte first: the bytes 0x20 0x80 give 0x8020.
  value = static_cast<std::uint16_t>(field->value[0] | (field->value[1] << 8));
  return true;
}

std::string ResponseMismatch(const MCNetFieldArray& command, std::uint8_t contextId,
                             const AnsweredRequest& request) {
  if (contextId != request.contextId)
    return Format("ASC Bad presentation context ID: %u (expected: %u)", unsigned{contextId},
                  unsigned{request.contextId});
  std::uint16_t field = 0;
  // `field` stays 0 when the element is missing, so that case is reported as 0x0.
  if (!ReadCommandUInt16(command, kCommandField, field) || field != request.responseField)
    return Format("DIMSE: Unexpected Response Command Field: 0x%x", unsigned{field});
  std::uint16_t answered = 0;
  // A missing ID is told apart from a wrong one, since printing the initial 0 would look like an
  // ID the peer sent.
  if (!ReadCommandUInt16(command, kMessageIdBeingRespondedTo, answered))
    return Format("DIMSE: Unexpected Response MsgId: none (expected: %u)", unsigned{request.messageId});
  if (answered != request.messageId)
    return Format("DIMSE: Unexpected Response MsgId: %u (expected: %u)", unsigned{answered},
                  unsigned{request.messageId});
  return std::string();
}

std::string NotReadableText(const char* response, const PduFault& fault) {
  return std::string(response) + " Not Readable: " + (fault.told.empty() ? fault.what : fault.told);
}
