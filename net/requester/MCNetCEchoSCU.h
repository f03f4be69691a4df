// The verification requester's messages: the C-ECHO-RQ it sends and the reading of the C-ECHO-RSP.
#pragma once

#include <atomic>
#include <cstdint>

#include "dicom/MCNetFieldArray.h"
#include "net/MCNetData.h"
#include "net/MCNetUtilities.h"

inline constexpr const char* kVerificationSopClassUid = "1.2.840.10008.1.1";

class MCNetCEchoSCU : public MCNetUtilities {
 public:
  // The C-ECHO-RQ as one P-DATA-TF on the accepted context `contextId`; `command` receives its
  // command set for the log. Null when memory runs out; the caller owns the result.
  MCNetData* BuildRequest(std::uint16_t messageId, MCNetFieldArray& command, std::uint8_t contextId = 1);
  // The encoded command set alone.
  MCNetData* BuildCommand(std::uint16_t messageId, MCNetFieldArray& command);

  // True when `bytes` hold a complete C-ECHO-RSP with status 0x0000. `moreExpected` stays set
  // while the response read so far is not complete.
  bool ParseResponse(const std::uint8_t* bytes, std::uint64_t length, const std::atomic<bool>& stop,
                     MCNetFieldArray& command);

  std::uint8_t moreExpected = 1;
};
