#include "net/MCNetAAssociate.h"

#include <algorithm>
#include <new>

#include "dicom/AETitle.h"
#include "dicom/TransferSyntax.h"
#include "net/UpperLayerPdu.h"
#include "platform/Text.h"

namespace {

constexpr std::uint8_t kItemApplicationContext = 0x10;
constexpr std::uint8_t kItemPresentationContextRQ = 0x20;
constexpr std::uint8_t kItemPresentationContextAC = 0x21;
constexpr std::uint8_t kItemAbstractSyntax = 0x30;
constexpr std::uint8_t kItemTransferSyntax = 0x40;
constexpr std::uint8_t kItemUserInformation = 0x50;
constexpr std::uint8_t kItemMaximumLength = 0x51;
constexpr std::uint8_t kItemImplementationClassUid = 0x52;
constexpr std::uint8_t kItemAsynchronousOperations = 0x53;
constexpr std::uint8_t kItemImplementationVersionName = 0x55;

constexpr std::uint64_t kItemHeaderSize = 4;
constexpr std::size_t kAETitleSize = 16;

// The result of a presentation context in the A-ASSOCIATE-AC.
constexpr std::uint8_t kAcceptance = 0;
constexpr std::uint8_t kProviderRejection = 2;
constexpr std::uint8_t kTransferSyntaxesNotSupported = 4;

// Received texts are read one character per byte.
std::string TextOfBytes(const std::uint8_t* bytes, std::uint64_t count) {
  std::string text;
  text.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) AppendUtf8(text, bytes[i]);
  return text;
}

// A received UID: one NUL or blank after it, which implementations that pad UIDs to an even
// length send, is no part of it. Anything more stays, so such a UID names nothing.
std::string UidOfBytes(const std::uint8_t* bytes, std::uint64_t count) {
  if (count > 0 && (bytes[count - 1] == '\0' || bytes[count - 1] == ' ')) --count;
  return TextOfBytes(bytes, count);
}

// An item or sub-item: type, 0x00, 2-byte length, value. Values are at most 65535 bytes long.
void AppendItem(MCNetData& pdu, std::uint8_t type, const std::string& value) {
  const std::size_t length = std::min<std::size_t>(value.size(), 0xFFFF);
  pdu.AppendByte(type);
  pdu.AppendByte(0);
  pdu.AppendUInt16BE(static_cast<std::uint16_t>(length));
  pdu.Append(value.data(), length);
}

// The caller has checked the title (CheckAETitle), so its trimmed form fits the field.
void AppendAETitle(MCNetData& pdu, const std::string& title) {
  std::uint8_t field[kAETitleSize];
  std::fill(std::begin(field), std::end(field), ' ');
  const std::string trimmed = TrimAETitle(title);
  std::copy_n(trimmed.begin(), std::min(trimmed.size(), kAETitleSize), field);
  pdu.Append(field, kAETitleSize);
}

void WritePduLength(MCNetData& pdu) {
  if (!pdu.OutOfMemory()) pdu.PutUInt32BE(2, static_cast<std::uint32_t>(pdu.size - kPduHeaderSize));
}

std::unique_ptr<MCNetData> Finished(std::unique_ptr<MCNetData> pdu) {
  if (pdu->OutOfMemory()) return nullptr;
  WritePduLength(*pdu);
  return pdu;
}

// The header, the protocol version and the reserved field; the PDU length is written last.
std::unique_ptr<MCNetData> StartAssociatePdu(std::uint8_t type) {
  std::unique_ptr<MCNetData> pdu(new (std::nothrow) MCNetData);
  if (!pdu) return nullptr;
  AppendPduHeader(*pdu, type, 0);
  pdu->AppendUInt16BE(0x0001);
  pdu->AppendUInt16BE(0);
  return pdu;
}

// A sub-item read from received bytes; false when its header or its value runs past `end`.
struct ReceivedItem {
  std::uint8_t type = 0;
  std::uint64_t valueOffset = 0;
  std::uint16_t length = 0;
};

