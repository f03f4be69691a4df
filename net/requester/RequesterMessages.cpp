#include "net/requester/RequesterMessages.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "dicom/MCNetFieldArray.h"
#include "net/MCNetData.h"
#include "net/MCNetUtilities.h"
#include "net/UpperLayerPdu.h"

namespace {

// A PDV header at `item` whose item length must fit in `room` bytes (header included).
bool ReadPdvAt(const std::uint8_t* item, std::uint64_t room, ResponsePdv& pdv) {
  if (room < 6) return false;
  const std::uint32_t itemLength = MCNetUtilities::ReadUInt32BE(item);
  // The item length counts the context id and control header, so anything below 2 is malformed.
  if (itemLength < 2 || std::uint64_t{itemLength} + 4 > room) return false;
  pdv.itemLength = itemLength;
  pdv.controlHeader = item[5];
  pdv.value = item + 6;
  pdv.valueLength = itemLength - 2;
  return true;
}

}  // namespace

bool ReadResponsePdv(const std::uint8_t* bytes, std::uint64_t available, ResponsePdv& pdv) {
  if (available < 11 || bytes[0] != kPduDataTransfer) return false;
  const std::uint32_t pduLength = MCNetUtilities::ReadUInt32BE(bytes + 2);
  if (available < std::uint64_t{pduLength} + kPduHeaderSize) return false;
  pdv.pduLength = pduLength;
  return ReadPdvAt(bytes + kPduHeaderSize, pduLength, pdv);
}

bool ReadFollowingPdv(const std::uint8_t* pduStart, const ResponsePdv& first, ResponsePdv& next) {
  const std::uint64_t used = std::uint64_t{first.itemLength} + 4;
  if (used >= first.pduLength) return false;
  next.pduLength = first.pduLength;
  return ReadPdvAt(pduStart + first.EndOffset(), first.pduLength - used, next);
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
