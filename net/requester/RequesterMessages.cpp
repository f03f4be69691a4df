#include "net/requester/RequesterMessages.h"

#include <vector>

#include "dicom/MCNetFieldArray.h"
#include "net/DimseMessageAssembler.h"

bool DecodeCommand(const DimseMessageAssembler& assembler, MCNetFieldArray& command) {
  const std::vector<std::uint8_t>& bytes = assembler.Command();
  return command.Decode(kImplicitVRLittleEndian, bytes.data(), bytes.size());
}

bool ReadCommandUInt16(const MCNetFieldArray& command, std::uint16_t element, std::uint16_t& value) {
  const MCNetField* field = command.FindField(0x0000, element);
  if (!field || !field->value || field->ValueLength() < 2) return false;
  value = static_cast<std::uint16_t>(field->value[0] | (field->value[1] << 8));
  return true;
}