bool HeaderAt(const std::uint8_t* bytes, std::uint64_t position, std::uint64_t end, ReceivedItem& item) {
  if (position > end || end - position < kItemHeaderSize) return false;
  item.type = bytes[position];
  item.length = MCNetUtilities::ReadUInt16BE(bytes + position + 2);
  item.valueOffset = position + kItemHeaderSize;
  return true;
}

bool ValueFits(const ReceivedItem& item, std::uint64_t end) {
  return item.valueOffset <= end && item.length <= end - item.valueOffset;
}

bool Proposes(const PresentationContext& context, const char* uid) {
  return std::find(context.transferSyntaxes.begin(), context.transferSyntaxes.end(), uid) !=
         context.transferSyntaxes.end();
}

bool IsEncodable(const std::string& uid) {
  return uid == kImplicitVRLittleEndianUid || uid == kExplicitVRLittleEndianUid ||
         uid == kExplicitVRBigEndianUid;
}

// The standard syntaxes whose data set is written in explicit VR little endian, only the pixel data
// (or the stream it refers to) encoded otherwise: their commands and identifiers read as explicit
// VR little endian does. Deflate (1.2.840.10008.1.2.1.99, and JPIP Referenced Deflate) compresses
// the data set itself, which this system cannot read, so it is not here.
constexpr const char* kExplicitLittleEndianDataSets[] = {
    // encapsulated uncompressed
    "1.2.840.10008.1.2.1.98",
    // JPEG, the retired processes too
    "1.2.840.10008.1.2.4.50",
    "1.2.840.10008.1.2.4.51",
    "1.2.840.10008.1.2.4.52",
    "1.2.840.10008.1.2.4.53",
    "1.2.840.10008.1.2.4.54",
    "1.2.840.10008.1.2.4.55",
    "1.2.840.10008.1.2.4.56",
    "1.2.840.10008.1.2.4.57",
    "1.2.840.10008.1.2.4.58",
    "1.2.840.10008.1.2.4.59",
    "1.2.840.10008.1.2.4.60",
    "1.2.840.10008.1.2.4.61",
    "1.2.840.10008.1.2.4.62",
    "1.2.840.10008.1.2.4.63",
    "1.2.840.10008.1.2.4.64",
    "1.2.840.10008.1.2.4.65",
    "1.2.840.10008.1.2.4.66",
    "1.2.840.10008.1.2.4.70",
    // JPEG-LS, JPEG 2000, JPIP Referenced
    "1.2.840.10008.1.2.4.80",
    "1.2.840.10008.1.2.4.81",
    "1.2.840.10008.1.2.4.90",
    "1.2.840.10008.1.2.4.91",
    "1.2.840.10008.1.2.4.92",
    "1.2.840.10008.1.2.4.93",
    "1.2.840.10008.1.2.4.94",
    // MPEG-2, MPEG-4 AVC (and their fragmentable forms), HEVC
    "1.2.840.10008.1.2.4.100",
    "1.2.840.10008.1.2.4.100.1",
    "1.2.840.10008.1.2.4.101",
    "1.2.840.10008.1.2.4.101.1",
    "1.2.840.10008.1.2.4.102",
    "1.2.840.10008.1.2.4.102.1",
    "1.2.840.10008.1.2.4.103",
    "1.2.840.10008.1.2.4.103.1",
    "1.2.840.10008.1.2.4.104",
    "1.2.840.10008.1.2.4.104.1",
    "1.2.840.10008.1.2.4.105",
    "1.2.840.10008.1.2.4.105.1",
    "1.2.840.10008.1.2.4.106",
    "1.2.840.10008.1.2.4.106.1",
    "1.2.840.10008.1.2.4.107",
    "1.2.840.10008.1.2.4.108",
    // JPEG XL, High-Throughput JPEG 2000
    "1.2.840.10008.1.2.4.110",
    "1.2.840.10008.1.2.4.111",
    "1.2.840.10008.1.2.4.112",
    "1.2.840.10008.1.2.4.201",
    "1.2.840.10008.1.2.4.202",
    "1.2.840.10008.1.2.4.203",
    // RLE Lossless, SMPTE ST 2110
    "1.2.840.10008.1.2.5",
    "1.2.840.10008.1.2.7.1",
    "1.2.840.10008.1.2.7.2",
    "1.2.840.10008.1.2.7.3",
};

