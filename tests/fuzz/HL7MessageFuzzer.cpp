// HL7 messages from any sender, read in the set their MSH-18 names, through any mapping a file may
// hold. The first 87 bytes are the 29 mapping entries (segment, field, component as signed bytes),
// the rest the message bytes. The record parsed is also built into an order and that order parsed
// again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "worklist/HL7CharacterSet.h"
#include "worklist/HL7FieldMapping.h"
#include "worklist/HL7Message.h"
#include "worklist/HL7OrderBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kMappingBytes = 3 * HL7_MAPPED_COLUMN_COUNT;
  if (size < kMappingBytes) return 0;
  HL7FieldMapping mapping;
  for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT; ++i) {
    const auto* entry = reinterpret_cast<const std::int8_t*>(data + 3 * i);
    mapping.entries[i] = {entry[0], entry[1], entry[2]};
  }
  g_HL7FieldMapping.Publish(mapping);

  // Read as a received message is: in the character set its MSH-18 names.
  const std::string_view bytes(reinterpret_cast<const char*>(data) + kMappingBytes, size - kMappingBytes);
  std::string unknownName;
  const HL7CharacterSet charset = HL7CharacterSet::Of(bytes, "ISO_IR 100", unknownName);
  const HL7Message message(charset.Decode(bytes), charset);
  (void)message.GetOrderControl();
  const std::string order =
      BuildHL7OrderMessage(message.item, message.msh.size() > 4 ? message.msh[4] : "", "RF");
  const HL7Message again(order);
  // Escaping keeps every value inside its field: all nine segments come back.
  for (const HL7FieldList* list : again.segments)
    if (list->empty()) __builtin_trap();
  return 0;
}
