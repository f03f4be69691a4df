/*
 * Turns the numeric codes of a peer's rejection, abort, presentation context result or DIMSE
 * status into the English text shown to the operator and written to the log. The functions are
 * plain lookups that share no state, and a code outside their tables comes out with its number, so
 * an unexpected answer can still be traced. ResponseStatusText builds on StatusMeaning, while
 * ClassOfStatus sorts the same statuses by tests of its own, so a new status may have to be
 * entered in both.
 */
#include "net/requester/PeerAnswer.h"

#include "dicom/MCNetFieldArray.h"
#include "net/UpperLayerPdu.h"
#include "platform/JournalQuote.h"
#include "platform/Text.h"

namespace {

// A value of no defined meaning, shown with its number.
std::string Unknown(unsigned value) { return Format("UNKNOWN (%u)", value); }

// An Error Comment is the peer's text: shown with its control characters escaped, and cut where
// its VR (LO) ends, never inside a character.
constexpr std::size_t kErrorCommentChars = 64;

}  // namespace

std::string AssociationRejectedText(std::uint8_t result, std::uint8_t source, std::uint8_t reason) {
  std::string resultText = result == 1   ? "Rejected Permanent"
                           : result == 2 ? "Rejected Transient"
                                         : Unknown(result);
  std::string sourceText;
  std::string reasonText;
  // The same reason number means something different for each source, so the source picks the
  // table: reason 2 is "App Context Name Not Supported" from source 1, "Protocol Version Not
  // Supported" from source 2 and "Local Limit Exceeded" from source 3.
  switch (source) {
    case 1:
      sourceText = "Service User";
      reasonText = reason == 1   ? "No Reason"
                   : reason == 2 ? "App Context Name Not Supported"
                   : reason == 3 ? "Calling AE Title Not Recognized"
                   : reason == 7 ? "Called AE Title Not Recognized"
                                 : Unknown(reason);
      break;
    case 2:
      sourceText = "Service Provider (ACSE Related)";
      reasonText = reason == 1   ? "No Reason"
                   : reason == 2 ? "Protocol Version Not Supported"
                                 : Unknown(reason);
      break;
    case 3:
      sourceText = "Service Provider (Presentation Related)";
      reasonText = reason == 1   ? "Temporary Congestion"
                   : reason == 2 ? "Local Limit Exceeded"
                                 : Unknown(reason);
      break;
    default:
      // Without a known source no reason table applies, so even reason 1 is shown as "UNKNOWN
      // (1)".
      sourceText = Unknown(source);
      reasonText = Unknown(reason);
  }
  return "Association Rejected: Result: " + resultText + ", Source: " + sourceText +
         ", Reason: " + reasonText;
}

std::string PeerAbortedText(std::uint8_t source, std::uint8_t reason) {
  // Source 1 has no name here and reads "UNKNOWN (1)"; the reason is looked up whatever the
  // source.
  const std::string sourceText = source == 0   ? "Service User"
                                 : source == 2 ? "Service Provider"
                                               : Unknown(source);
  std::string reasonText;
  switch (reason) {
    case kAbortReasonNotSpecified:
      reasonText = "Not Specified";
      break;
    case kAbortUnrecognizedPdu:
      reasonText = "Unrecognized PDU";
      break;
    case kAbortUnexpectedPdu:
      reasonText = "Unexpected PDU";
      break;
    case kAbortUnrecognizedPduParameter:
      reasonText = "Unrecognized PDU Parameter";
      break;
    case kAbortUnexpectedPduParameter:
      reasonText = "Unexpected PDU Parameter";
      break;
    case kAbortInvalidPduParameterValue:
      reasonText = "Invalid PDU Parameter Value";
      break;
    default:
      reasonText = Unknown(reason);
  }
  return "Peer Aborted Association: Source: " + sourceText + ", Reason: " + reasonText;
}

std::string ContextResultText(std::uint8_t result) {
  switch (result) {
    case 0:
      return "Accepted";
    case 1:
      return "User Rejection";
    case 2:
      return "No Reason";
    case 3:
      return "Abstract Syntax Not Supported";
    case 4:
      return "Transfer Syntaxes Not Supported";
    default:
      return Unknown(result);
  }
}

StatusClass ClassOfStatus(std::uint16_t status) {
  if (status == 0x0000) return StatusClass::Success;
  if (status == 0xFF00 || status == 0xFF01) return StatusClass::Pending;
  if (status == 0xFE00) return StatusClass::Cancel;
  // The exact 0x0107 and 0x0116 must be caught before the fallback, which would class them as
  // failures with the rest of 01xx. The mask takes any Bxxx: 0xB007 & 0xF000 gives 0xB000, a
  // warning.
  if (status == 0x0001 || status == 0x0107 || status == 0x0116 || (status & 0xF000) == 0xB000)
    return StatusClass::Warning;
  return StatusClass::Failure;  // Axxx, Cxxx, 01xx, 02xx, and any status of no defined meaning
}

std::string StatusMeaning(std::uint16_t status) {
  switch (status) {
    case 0x0000:
      return "Success";
    case 0xFF00:
      return "Pending";
    case 0xFF01:
      return "Pending: WarningUnsupportedOptionalKeys";
    case 0xFE00:
      return "Cancel: MatchingTerminatedDueToCancelRequest";
    case 0xA700:
      return "Refused: OutOfResources";
    case 0xA900:
      return "Failed: IdentifierDoesNotMatchSOPClass";
    case 0x0122:
      return "Refused: SOPClassNotSupported";
    case 0x0110:
      return "Failed: ProcessingFailure";
    case 0x0210:
      return "Failed: DuplicateInvocation";
    case 0x0211:
      return "Failed: UnrecognizedOperation";
    case 0x0212:
      return "Failed: MistypedArgument";
    case 0x0107:
      return "Warning: AttributeListError";
    case 0x0116:
      return "Warning: AttributeValueOutOfRange";
    default:
      break;
  }
  // Ranges come after the exact values: 0xC001 keeps only its top digit, 0xC000, and reads
  // "Failed: UnableToProcess". 0xA701 matches neither the switch nor a range and reads "Unknown
  // Status: 0xa701", although ClassOfStatus still calls it a failure.
  if ((status & 0xF000) == 0xC000) return "Failed: UnableToProcess";
  if ((status & 0xF000) == 0xB000 || status == 0x0001) return "Warning";
  return Format("Unknown Status: 0x%x", static_cast<unsigned>(status));
}

std::string ResponseStatusText(const std::string& response, std::uint16_t status,
                               const MCNetFieldArray& command) {
  std::string text = Format("%s: 0x%04X (%s)", response.c_str(), static_cast<unsigned>(status),
                            StatusMeaning(status).c_str());
  const MCNetField* comment = command.FindField(0x0000, 0x0902);
  // An Error Comment that is absent or empty adds nothing, so the text then ends after the
  // status's meaning.
  if (comment && comment->ValueLength() > 0) {
    text += ", Error Comment: " + JournalQuote(TrimRight(comment->GetValueText()), kErrorCommentChars);
  }
  return text;
}