bool IsDecodable(const std::string& uid) {
  return IsEncodable(uid) ||
         std::find(std::begin(kExplicitLittleEndianDataSets), std::end(kExplicitLittleEndianDataSets), uid) !=
             std::end(kExplicitLittleEndianDataSets);
}

}  // namespace

MCNetAAssociate::MCNetAAssociate()
    : applicationContextName("1.2.840.10008.3.1.1.1"),
      implementationClassUid("1.2.300.31415926.4826180.5.0.3.5.4"),
      implementationVersionName("CORVANE"),
      maxPduLength(65534),
      needMore(1),
      typeMatched(0),
      rejected(0) {}

void MCNetAAssociate::AppendUserInformation(MCNetData& pdu) const {
  const std::uint64_t start = pdu.size;
  pdu.AppendByte(kItemUserInformation);
  pdu.AppendByte(0);
  pdu.AppendUInt16BE(0);
  pdu.AppendByte(kItemMaximumLength);
  pdu.AppendByte(0);
  pdu.AppendUInt16BE(4);
  pdu.AppendUInt32BE(maxPduLength);
  AppendItem(pdu, kItemImplementationClassUid, implementationClassUid);
  AppendItem(pdu, kItemImplementationVersionName, implementationVersionName);
  if (!pdu.OutOfMemory())
    pdu.PutUInt16BE(start + 2, static_cast<std::uint16_t>(pdu.size - start - kItemHeaderSize));
}

std::unique_ptr<MCNetData> MCNetAAssociate::BuildAssociateRequest(
    const std::string& callingAETitle, const std::string& calledAETitle,
    std::vector<PresentationContext> contexts) const {
  if (CheckAETitle(callingAETitle) != AETitleFault::None || CheckAETitle(calledAETitle) != AETitleFault::None)
    return nullptr;
  std::unique_ptr<MCNetData> pdu = StartAssociatePdu(kPduAssociateRequest);
  if (!pdu) return nullptr;
  AppendAETitle(*pdu, calledAETitle);
  AppendAETitle(*pdu, callingAETitle);
  pdu->AppendFill(0, 32);

  AppendItem(*pdu, kItemApplicationContext, applicationContextName);
  for (const PresentationContext& context : contexts) {
    const std::uint64_t start = pdu->size;
    pdu->AppendByte(kItemPresentationContextRQ);
    pdu->AppendByte(0);
    pdu->AppendUInt16BE(0);
    pdu->AppendByte(context.id);
    pdu->AppendFill(0, 3);
    AppendItem(*pdu, kItemAbstractSyntax, context.abstractSyntax);
    for (const std::string& transferSyntax : context.transferSyntaxes)
      AppendItem(*pdu, kItemTransferSyntax, transferSyntax);
    if (!pdu->OutOfMemory())
      pdu->PutUInt16BE(start + 2, static_cast<std::uint16_t>(pdu->size - start - kItemHeaderSize));
  }
  AppendUserInformation(*pdu);
  return Finished(std::move(pdu));
}

std::string MCNetAAssociate::ChooseTransferSyntax(const PresentationContext& context) {
  if (context.abstractSyntax == kModalityWorklistFindUid) {
    // Worklist queries prefer the default syntax, whatever order the modality proposed.
    for (const char* uid : {kImplicitVRLittleEndianUid, kExplicitVRLittleEndianUid, kExplicitVRBigEndianUid})
      if (Proposes(context, uid)) return uid;
  } else {
    for (const std::string& uid : context.transferSyntaxes)
      if (IsEncodable(uid)) return uid;
  }
  for (const std::string& uid : context.transferSyntaxes)
    if (IsDecodable(uid)) return uid;
  return std::string();
}

