#include "net/MCNetCEchoSCP.h"

#include <new>

namespace {
constexpr std::uint16_t kCEchoResponse = 0x8030;
}

std::unique_ptr<MCNetData> MCNetCEchoSCP::BuildResponse(MCNetFieldArray request, std::uint8_t contextId,
                                                        MCNetFieldArray& response, std::uint32_t peerMaxPduLength)
{
    std::unique_ptr<MCNetData> out(new (std::nothrow) MCNetData);
    if (!out)
        return nullptr;
    // A request announcing a data set is still answered without one.
    DeriveResponse(request, kCEchoResponse, kNoDataSet, kStatusSuccess);
    if (!AppendCommand(*out, request, contextId, peerMaxPduLength))
        return nullptr;
    response = request;
    return out;
}
