/*
 * Builds and edits DIMSE command sets and turns them, or data sets, into bytes ready to send. A
 * response starts as a copy of its request: DeriveResponse rewrites that copy in place, then
 * FrameResponse or AppendCommand encodes it and has it cut into P-DATA-TF PDUs. Whoever needs the
 * request's own Message ID or Priority must read it before that step. AppendCommand and
 * AppendDataSet share one encoding path and add to the buffer they are given, so a command and its
 * data set can go out together.
 */
#include "net/MCNetUtilities.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "dicom/MCNetFieldArray.h"
#include "net/MCNetData.h"
#include "net/UpperLayerPdu.h"
#include "platform/Text.h"

namespace {

bool AppendEncoded(MCNetData& out, MCNetFieldArray& set, std::uint8_t syntax,
                   std::uint8_t lastFragmentControl, std::uint8_t contextId, std::uint32_t peerMaxPduLength) {
  std::uint8_t* encoded = nullptr;
  std::uint64_t length = 0;
  // Encode refuses an empty set; a match without elements still travels, as an empty fragment.
  if (!set.fields.empty() && !set.Encode(syntax, encoded, length)) {
    std::free(encoded);
    return false;
  }
  const bool appended = AppendPDataTF(out, contextId, lastFragmentControl, encoded, length, peerMaxPduLength);
  // The encoded bytes are freed here whether or not the append worked. For an empty set the
  // pointer is still null, which free accepts.
  std::free(encoded);
  return appended;
}

}  // namespace

std::string CommandUid(const MCNetFieldArray& command, std::uint16_t element) {
  const MCNetField* field = command.FindField(0x0000, element);
  return field != nullptr ? Trim(field->GetValueText()) : std::string();
}

std::unique_ptr<MCNetData> EncodeToData(MCNetFieldArray& set, std::uint8_t code) {
  std::unique_ptr<MCNetData> out(new (std::nothrow) MCNetData);
  if (!out) return nullptr;
  std::uint8_t* encoded = nullptr;
  std::uint64_t length = 0;
  if (!set.Encode(code, encoded, length)) {
    std::free(encoded);
    return nullptr;
  }
  // Adopt takes over the encoder's buffer, so this path must not free it as the failure path does.
  out->Adopt(encoded, length);
  return out;
}

MCNetUtilities::MCNetUtilities() : uidRoot("1.2.300") {}

std::uint16_t MCNetUtilities::ReadUInt16BE(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t MCNetUtilities::ReadUInt32BE(const std::uint8_t* bytes) {
  // Each byte is widened to unsigned before its shift: as a plain int, a first byte of 0x80 or
  // more would be shifted into the sign bit. Bytes 00 00 40 00 give 16384.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

void MCNetUtilities::RemoveCommandElement(MCNetFieldArray& command, std::uint16_t element) {
  // Erases the first match alone, passing over null entries; a command without the element stays
  // as it was.
  auto found = std::find_if(command.fields.begin(), command.fields.end(),
                            [element](const auto& field) { return field && field->HasTag(0x0000, element); });
  if (found != command.fields.end()) command.fields.erase(found);
}

void MCNetUtilities::MoveCommandElement(MCNetFieldArray& command, std::uint16_t from, std::uint16_t to) {
  const MCNetField* source = command.FindField(0x0000, from);
  if (!source) return;
  // The copy must come before the removal, which erases the entry that source points to. The name
  // is looked up again because the old one belonged to the old tag.
  MCNetField moved(*source);
  moved.element = to;
  moved.LookupName();
  RemoveCommandElement(command, from);
  command.SetField(&moved);
}

void MCNetUtilities::SetUInt16(MCNetFieldArray& set, std::uint16_t group, std::uint16_t element,
                               std::uint16_t value) {
  // Split by shifts, so the order does not depend on the host: 0x8120 is stored as 20 81.
  const std::uint8_t littleEndian[2] = {static_cast<std::uint8_t>(value),
                                        static_cast<std::uint8_t>(value >> 8)};
  MCNetField field;
  field.SetValue(group, element, sizeof littleEndian, littleEndian);
  set.SetField(&field);
}

void MCNetUtilities::SetText(MCNetFieldArray& set, std::uint16_t group, std::uint16_t element,
                             const std::string& text) {
  MCNetField field;
  field.SetValue(group, element, static_cast<std::uint32_t>(text.size()), text.data());
  set.SetField(&field);
}

void MCNetUtilities::MakeRequestCommand(MCNetFieldArray& command, const std::string& sopClassUid,
                                        std::uint16_t commandField, std::uint16_t messageId,
                                        std::uint16_t dataSetType) {
  command.Clear();
  const std::uint8_t zero[4] = {};
  MCNetField groupLength;
  groupLength.SetValue(0x0000, kCommandGroupLength, sizeof zero, zero);
  command.SetField(&groupLength);
  SetText(command, 0x0000, kAffectedSopClassUid, sopClassUid);
  SetUInt16(command, 0x0000, kCommandField, commandField);
  SetUInt16(command, 0x0000, kMessageId, messageId);
  SetUInt16(command, 0x0000, kCommandDataSetType, dataSetType);
}

void MCNetUtilities::DeriveResponse(MCNetFieldArray& command, std::uint16_t commandField,
                                    std::uint16_t dataSetType, std::uint16_t status) {
  RemoveCommandElement(command, kPriority);
  // A request with Message ID 7 ends up with 7 in Message ID Being Responded To and no Message ID.
  MoveCommandElement(command, kMessageId, kMessageIdBeingRespondedTo);
  SetUInt16(command, 0x0000, kCommandField, commandField);
  SetUInt16(command, 0x0000, kCommandDataSetType, dataSetType);
  SetUInt16(command, 0x0000, kStatus, status);
}

bool MCNetUtilities::AppendCommand(MCNetData& out, MCNetFieldArray& command, std::uint8_t contextId,
                                   std::uint32_t peerMaxPduLength) {
  return AppendEncoded(out, command, kImplicitVRLittleEndian, kPdvCommandLast, contextId, peerMaxPduLength);
}

bool MCNetUtilities::AppendDataSet(MCNetData& out, MCNetFieldArray& dataSet, std::uint8_t dataSetSyntax,
                                   std::uint8_t contextId, std::uint32_t peerMaxPduLength) {
  return AppendEncoded(out, dataSet, dataSetSyntax, kPdvDataSetLast, contextId, peerMaxPduLength);
}

std::unique_ptr<MCNetData> MCNetUtilities::FrameResponse(MCNetFieldArray& command, std::uint8_t contextId,
                                                         MCNetFieldArray& response,
                                                         std::uint32_t peerMaxPduLength) {
  std::unique_ptr<MCNetData> out(new (std::nothrow) MCNetData);
  if (!out || !AppendCommand(*out, command, contextId, peerMaxPduLength)) return nullptr;
  // Copied only once the append has worked, so a failure leaves the caller's response as it was.
  response = command;
  return out;
}