std::unique_ptr<MCNetData> MCNetAAssociate::BuildAssociateAccept(const AssociateRequestHeader& requestHeader,
                                                                 MCNetAssociationData& association) const {
  std::unique_ptr<MCNetData> pdu = StartAssociatePdu(kPduAssociateAccept);
  if (!pdu) return nullptr;
  // The AE titles and the reserved bytes echo the request byte for byte.
  pdu->Append(requestHeader.data() + 10, kAssociateHeaderSize - 10);

  AppendItem(*pdu, kItemApplicationContext, applicationContextName);
  for (PresentationContext& context : association.contexts) {
    // A presentation context ID is odd (PS3.8 9.3.2.2): one that is not names no context that a
    // PDV could use, and is refused.
    const bool oddId = HasOddId(context);
    const std::string accepted = oddId ? ChooseTransferSyntax(context) : std::string();
    // A context none of whose syntaxes can be read is refused and left with none; its sub-item
    // names the default syntax, as peers commonly write it (a refusal's is not read, PS3.8 9.3.3.2).
    const std::string named = accepted.empty() ? std::string(kImplicitVRLittleEndianUid) : accepted;
    if (accepted.empty())
      context.transferSyntaxes.clear();
    else
      context.transferSyntaxes.assign(1, accepted);
    const std::size_t length = std::min<std::size_t>(named.size(), 0xFFFF);
    pdu->AppendByte(kItemPresentationContextAC);
    pdu->AppendByte(0);
    pdu->AppendUInt16BE(static_cast<std::uint16_t>(8 + length));
    pdu->AppendByte(context.id);
    pdu->AppendByte(0);
    pdu->AppendByte(!oddId             ? kProviderRejection
                    : accepted.empty() ? kTransferSyntaxesNotSupported
                                       : kAcceptance);
    pdu->AppendByte(0);
    AppendItem(*pdu, kItemTransferSyntax, named);
  }
  AppendUserInformation(*pdu);
  return Finished(std::move(pdu));
}

