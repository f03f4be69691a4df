/*
 * This code turns bytes into upper layer PDUs and back. Reading walks the PDVs of one P-DATA-TF in
 * place: the vector form of ReadPDataTF is a collector over the callback form, and fragments point
 * into the caller's buffer instead of being copied. Writing goes through AppendPduHeader, then the
 * body fields in wire order, with memory failure asked for once at the end through OutOfMemory.
 * The name functions only serve texts.
 */
#include "net/UpperLayerPdu.h"

#include <algorithm>
#include <new>

#include "net/MCNetUtilities.h"
#include "platform/Text.h"

const char* PduTypeName(std::uint8_t type) {
  switch (type) {
    case kPduAssociateRequest:
      return "A-ASSOCIATE-RQ";
    case kPduAssociateAccept:
      return "A-ASSOCIATE-AC";
    case kPduAssociateReject:
      return "A-ASSOCIATE-RJ";
    case kPduDataTransfer:
      return "P-DATA-TF";
    case kPduReleaseRequest:
      return "A-RELEASE-RQ";
    case kPduReleaseResponse:
      return "A-RELEASE-RP";
    case kPduAbort:
      return "A-ABORT";
    default:
      return nullptr;
  }
}

std::string UnexpectedPduText(std::uint8_t type) {
  const char* name = PduTypeName(type);
  return Format("Unexpected PDU type 0x%02X (%s)", unsigned{type}, name ? name : "unknown");
}

void AppendPduHeader(MCNetData& out, std::uint8_t type, std::uint32_t length) {
  out.AppendByte(type);
  out.AppendByte(0);
  out.AppendUInt32BE(length);
}

namespace {

// Lets each check fill in the fault and return in one statement; a caller that passed no fault
// still gets the result.
PduReadResult Malformed(PduFault* fault, std::uint8_t reason, std::string what) {
  if (fault != nullptr) *fault = {reason, std::move(what)};
  return PduReadResult::Malformed;
}

}  // namespace

PduReadResult ReadPDataTF(const std::uint8_t* bytes, std::uint64_t length,
                          std::vector<PresentationDataValue>& pdvs, std::uint64_t& pduSize, PduFault* fault) {
  // Cleared first, so PDVs of an earlier call never mix in. After Malformed it may still hold the
  // PDVs read before the fault, so its content is a whole PDU's only on Complete.
  pdvs.clear();
  return ReadPDataTF(
      bytes, length,
      [&pdvs](const PresentationDataValue& pdv) {
        pdvs.push_back(pdv);
        return true;
      },
      pduSize, fault);
}

PduReadResult ReadPDataTF(const std::uint8_t* bytes, std::uint64_t length,
                          const std::function<bool(const PresentationDataValue&)>& take,
                          std::uint64_t& pduSize, PduFault* fault) {
  // Stays 0 on every result but Complete, so a caller cannot skip past a PDU that was not read
  // whole.
  pduSize = 0;
  if (length == 0) return PduReadResult::NeedMore;
  // Judged from the first byte alone: a wrong type is reported at once, without waiting for a
  // header or body that may never come.
  if (bytes[0] != kPduDataTransfer)
    return Malformed(fault, kAbortUnexpectedPdu, Format("a PDU of type %02XH", unsigned{bytes[0]}));
  if (length < kPduHeaderSize) return PduReadResult::NeedMore;
  // The sum is 64 bits wide, so even a length field of 0xFFFFFFFF gives an end beyond the header
  // instead of wrapping to a small number.
  const std::uint64_t end = kPduHeaderSize + MCNetUtilities::ReadUInt32BE(bytes + 2);
  if (length < end) return PduReadResult::NeedMore;
  // A P-DATA-TF carries at least one PDV (PS3.8 9.3.5).
  if (end == kPduHeaderSize)
    return Malformed(fault, kAbortInvalidPduParameterValue, "a P-DATA-TF without a PDV");

  // Example: a PDU length of 7 gives end 13. The item at 6 has length 3, so its fragment is 1 byte
  // at offset 12, and position moves by 4 + 3 to 13, which ends the loop.
  for (std::uint64_t position = kPduHeaderSize; position < end;) {
    // Fewer bytes than an item length takes cannot begin a PDV.
    if (end - position < 4)
      return Malformed(fault, kAbortUnrecognizedPduParameter,
                       Format("%u bytes after the last PDV of a P-DATA-TF", unsigned(end - position)));
    const std::uint64_t itemLength = MCNetUtilities::ReadUInt32BE(bytes + position);
    // The item length counts the context ID and the message control header at least.
    if (itemLength < 2)
      return Malformed(fault, kAbortInvalidPduParameterValue,
                       Format("a PDV of item length %u", unsigned(itemLength)));
    // Compared by subtraction from what is left; the check above ensures at least 4 bytes, so it
    // cannot go below zero.
    if (itemLength > end - position - 4)
      return Malformed(fault, kAbortInvalidPduParameterValue,
                       Format("a PDV of item length %llu, longer than its P-DATA-TF",
                              static_cast<unsigned long long>(itemLength)));
    PresentationDataValue pdv;
    pdv.contextId = bytes[position + 4];
    pdv.messageControlHeader = bytes[position + 5];
    // Borrowed from the caller's bytes: the fragment is valid only as long as that buffer is kept
    // unchanged.
    pdv.fragment = bytes + position + kPdvHeaderSize;
    pdv.fragmentLength = static_cast<std::uint32_t>(itemLength - 2);
    // PDVs are handed over before the later ones are checked, so a reader may have taken some when
    // the result turns out Malformed.
    if (!take(pdv)) return PduReadResult::Stopped;
    position += 4 + itemLength;
  }
  pduSize = end;
  return PduReadResult::Complete;
}

