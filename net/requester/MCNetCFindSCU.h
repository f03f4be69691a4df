// The worklist query requester's messages: the C-FIND-RQ with its identifier (the fixed list of
// worklist keys with the caller's values put in) and the reading of the C-FIND-RSP series.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dicom/MCNetFieldArray.h"
#include "net/DimseMessageAssembler.h"
#include "net/MCNetData.h"
#include "net/MCNetUtilities.h"
#include "net/PresentationContext.h"
#include "net/UpperLayerPdu.h"
#include "net/requester/RequesterMessages.h"

inline constexpr std::uint16_t kCFindResponse = 0x8020;

class MCNetCFindSCU : public MCNetUtilities {
 public:
  // The command and the identifier in P-DATA-TF PDUs on the accepted `context`, the identifier in
  // its (first) transfer syntax: one PDU each, or as many as keep each to the peer's maximum PDU
  // length when it announced one. `command` and `identifierOut` receive the sets for the log. Null
  // when memory runs out; the caller owns the result.
  MCNetData* BuildRequest(MCNetFieldArray identifier, std::string modality, std::string stationAETitle,
                          std::string startDate, PresentationContext context, std::uint16_t messageId,
                          MCNetFieldArray& command, MCNetFieldArray& identifierOut,
                          std::uint32_t peerMaxPduLength = 0);
  MCNetData* BuildCommand(std::uint16_t messageId, MCNetFieldArray& command);
  MCNetData* BuildIdentifier(MCNetFieldArray identifier, const std::string& modality,
                             const std::string& stationAETitle, const std::string& startDate,
                             std::uint8_t dataSetSyntax, MCNetFieldArray& identifierOut);

  // True when `bytes` hold a complete series of responses ending with a final one, and nothing
  // after it. `commands` receives every response command set read, `rows` (emptied first) the data
  // sets that hold at least one element.
  bool ParseResponse(const std::uint8_t* bytes, std::uint64_t length, const std::atomic<bool>& stop,
                     std::uint8_t dataSetSyntax, std::vector<MCNetFieldArray>& commands,
                     std::vector<MCNetFieldArray>& rows);

  enum class ResponseStep {
    NeedMore,   // the series goes on: feed the next bytes received
    Done,       // the final response has been read
    Aborted,    // the peer sent an A-ABORT
    Mismatch,   // a response that answers another request (ExpectResponsesTo): `mismatch` says why
    OtherPdu,   // a PDU of another type than P-DATA-TF or A-ABORT: `otherPduType`
    Malformed,  // bytes that do not frame, or a message past the limit: `fault` says what
    Failed,     // a message that does not decode (`unreadable` may say why), or `stop` set
  };
  // One response read: its command set and the data set it brought when that is a match holding
  // at least one element (else null). Both may be moved from.
  using ResponseRead = std::function<void(MCNetFieldArray& command, MCNetFieldArray* match)>;

  // Starts a series read in pieces; one message may take at most `maxMessageBytes` on the wire.
  void BeginResponses(std::uint64_t maxMessageBytes = DimseMessageAssembler::kNoLimit);
  // From now on only a response to `request` is read (ReadResponses); another is a Mismatch.
  void ExpectResponsesTo(const AnsweredRequest& request) { expected_ = request; }
  // Reads on with the bytes received next, handing each whole response to `onResponse` as it
  // completes. Each byte is read once, so a long series costs what its bytes do.
  ResponseStep ReadResponses(const std::uint8_t* bytes, std::uint64_t length, const std::atomic<bool>& stop,
                             std::uint8_t dataSetSyntax, const ResponseRead& onResponse);

  // The transfer-syntax code for the first transfer syntax of an accepted context.
  static std::uint8_t DataSetSyntaxOf(const PresentationContext& context);

  std::uint8_t moreExpected = 0;
  std::uint8_t pending = 0;
  // The status of the last response read.
  std::uint16_t status = 0;
  std::string mismatch;
  std::uint8_t otherPduType = 0;
  PduFault fault;
  // The element a response command lacks, as dcmtk says it.
  std::string unreadable;

 private:
  std::unique_ptr<DimseMessageAssembler> assembler_;
  // The command of the response whose data set is being read, and whether that data set is a match
  // (a failure or cancel answer's is not).
  MCNetFieldArray command_;
  bool dataSetIsMatch_ = false;
  std::optional<AnsweredRequest> expected_;
};
