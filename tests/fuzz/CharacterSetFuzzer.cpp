// Bytes from the wire under every Specific Character Set: decoding never fails, always gives valid
// UTF-8, and what it gives encodes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dicom/CharacterSets.h"
#include "platform/Text.h"

namespace {

const char* const kCharsets[] = {
    "",
    "\\ISO 2022 IR 87",
    "ISO 2022 IR 13\\ISO 2022 IR 87",
    "\\ISO 2022 IR 149",
    "ISO 2022 IR 6\\ISO 2022 IR 159\\ISO 2022 IR 100",
};

void ExpectValidUtf8(const std::string& text) {
  if (EncodeUtf8(DecodeUtf8(text)) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the set: a row of the default table or one of the multi-valued sets.
  const std::size_t choice = data[0] % (kCharacterSetCount + std::size(kCharsets));
  const std::string charset = choice < kCharacterSetCount ? g_CharacterSets[choice].definedTerm
                                                          : kCharsets[choice - kCharacterSetCount];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Its top bit picks how the value is read: a person name or any other text.
  const ValueKind kind = data[0] & 0x80 ? ValueKind::PersonName : ValueKind::Text;
  const std::string text = ConvertFromCharset(bytes, charset, kind);
  ExpectValidUtf8(text);
  ExpectValidUtf8(ConvertMessageFromCharset(bytes, charset));
  ConvertToCharset(text, charset, kind);
  ConvertMessageToCharset(text, charset);
  return 0;
}
