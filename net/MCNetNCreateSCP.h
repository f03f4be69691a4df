// The provider's answer to a print N-CREATE: a film session is acknowledged with the SOP instance
// UID made for it; a film box gets a UID of its own and references to two grayscale image boxes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "dicom/MCNetFieldArray.h"
#include "net/MCNetData.h"
#include "net/MCNetUtilities.h"

// Numbers the film boxes of this process; the first film box takes 2.
extern std::atomic<std::uint32_t> g_FilmBoxCounter;

class MCNetNCreateSCP : public MCNetUtilities {
 public:
  // `dataSet` holds the request's data set; on return it holds the response data set of a film
  // box (what was sent, decoded back for the log) and is empty otherwise. Null when memory runs out.
  std::unique_ptr<MCNetData> BuildResponse(std::uint8_t dataSetSyntax, MCNetFieldArray request,
                                           std::uint8_t contextId, MCNetFieldArray& response,
                                           MCNetFieldArray& dataSet, std::uint32_t peerMaxPduLength);

  // A new film-box SOP instance UID under uidRoot.
  std::string MakeFilmBoxUid() const;

  // The SOP instance UID made for this request; answers every N-CREATE that is not a film box.
  std::string instanceUid;
};

// Sets a Referenced Image Box Sequence of exactly two items (filmBoxUid.1 and .2) into `dataSet`
// and returns the set encoded in `dataSetSyntax` (bare bytes, no PDU). Null when memory runs out.
std::unique_ptr<MCNetData> BuildImageBoxReferences(std::uint8_t dataSetSyntax, MCNetFieldArray& dataSet,
                                                   const std::string& filmBoxUid);
