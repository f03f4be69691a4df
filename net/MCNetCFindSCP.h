// The provider's answers to a Modality Worklist C-FIND-RQ: one pending response with its data set
// per match, then the final success, all in one buffer so they go out in one send.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dicom/MCNetFieldArray.h"
#include "net/MCNetData.h"
#include "net/MCNetUtilities.h"

class MCNetCFindSCP : public MCNetUtilities {
 public:
  // `dataSetSyntax` is the transfer-syntax code of the request's context for the matches.
  // `finalResponse` and `pendingResponses` receive the command sets for the log (one pending per
  // match, in order). Null when memory runs out.
  std::unique_ptr<MCNetData> BuildResponses(std::uint8_t dataSetSyntax, MCNetFieldArray request,
                                            std::vector<MCNetFieldArray> matches, std::uint8_t contextId,
                                            MCNetFieldArray& finalResponse,
                                            std::vector<MCNetFieldArray>& pendingResponses,
                                            std::uint32_t peerMaxPduLength);
};
