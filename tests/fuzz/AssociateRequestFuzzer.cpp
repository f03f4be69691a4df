// Feeds arbitrary bytes to the A-ASSOCIATE-RQ parser, as a modality's first PDU; whatever parses
// must yield an accept that our own accept parser reads back with one context per proposal (an
// accept needs at least one context to be read at all).
#include <cstdlib>

#include "net/MCNetAAssociate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t length) {
  std::atomic<bool> stop{false};
  MCNetAAssociate negotiator;
  AssociateRequestHeader header{};
  MCNetAssociationData association;
  std::uint32_t consumed = 0;
  if (negotiator.ParseAssociateRequest(bytes, length, stop, header, association, consumed) &&
      !association.contexts.empty()) {
    std::unique_ptr<MCNetData> accept = negotiator.BuildAssociateAccept(header, association);
    if (!accept) std::abort();
    MCNetAAssociate requester;
    std::vector<PresentationContext> accepted;
    if (!requester.ParseAssociateAccept(accept->data, accept->size, stop, accepted) ||
        accepted.size() != association.contexts.size())
      std::abort();
  }

  // The same bytes as an answer to our own request.
  MCNetAAssociate requester;
  std::vector<PresentationContext> contexts;
  requester.ParseAssociateAccept(bytes, length, stop, contexts);
  return 0;
}
