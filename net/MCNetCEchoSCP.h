// The provider's answer to a C-ECHO-RQ.
#pragma once

#include <cstdint>
#include <memory>

#include "dicom/MCNetFieldArray.h"
#include "net/MCNetData.h"
#include "net/MCNetUtilities.h"

class MCNetCEchoSCP : public MCNetUtilities {
 public:
  // The C-ECHO-RSP (success, no data set) as one P-DATA-TF on the request's context; `response`
  // receives its command set for the log. Null when memory runs out.
  std::unique_ptr<MCNetData> BuildResponse(MCNetFieldArray request, std::uint8_t contextId,
                                           MCNetFieldArray& response, std::uint32_t peerMaxPduLength);
};