bool MCNetAAssociate::ParseAssociateRequest(const std::uint8_t* bytes, std::uint64_t length,
                                            const std::atomic<bool>& stop,
                                            AssociateRequestHeader& requestHeader,
                                            MCNetAssociationData& association, std::uint32_t& consumed) {
  if (length == 0) {
    needMore = 1;
    return false;
  }
  if (bytes[0] != kPduAssociateRequest) {
    needMore = 0;
    typeMatched = 0;
    return false;
  }
  typeMatched = 1;
  if (length >= kPduHeaderSize && kPduHeaderSize + ReadUInt32BE(bytes + 2) > kMaxAssociateRequestSize) {
    needMore = 0;
    return false;
  }
  if (length < kAssociateHeaderSize) {
    needMore = 1;
    return false;
  }

  std::copy_n(bytes, kAssociateHeaderSize, requestHeader.begin());
  consumed = kAssociateHeaderSize;
  association.calledAETitle = Trim(TextOfBytes(bytes + 10, kAETitleSize));
  association.callingAETitle = Trim(TextOfBytes(bytes + 26, kAETitleSize));

  if (length < kPduHeaderSize + ReadUInt32BE(bytes + 2)) {
    needMore = 1;  // no item is read before the whole PDU is there
    return false;
  }
  association.protocolVersion = ReadUInt16BE(bytes + 6);
  if ((association.protocolVersion & 0x0001) == 0) {
    needMore = 0;
    return false;
  }

  // The request is at most 1 MiB, so every position below fits 32 bits.
  std::uint64_t position = kAssociateHeaderSize;
  ReceivedItem item;
  if (!HeaderAt(bytes, position, length, item)) {
    if (position < length && bytes[position] != kItemApplicationContext) {
      needMore = 0;
      return false;
    }
    needMore = 1;
    return false;
  }
  if (item.type != kItemApplicationContext) {
    needMore = 0;
    return false;
  }
  if (!ValueFits(item, length)) {
    needMore = 1;
    return false;
  }
  association.applicationContext = UidOfBytes(bytes + item.valueOffset, item.length);
  position = item.valueOffset + item.length;

  // Presentation contexts: the 8-byte item header, then an abstract syntax and its transfer syntaxes.
  bool contextsEnded = false;
  while (!contextsEnded && position < length && bytes[position] == kItemPresentationContextRQ && !stop) {
    if (length - position < 8) break;
    PresentationContext context;
    context.id = bytes[position + 4];
    position += 8;
    if (position < length && bytes[position] == kItemAbstractSyntax) {
      if (!HeaderAt(bytes, position, length, item)) break;
      if (!ValueFits(item, length)) {
        needMore = 1;
        return false;
      }
      context.abstractSyntax = UidOfBytes(bytes + item.valueOffset, item.length);
      position = item.valueOffset + item.length;
      while (position < length && bytes[position] == kItemTransferSyntax) {
        if (!HeaderAt(bytes, position, length, item)) {
          contextsEnded = true;
          break;
        }
        if (!ValueFits(item, length)) {
          needMore = 1;
          return false;
        }
        context.transferSyntaxes.push_back(UidOfBytes(bytes + item.valueOffset, item.length));
        position = item.valueOffset + item.length;
      }
      if (contextsEnded) break;
    }
    association.contexts.push_back(std::move(context));
  }

  // User information: the maximum length is read; every other sub-item, also of a type this system
  // does not know (user identity, common extended negotiation, those of later editions), is passed
  // over by its length, as an acceptor must rather than refuse the association for it.
  if (position < length && bytes[position] == kItemUserInformation && length - position >= kItemHeaderSize) {
    position += kItemHeaderSize;
    bool walking = true;
    while (walking && position < length && !stop) {
      switch (bytes[position]) {
        case kItemMaximumLength:
          if (!HeaderAt(bytes, position, length, item) || !ValueFits(item, length) || item.length < 4) {
            walking = false;
            break;
          }
          association.maxPduLength = ReadUInt32BE(bytes + item.valueOffset);
          position = item.valueOffset + item.length;
          break;
        case kItemAsynchronousOperations:
          if (length - position < 8) {
            walking = false;
            break;
          }
          position += 8;
          break;
        case kItemUserInformation:
          if (length - position < kItemHeaderSize) {
            walking = false;
            break;
          }
          position += kItemHeaderSize;
          break;
        default:
          if (!HeaderAt(bytes, position, length, item) || !ValueFits(item, length)) {
            walking = false;
            break;
          }
          position = item.valueOffset + item.length;
          break;
      }
    }
  }

  consumed = static_cast<std::uint32_t>(position);
  needMore = 0;
  return position == length;
}

