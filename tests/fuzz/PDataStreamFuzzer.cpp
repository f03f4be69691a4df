// Reads arbitrary bytes as a stream of P-DATA-TF PDUs, reassembling messages by their control
// headers as a receiver does; then frames the same bytes to a maximum PDU length taken from the
// input and checks that reading them back gives the message unchanged.
#include <cstdlib>
#include <cstring>

#include "net/UpperLayerPdu.h"

namespace {

void ReadStream(const std::uint8_t* bytes, std::size_t length) {
  std::vector<std::uint8_t> message;
  std::vector<PresentationDataValue> pdvs;
  std::uint64_t position = 0;
  while (position < length) {
    std::uint64_t pduSize = 0;
    if (ReadPDataTF(bytes + position, length - position, pdvs, pduSize) != PduReadResult::Complete) return;
    for (const PresentationDataValue& pdv : pdvs) {
      message.insert(message.end(), pdv.fragment, pdv.fragment + pdv.fragmentLength);
      if (pdv.IsLastFragment()) message.clear();
    }
    position += pduSize;
  }
}

void RoundTrip(const std::uint8_t* bytes, std::size_t length) {
  if (length < 2) return;
  // Small limits are the interesting ones: they split even short messages.
  const std::uint32_t peerMax = static_cast<std::uint32_t>(bytes[0]) * 4 + bytes[1] % 4;
  const std::uint8_t* message = bytes + 2;
  const std::size_t messageLength = length - 2;
  MCNetData stream;
  if (!AppendPDataTF(stream, 5, kPdvDataSetLast, message, messageLength, peerMax)) std::abort();

  std::vector<std::uint8_t> reassembled;
  std::vector<PresentationDataValue> pdvs;
  std::uint64_t position = 0;
  bool last = false;
  while (position < stream.size) {
    std::uint64_t pduSize = 0;
    if (last ||
        ReadPDataTF(stream.data + position, stream.size - position, pdvs, pduSize) != PduReadResult::Complete)
      std::abort();
    if (peerMax > kPdvHeaderSize && pduSize - kPduHeaderSize > peerMax) std::abort();
    for (const PresentationDataValue& pdv : pdvs) {
      reassembled.insert(reassembled.end(), pdv.fragment, pdv.fragment + pdv.fragmentLength);
      last = pdv.IsLastFragment();
    }
    position += pduSize;
  }
  if (!last || reassembled.size() != messageLength ||
      (messageLength && std::memcmp(reassembled.data(), message, messageLength) != 0))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t length) {
  ReadStream(bytes, length);
  RoundTrip(bytes, length);
  return 0;
}
