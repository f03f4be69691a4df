// The provider's answer to a print N-CREATE: a film session or a Presentation LUT is acknowledged
// with its SOP instance UID; a film box gets one and references to two grayscale image boxes. The UID is the
// requester's when it names one, else one made here. A request of any other SOP class is refused.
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

// Whether print management's answers serve this SOP class: Basic Film Session, Basic Film Box, the
// grayscale and color image boxes and the Presentation LUT. Any other (a procedure step's report above all)
// is answered "SOP class not supported", so that nothing is acknowledged that this system does not keep.
bool IsServedPrintClass(const std::string& sopClassUid);

class MCNetNCreateSCP : public MCNetUtilities {
 public:
  // `dataSet` holds the request's data set; on return it holds the response data set of a film
  // box (what was sent, decoded back for the log) and is empty otherwise. Null when memory runs out.
  std::unique_ptr<MCNetData> BuildResponse(std::uint8_t dataSetSyntax, MCNetFieldArray request,
                                           std::uint8_t contextId, MCNetFieldArray& response,
                                           MCNetFieldArray& dataSet, std::uint32_t peerMaxPduLength);

  // The N-CREATE-RSP of status "SOP class not supported", a command set alone. Null when memory
  // runs out.
  std::unique_ptr<MCNetData> BuildRefusal(MCNetFieldArray request, std::uint8_t contextId,
                                          MCNetFieldArray& response, std::uint32_t peerMaxPduLength);

  // A new film-box SOP instance UID under uidRoot.
  std::string MakeFilmBoxUid() const;

  // The SOP instance UID made for this request; answers an N-CREATE that is not a film box and
  // names no instance of its own.
  std::string instanceUid;
};

// Sets a Referenced Image Box Sequence of exactly two items (filmBoxUid.1 and .2) into `dataSet`
// and returns the set encoded in `dataSetSyntax` (bare bytes, no PDU). Null when memory runs out.
std::unique_ptr<MCNetData> BuildImageBoxReferences(std::uint8_t dataSetSyntax, MCNetFieldArray& dataSet,
                                                   const std::string& filmBoxUid);
