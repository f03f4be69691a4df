// Common base of the upper-layer classes: the association negotiator and the response builders,
// with the rule that derives a DIMSE response command set from its request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class MCNetData;
class MCNetFieldArray;

// Command elements (group 0000) the responses touch.
constexpr std::uint16_t kCommandGroupLength = 0x0000;
constexpr std::uint16_t kAffectedSopClassUid = 0x0002;
constexpr std::uint16_t kRequestedSopClassUid = 0x0003;
constexpr std::uint16_t kCommandField = 0x0100;
constexpr std::uint16_t kMessageId = 0x0110;
constexpr std::uint16_t kMessageIdBeingRespondedTo = 0x0120;
constexpr std::uint16_t kPriority = 0x0700;
constexpr std::uint16_t kCommandDataSetType = 0x0800;
constexpr std::uint16_t kStatus = 0x0900;
constexpr std::uint16_t kOffendingElement = 0x0901;
constexpr std::uint16_t kErrorComment = 0x0902;
constexpr std::uint16_t kAffectedSopInstanceUid = 0x1000;
constexpr std::uint16_t kRequestedSopInstanceUid = 0x1001;

constexpr std::uint16_t kNoDataSet = 0x0101;
constexpr std::uint16_t kDataSetFollows = 0x0102;
constexpr std::uint16_t kStatusSuccess = 0x0000;
constexpr std::uint16_t kStatusPending = 0xFF00;
constexpr std::uint16_t kStatusPendingWithWarning = 0xFF01;  // some optional keys not supported
constexpr std::uint16_t kStatusUnableToProcess = 0xC000;
constexpr std::uint16_t kStatusSopClassNotSupported = 0x0122;
constexpr std::uint16_t kStatusCancel = 0xFE00;
constexpr std::uint16_t kStatusIdentifierDoesNotMatch = 0xA900;
constexpr std::uint16_t kStatusOutOfResources = 0xA700;

// The text of a UID element (0000,element) of a command set, without the NUL or blanks that pad
// it; empty when the command has none.
std::string CommandUid(const MCNetFieldArray& command, std::uint16_t element);

// Encodes a set in the transfer syntax `code` into a new buffer; null when it cannot (an empty set,
// or no memory).
std::unique_ptr<MCNetData> EncodeToData(MCNetFieldArray& set, std::uint8_t code);

class MCNetUtilities {
 public:
  virtual ~MCNetUtilities() = default;

  // Every multi-byte integer of the upper layer travels big-endian.
  static std::uint16_t ReadUInt16BE(const std::uint8_t* bytes);
  static std::uint32_t ReadUInt32BE(const std::uint8_t* bytes);

  // Root of the UIDs the derived classes make themselves (film boxes).
  std::string uidRoot;

 protected:
  MCNetUtilities();

  // Turns a copy of the request command set into its response: Priority removed, Message ID
  // moved to Message ID Being Responded To, Command Field, Command Data Set Type and Status set.
  // Every other element stays as the request had it.
  static void DeriveResponse(MCNetFieldArray& command, std::uint16_t commandField, std::uint16_t dataSetType,
                             std::uint16_t status);
  // Moves the first command element (0000,from) to (0000,to), keeping its VR and value.
  static void MoveCommandElement(MCNetFieldArray& command, std::uint16_t from, std::uint16_t to);
  static void RemoveCommandElement(MCNetFieldArray& command, std::uint16_t element);
  static void SetUInt16(MCNetFieldArray& set, std::uint16_t group, std::uint16_t element,
                        std::uint16_t value);
  static void SetText(MCNetFieldArray& set, std::uint16_t group, std::uint16_t element,
                      const std::string& text);
  // The command set of a request, in `command` (emptied first): Command Group Length (which the
  // encoder fills in), Affected SOP Class UID, Command Field, Message ID and Command Data Set Type.
  // A request that has more adds it.
  static void MakeRequestCommand(MCNetFieldArray& command, const std::string& sopClassUid,
                                 std::uint16_t commandField, std::uint16_t messageId,
                                 std::uint16_t dataSetType);

  // Encodes a command set (always implicit VR little endian; the group length is filled in) or a
  // data set in `dataSetSyntax`, and appends it as P-DATA-TF PDUs no longer than the peer's
  // maximum. An empty data set travels as an empty fragment. False when memory runs out.
  static bool AppendCommand(MCNetData& out, MCNetFieldArray& command, std::uint8_t contextId,
                            std::uint32_t peerMaxPduLength);
  // A response that is a command set alone: encoded, framed as one message, and copied into
  // `response` for the log. Null when memory runs out.
  static std::unique_ptr<MCNetData> FrameResponse(MCNetFieldArray& command, std::uint8_t contextId,
                                                  MCNetFieldArray& response, std::uint32_t peerMaxPduLength);
  static bool AppendDataSet(MCNetData& out, MCNetFieldArray& dataSet, std::uint8_t dataSetSyntax,
                            std::uint8_t contextId, std::uint32_t peerMaxPduLength);
};
