#include "net/MCNetCFindSCP.h"

#include <new>

namespace {
constexpr std::uint16_t kCFindResponse = 0x8020;
}

std::unique_ptr<MCNetData> MCNetCFindSCP::BuildResponses(std::uint8_t dataSetSyntax, MCNetFieldArray request,
                                                         std::vector<MCNetFieldArray> matches,
                                                         std::uint8_t contextId,
                                                         MCNetFieldArray& finalResponse,
                                                         std::vector<MCNetFieldArray>& pendingResponses,
                                                         std::uint32_t peerMaxPduLength) {
  std::unique_ptr<MCNetData> out(new (std::nothrow) MCNetData);
  if (!out) return nullptr;
  if (!matches.empty()) {
    MCNetFieldArray pending = request;
    DeriveResponse(pending, kCFindResponse, kDataSetFollows, kStatusPending);
    for (MCNetFieldArray& match : matches) {
      if (!AppendCommand(*out, pending, contextId, peerMaxPduLength) ||
          !AppendDataSet(*out, match, dataSetSyntax, contextId, peerMaxPduLength))
        return nullptr;
      pendingResponses.push_back(pending);
    }
  }
  DeriveResponse(request, kCFindResponse, kNoDataSet, kStatusSuccess);
  if (!AppendCommand(*out, request, contextId, peerMaxPduLength)) return nullptr;
  finalResponse = request;
  return out;
}