bool MCNetAAssociate::ParseAssociateAccept(const std::uint8_t* bytes, std::uint64_t length,
                                           const std::atomic<bool>& stop,
                                           std::vector<PresentationContext>& contexts) {
  needMore = 1;
  typeMatched = 1;
  rejected = 0;
  acceptSize = 0;
  fault = {};
  contexts.clear();
  const auto unreadable = [this](std::uint8_t reason, std::string what) {
    needMore = 0;
    typeMatched = 0;
    fault = {reason, std::move(what)};
    return false;
  };
  if (length == 0) return false;

  if (bytes[0] == kPduAssociateReject) {
    // Result, source and reason are the last three bytes of its ten.
    if (length < kPduHeaderSize + 4) return false;
    rejectResult = bytes[7];
    rejectSource = bytes[8];
    rejectReason = bytes[9];
    needMore = 0;
    rejected = 1;
    return false;
  }
  // Only an A-ASSOCIATE-AC answers the request; an A-ABORT is the caller's to see before this.
  if (bytes[0] != kPduAssociateAccept) {
    if (PduTypeName(bytes[0]) != nullptr) return unreadable(kAbortUnexpectedPdu, UnexpectedPduText(bytes[0]));
    return unreadable(kAbortUnrecognizedPdu, Format("Unrecognized PDU type 0x%02X", unsigned{bytes[0]}));
  }
  if (length < kPduHeaderSize) return false;
  // The PDU is read by its own length, once it is all there; what follows it is the next PDU's.
  const std::uint64_t end = kPduHeaderSize + ReadUInt32BE(bytes + 2);
  if (end > kMaxAssociateRequestSize)
    return unreadable(
        kAbortInvalidPduParameterValue,
        Format("A-ASSOCIATE-AC of %llu bytes, longer than %llu", static_cast<unsigned long long>(end),
               static_cast<unsigned long long>(kMaxAssociateRequestSize)));
  if (length < end) return false;
  if (end < kAssociateHeaderSize)
    return unreadable(kAbortInvalidPduParameterValue,
                      Format("A-ASSOCIATE-AC of %u bytes, shorter than its fixed fields", unsigned(end)));

  // A peer that announces no maximum is sent PDUs no longer than the usual default.
  maxPduLength = kDefaultPeerMaxPduLength;
  // Items of a type an A-ASSOCIATE-AC does not define are passed over by their length, as dcmtk
  // does; an item that runs past the PDU, or bytes too few for one, cannot be read.
  ReceivedItem item;
  for (std::uint64_t position = kAssociateHeaderSize; position < end && !stop;
       position = item.valueOffset + item.length) {
    if (!HeaderAt(bytes, position, end, item))
      return unreadable(
          kAbortInvalidPduParameterValue,
          Format("A-ASSOCIATE-AC with %u bytes left over after its last item", unsigned(end - position)));
    if (!ValueFits(item, end))
      return unreadable(kAbortInvalidPduParameterValue,
                        Format("A-ASSOCIATE-AC item of type 0x%02X whose length %u runs past its PDU",
                               unsigned{item.type}, unsigned{item.length}));
    const std::uint64_t itemEnd = item.valueOffset + item.length;
    if (item.type == kItemPresentationContextAC) {
      // Each result item is read by its own length: a refused context need not carry a transfer
      // syntax, and what a refused one carries is not read (PS3.8 9.3.3.2).
      if (item.length < 4)
        return unreadable(
            kAbortInvalidPduParameterValue,
            Format("A-ASSOCIATE-AC presentation context item of %u bytes", unsigned{item.length}));
      PresentationContext context;
      context.id = bytes[item.valueOffset];
      context.result = bytes[item.valueOffset + 2];
      ReceivedItem syntax;
      if (context.result == kAcceptance && HeaderAt(bytes, item.valueOffset + 4, itemEnd, syntax)) {
        if (syntax.type != kItemTransferSyntax || !ValueFits(syntax, itemEnd))
          return unreadable(
              kAbortInvalidPduParameterValue,
              Format("A-ASSOCIATE-AC presentation context %u without a readable transfer syntax",
                     unsigned{context.id}));
        context.transferSyntaxes.push_back(UidOfBytes(bytes + syntax.valueOffset, syntax.length));
      }
      contexts.push_back(std::move(context));
    } else if (item.type == kItemUserInformation) {
      ReceivedItem sub;
      for (std::uint64_t at = item.valueOffset; at < itemEnd; at = sub.valueOffset + sub.length) {
        if (!HeaderAt(bytes, at, itemEnd, sub) || !ValueFits(sub, itemEnd))
          return unreadable(kAbortInvalidPduParameterValue,
                            "A-ASSOCIATE-AC user information sub-item that runs past its item");
        if (sub.type != kItemMaximumLength) continue;
        if (sub.length != 4)
          return unreadable(
              kAbortInvalidPduParameterValue,
              Format("A-ASSOCIATE-AC maximum length sub-item of %u bytes", unsigned{sub.length}));
        maxPduLength = ReadUInt32BE(bytes + sub.valueOffset);
      }
    }
  }
  if (stop) return false;
  acceptSize = end;
  needMore = 0;
  return true;
}
