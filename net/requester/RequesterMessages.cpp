#include "net/requester/RequesterMessages.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "dicom/MCNetFieldArray.h"
#include "net/DimseMessageAssembler.h"
#include "net/MCNetData.h"
#include "net/MCNetUtilities.h"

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

void AddCommandGroupLength(MCNetFieldArray& set) {
  const std::uint8_t zero[4] = {};
  MCNetField field;
  field.SetValue(0x0000, kCommandGroupLength, sizeof zero, zero);
  set.SetField(&field);
}

MCNetData* EncodeToNewData(MCNetFieldArray& set, std::uint8_t code) {
  std::unique_ptr<MCNetData> out(new (std::nothrow) MCNetData);
  if (!out) return nullptr;
  std::uint8_t* encoded = nullptr;
  std::uint64_t length = 0;
  if (!set.Encode(code, encoded, length)) {
    std::free(encoded);
    return nullptr;
  }
  out->Adopt(encoded, length);
  return out.release();
}
