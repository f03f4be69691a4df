// The PDU forms of the DICOM upper layer besides the association PDUs (MCNetAAssociate): the
// P-DATA-TF that carries command and data sets, and the 10-byte release PDUs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/MCNetData.h"

enum PduType : std::uint8_t {
  kPduAssociateRequest = 0x01,
  kPduAssociateAccept = 0x02,
  kPduAssociateReject = 0x03,
  kPduDataTransfer = 0x04,
  kPduReleaseRequest = 0x05,
  kPduReleaseResponse = 0x06,
  kPduAbort = 0x07,
};

// The PDU's name as PS3.8 gives it ("P-DATA-TF"); null for a byte that is no PDU type.
const char* PduTypeName(std::uint8_t type);
// A PDU of a known type where another is due, as the requesters tell it: "Unexpected PDU type 0x04
// (P-DATA-TF)".
std::string UnexpectedPduText(std::uint8_t type);

constexpr std::uint64_t kPduHeaderSize = 6;  // type, 0x00, 4-byte length
constexpr std::uint64_t kPdvHeaderSize = 6;  // 4-byte item length, context id, message control header

// Message control header of a PDV: bit 0 command (clear: data set), bit 1 last fragment.
constexpr std::uint8_t kPdvCommand = 0x01;
constexpr std::uint8_t kPdvLastFragment = 0x02;
constexpr std::uint8_t kPdvCommandLast = kPdvCommand | kPdvLastFragment;  // 0x03
constexpr std::uint8_t kPdvDataSetLast = kPdvLastFragment;                // 0x02

// The 6-byte header every PDU begins with; `length` counts the bytes after it.
void AppendPduHeader(MCNetData& out, std::uint8_t type, std::uint32_t length);

// One presentation data value inside a received P-DATA-TF; `fragment` points into the PDU's bytes.
struct PresentationDataValue {
  std::uint8_t contextId = 0;
  std::uint8_t messageControlHeader = 0;
  const std::uint8_t* fragment = nullptr;
  std::uint32_t fragmentLength = 0;

  bool IsCommand() const { return (messageControlHeader & kPdvCommand) != 0; }
  bool IsLastFragment() const { return (messageControlHeader & kPdvLastFragment) != 0; }
};

enum class PduReadResult {
  Complete,   // the PDU is whole and read
  NeedMore,   // the PDU has not fully arrived
  Malformed,  // the PDU cannot be read (PduFault says why)
  Stopped,    // the reader of its PDVs stopped the read
};

// A-ABORT: type, 0x00, length 4, two reserved zero bytes, source and reason (PS3.8 9.3.8).
enum AbortSource : std::uint8_t {
  kAbortSourceServiceUser = 0,
  kAbortSourceServiceProvider = 2,  // the upper layer itself found the fault
};
enum AbortReason : std::uint8_t {
  kAbortReasonNotSpecified = 0,
  kAbortUnrecognizedPdu = 1,
  kAbortUnexpectedPdu = 2,
  kAbortUnrecognizedPduParameter = 4,
  kAbortUnexpectedPduParameter = 5,
  kAbortInvalidPduParameterValue = 6,
};
// The reason's name as PS3.8 gives it, for the logs.
const char* AbortReasonName(std::uint8_t reason);
std::unique_ptr<MCNetData> BuildAbort(std::uint8_t source, std::uint8_t reason);

// What was wrong with a PDU that cannot be read: the A-ABORT reason that fits and a line's worth
// of text for the association's log.
struct PduFault {
  std::uint8_t reason = kAbortReasonNotSpecified;
  std::string what;
  // The same fault in dcmtk's words, where dcmtk names it apart ("Unrecognized PDU type 0x0A"),
  // for a requester's operator; empty: `what` says it.
  std::string told = {};
};

// Reads the P-DATA-TF at the start of `bytes`. Complete: `pdvs` holds its PDVs in order and
// `pduSize` its whole size (header included). NeedMore: the PDU has not fully arrived. Malformed:
// another PDU type, a PDU without PDVs, a PDV shorter than its header or reaching past its PDU, or
// bytes after the last PDV that are no PDV item; `fault`, when given, says which.
PduReadResult ReadPDataTF(const std::uint8_t* bytes, std::uint64_t length,
                          std::vector<PresentationDataValue>& pdvs, std::uint64_t& pduSize,
                          PduFault* fault = nullptr);
// The same, each PDV handed to `take` as it is read, in order, once the whole PDU has arrived:
// `take` returns false to stop the read there (Stopped), and the bytes are not touched again. Its
// PDVs may be many more than the PDU's bytes would suggest (seven bytes make one), so a reader that
// must bound what it holds counts them as they come.
PduReadResult ReadPDataTF(const std::uint8_t* bytes, std::uint64_t length,
                          const std::function<bool(const PresentationDataValue&)>& take,
                          std::uint64_t& pduSize, PduFault* fault = nullptr);

// Appends one whole message (an encoded command set or data set) as P-DATA-TF PDUs of one PDV
// each. `lastFragmentControl` is kPdvCommandLast or kPdvDataSetLast. When the peer announced a
// maximum PDU length (non-zero), no PDU is longer: the message is split into fragments with the
// last-fragment bit on the final one only. False when memory runs out.
bool AppendPDataTF(MCNetData& out, std::uint8_t contextId, std::uint8_t lastFragmentControl,
                   const std::uint8_t* message, std::uint64_t messageLength, std::uint32_t peerMaxPduLength);

// A-ASSOCIATE-RJ: type, 0x00, length 4, a reserved zero byte, result, source and reason.
enum AssociateRejectField : std::uint8_t {
  kRejectedPermanent = 1,                  // result
  kRejectSourceServiceUser = 1,            // source: the service user, that is the provider itself
  kRejectCallingAETitleNotRecognized = 3,  // reason, when the source is the service user
};
std::unique_ptr<MCNetData> BuildAssociateReject(std::uint8_t result, std::uint8_t source,
                                                std::uint8_t reason);

// A-RELEASE-RQ and A-RELEASE-RP: type, 0x00, length 4, four reserved zero bytes.
std::unique_ptr<MCNetData> BuildReleaseRequest();
std::unique_ptr<MCNetData> BuildReleaseResponse();
