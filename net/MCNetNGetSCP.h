// The provider's answer to a print N-SET-RQ: success, without sending the attributes back; or,
// for a SOP class print management does not serve, "SOP class not supported".
#pragma once

#include <cstdint>
#include <memory>

#include "dicom/MCNetFieldArray.h"
#include "net/MCNetData.h"
#include "net/MCNetUtilities.h"

class MCNetNGetSCP : public MCNetUtilities {
 public:
  // The N-SET-RSP as one P-DATA-TF; the requested SOP class and instance become the affected
  // ones. `response` receives the command set for the log. Null when memory runs out.
  std::unique_ptr<MCNetData> BuildNSetResponse(MCNetFieldArray request, std::uint8_t contextId,
                                               MCNetFieldArray& response, std::uint32_t peerMaxPduLength,
                                               std::uint16_t status = kStatusSuccess);
};
