#include "net/MCNetNGetSCP.h"

#include <new>

namespace {
constexpr std::uint16_t kNSetResponse = 0x8120;
}

std::unique_ptr<MCNetData> MCNetNGetSCP::BuildNSetResponse(MCNetFieldArray request, std::uint8_t contextId,
                                                           MCNetFieldArray& response, std::uint32_t peerMaxPduLength)
{
    std::unique_ptr<MCNetData> out(new (std::nothrow) MCNetData);
    if (!out)
        return nullptr;
    MoveCommandElement(request, kRequestedSopClassUid, kAffectedSopClassUid);
    MoveCommandElement(request, kRequestedSopInstanceUid, kAffectedSopInstanceUid);
    DeriveResponse(request, kNSetResponse, kNoDataSet, kStatusSuccess);
    if (!AppendCommand(*out, request, contextId, peerMaxPduLength))
        return nullptr;
    response = request;
    return out;
}
