/*
 * Answers an N-SET by rewriting its own copy of the request's command set and framing that as the
 * whole message, with no data set behind it.
 */
#include "net/MCNetNGetSCP.h"

namespace {
constexpr std::uint16_t kNSetResponse = 0x8120;
}

std::unique_ptr<MCNetData> MCNetNGetSCP::BuildNSetResponse(MCNetFieldArray request, std::uint8_t contextId,
                                                           MCNetFieldArray& response,
                                                           std::uint32_t peerMaxPduLength,
                                                           std::uint16_t status) {
  // A move does nothing when the request lacks the element.
  MoveCommandElement(request, kRequestedSopClassUid, kAffectedSopClassUid);
  MoveCommandElement(request, kRequestedSopInstanceUid, kAffectedSopInstanceUid);
  DeriveResponse(request, kNSetResponse, kNoDataSet, status);
  return FrameResponse(request, contextId, response, peerMaxPduLength);
}
