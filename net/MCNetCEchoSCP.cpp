#include "net/MCNetCEchoSCP.h"

namespace {
constexpr std::uint16_t kCEchoResponse = 0x8030;
}

std::unique_ptr<MCNetData> MCNetCEchoSCP::BuildResponse(MCNetFieldArray request, std::uint8_t contextId,
                                                        MCNetFieldArray& response,
                                                        std::uint32_t peerMaxPduLength) {
  // A request announcing a data set is still answered without one.
  DeriveResponse(request, kCEchoResponse, kNoDataSet, kStatusSuccess);
  return FrameResponse(request, contextId, response, peerMaxPduLength);
}
