// Decode of data sets from a peer: the first byte is the transfer-syntax code, the rest the bytes.
// Whatever decodes is also dumped and encoded again, as the provider does with what it receives.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dicom/MCNetFieldArray.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t code = data[0] % 8;  // 0 to 6, and 7 for the codes that read nothing
  MCNetFieldArray set;
  set.Decode(code, data + 1, size - 1);
  set.Dump();
  std::vector<std::uint8_t> encoded;
  if (set.Encode(code, encoded)) {
    MCNetFieldArray again;
    again.Decode(code, encoded.data(), encoded.size());
  }
  return 0;
}
