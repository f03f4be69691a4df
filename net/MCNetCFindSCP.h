// The provider's answers to a Modality Worklist C-FIND-RQ: one pending response with its data set
// per match, then the final status. Each is appended to the caller's buffer as its match comes,
// so that an answer of any size goes out while it is built.
#pragma once

#include <cstdint>
#include <string>

#include "dicom/MCNetFieldArray.h"
#include "net/MCNetData.h"
#include "net/MCNetUtilities.h"

class MCNetCFindSCP : public MCNetUtilities {
 public:
  // The answers to the request with this command set.
  explicit MCNetCFindSCP(const MCNetFieldArray& request);

  // Appends one match's pending response: its command set, then the match in `dataSetSyntax` (the
  // transfer-syntax code of the request's context). False when memory runs out.
  bool AppendPending(MCNetData& out, MCNetFieldArray& match, std::uint8_t dataSetSyntax,
                     std::uint8_t contextId, std::uint32_t peerMaxPduLength);
  // Appends the final response, a success unless it was made a failure. False when memory runs out.
  bool AppendFinal(MCNetData& out, std::uint8_t contextId, std::uint32_t peerMaxPduLength);
  // Every pending response becomes "matches are continuing, one or more optional keys were not
  // supported" (0xFF01): the request carried a value in a key the search does not match on.
  void WarnOfUnmatchedKeys();
  // The final response becomes "unable to process" with this comment: the search could not be made.
  void FailFinal(const std::string& comment);
  // The final response becomes "refused: out of resources" with this comment: the search could not
  // be made for want of what the service holds (descriptors), not for the file's sake.
  void RefuseForLackOfResources(const std::string& comment);
  // The final response becomes "SOP class not supported": the request's context is of another
  // information model, which the worklist does not answer.
  void RefuseFinal();
  // The final response becomes "identifier does not match SOP class", naming the offending
  // element and why: the request is none that the worklist answers.
  void RefuseIdentifier(std::uint16_t group, std::uint16_t element, const std::string& comment);
  // The final response becomes "identifier does not match SOP class" with this comment: the
  // identifier could not be read as a data set, so no element of it is named.
  void RefuseUnreadableIdentifier(const std::string& comment);
  // The final response becomes "Cancel": the requester's C-CANCEL ended the answer early.
  void CancelFinal();

  // The command sets as sent, for the log: the one of every pending response, and the final one.
  MCNetFieldArray& PendingResponse() { return pending_; }
  MCNetFieldArray& FinalResponse() { return final_; }

 private:
  MCNetFieldArray pending_;
  MCNetFieldArray final_;
};
