// The verification requester's messages: the C-ECHO-RQ it sends and the reading of the C-ECHO-RSP.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "dicom/MCNetFieldArray.h"
#include "net/MCNetData.h"
#include "net/MCNetUtilities.h"
#include "net/UpperLayerPdu.h"
#include "net/requester/RequesterMessages.h"

inline constexpr const char* kVerificationSopClassUid = "1.2.840.10008.1.1";
inline constexpr std::uint16_t kCEchoResponse = 0x8030;

class MCNetCEchoSCU : public MCNetUtilities {
 public:
  // The C-ECHO-RQ on the accepted context `contextId`, in P-DATA-TF PDUs no longer than the peer's
  // maximum (one when it announced none); `command` receives its command set for the log. Null when
  // memory runs out; the caller owns the result.
  MCNetData* BuildRequest(std::uint16_t messageId, MCNetFieldArray& command, std::uint8_t contextId = 1,
                          std::uint32_t peerMaxPduLength = 0);
  // The encoded command set alone.
  MCNetData* BuildCommand(std::uint16_t messageId, MCNetFieldArray& command);

  // True when `bytes` hold a complete C-ECHO-RSP with status 0x0000. `moreExpected` stays set
  // while the response read so far is not complete. With an `expected` request, a response that
  // answers another ends the read with `mismatch` saying why, a PDU of another type with
  // `otherPduType` (its type), bytes that cannot be framed with `fault`.
  bool ParseResponse(const std::uint8_t* bytes, std::uint64_t length, const std::atomic<bool>& stop,
                     MCNetFieldArray& command);

  std::uint8_t moreExpected = 1;
  std::optional<AnsweredRequest> expected;
  std::string mismatch;
  std::uint8_t otherPduType = 0;
  std::optional<PduFault> fault;
};