bool AppendPDataTF(MCNetData& out, std::uint8_t contextId, std::uint8_t lastFragmentControl,
                   const std::uint8_t* message, std::uint64_t messageLength, std::uint32_t peerMaxPduLength) {
  // The PDU length field counts the PDV item (4-byte length, context id, control header, fragment),
  // and both length fields are 32 bits wide, which bounds a fragment even with no limit announced.
  std::uint64_t maxFragment = 0xFFFFFFFFu - kPdvHeaderSize;
  // A limit too small to carry a single byte of fragment is unusable; such a peer gets no limit.
  if (peerMaxPduLength > kPdvHeaderSize) maxFragment = peerMaxPduLength - kPdvHeaderSize;

  // Example: a peer limit of 16 leaves 10 bytes a fragment, so a 25-byte message goes out as
  // fragments of 10, 10 and 5 with PDU lengths 16, 16 and 11.
  std::uint64_t offset = 0;
  // The body runs at least once, so an empty message still yields one PDU whose PDV has an empty
  // fragment and the last-fragment bit.
  do {
    const std::uint64_t fragmentLength = std::min(maxFragment, messageLength - offset);
    const bool last = offset + fragmentLength == messageLength;
    AppendPduHeader(out, kPduDataTransfer, static_cast<std::uint32_t>(fragmentLength + kPdvHeaderSize));
    // The item length leaves out its own 4 bytes and counts context id, control header and
    // fragment; the PDU length above counts all 6 and the fragment.
    out.AppendUInt32BE(static_cast<std::uint32_t>(fragmentLength + 2));
    out.AppendByte(contextId);
    // Only the last-fragment bit is cleared on earlier fragments; the command bit stays, so each
    // one still says which set it belongs to.
    out.AppendByte(last ? lastFragmentControl
                        : static_cast<std::uint8_t>(lastFragmentControl & ~kPdvLastFragment));
    out.Append(message + offset, fragmentLength);
    offset += fragmentLength;
  } while (offset < messageLength);
  return !out.OutOfMemory();
}

namespace {

// The two release PDUs differ only in their type byte. Null means memory ran out, either for the
// object or for its bytes.
std::unique_ptr<MCNetData> BuildReleasePdu(std::uint8_t type) {
  std::unique_ptr<MCNetData> pdu(new (std::nothrow) MCNetData);
  if (!pdu) return nullptr;
  AppendPduHeader(*pdu, type, 4);
  pdu->AppendFill(0, 4);
  if (pdu->OutOfMemory()) return nullptr;
  return pdu;
}

}  // namespace

std::unique_ptr<MCNetData> BuildAssociateReject(std::uint8_t result, std::uint8_t source,
                                                std::uint8_t reason) {
  std::unique_ptr<MCNetData> pdu(new (std::nothrow) MCNetData);
  if (!pdu) return nullptr;
  // The 4 must match the number of body bytes appended below, since the peer reads exactly that
  // many after the header.
  AppendPduHeader(*pdu, kPduAssociateReject, 4);
  pdu->AppendByte(0);
  pdu->AppendByte(result);
  pdu->AppendByte(source);
  pdu->AppendByte(reason);
  if (pdu->OutOfMemory()) return nullptr;
  return pdu;
}

const char* AbortReasonName(std::uint8_t reason) {
  switch (reason) {
    case kAbortUnrecognizedPdu:
      return "unrecognized PDU";
    case kAbortUnexpectedPdu:
      return "unexpected PDU";
    case kAbortUnrecognizedPduParameter:
      return "unrecognized PDU parameter";
    case kAbortUnexpectedPduParameter:
      return "unexpected PDU parameter";
    case kAbortInvalidPduParameterValue:
      return "invalid PDU parameter value";
    default:
      return "reason not specified";
  }
}

std::unique_ptr<MCNetData> BuildAbort(std::uint8_t source, std::uint8_t reason) {
  std::unique_ptr<MCNetData> pdu(new (std::nothrow) MCNetData);
  if (!pdu) return nullptr;
  AppendPduHeader(*pdu, kPduAbort, 4);
  pdu->AppendFill(0, 2);
  pdu->AppendByte(source);
  pdu->AppendByte(reason);
  if (pdu->OutOfMemory()) return nullptr;
  return pdu;
}

std::unique_ptr<MCNetData> BuildReleaseRequest() { return BuildReleasePdu(kPduReleaseRequest); }

std::unique_ptr<MCNetData> BuildReleaseResponse() { return BuildReleasePdu(kPduReleaseResponse); }
