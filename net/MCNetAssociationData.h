// What a modality proposed in its A-ASSOCIATE-RQ, and after the accept what was negotiated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/PresentationContext.h"

class MCNetAssociationData {
 public:
  virtual ~MCNetAssociationData() = default;

  std::string callingAETitle;  // the peer, trimmed
  std::string calledAETitle;   // trimmed
  std::uint16_t protocolVersion = 0;
  std::string applicationContext;
  std::vector<PresentationContext> contexts;  // in PDU order
  std::uint32_t maxPduLength = 0;             // the peer's, 0 when it announced none (no limit)
};
