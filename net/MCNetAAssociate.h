// Association negotiation: builds and parses the A-ASSOCIATE-RQ and -AC.
//
// Negotiation is lenient by design: every proposed presentation context is accepted (result 0),
// whatever its abstract syntax, that proposes a transfer syntax whose data sets this system reads;
// one that proposes none is refused with result 4 (transfer syntaxes not supported), one of an
// even ID with result 2.
// AE titles are not checked here; the provider rejects a calling AE title only when a site keeps an
// allow-list of them (ServerAccess). The parsers are called again with
// the whole accumulated buffer after every receive; the flags tell the caller what to do next.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/MCNetAssociationData.h"
#include "net/MCNetData.h"
#include "net/MCNetUtilities.h"
#include "net/PresentationContext.h"
#include "net/UpperLayerPdu.h"

// The fixed part of an A-ASSOCIATE-RQ/AC: header, version, AE titles and the 32 reserved bytes.
constexpr std::size_t kAssociateHeaderSize = 74;
using AssociateRequestHeader = std::array<std::uint8_t, kAssociateHeaderSize>;

// An A-ASSOCIATE-RQ longer than this is refused rather than buffered.
constexpr std::uint64_t kMaxAssociateRequestSize = 1024 * 1024;

// The maximum PDU length assumed of a peer whose A-ASSOCIATE-AC announces none (dcmtk's default).
constexpr std::uint32_t kDefaultPeerMaxPduLength = 16384;

inline constexpr const char* kModalityWorklistFindUid = "1.2.840.10008.5.1.4.31";

class MCNetAAssociate : public MCNetUtilities {
 public:
  MCNetAAssociate();

  // The A-ASSOCIATE-RQ of the requester; `callingAETitle` is our own, `calledAETitle` the peer's,
  // each written without its leading and trailing blanks. Null when memory runs out, and when
  // either is not an AE title (CheckAETitle): a title is never sent as blanks or cut short.
  std::unique_ptr<MCNetData> BuildAssociateRequest(const std::string& callingAETitle,
                                                   const std::string& calledAETitle,
                                                   std::vector<PresentationContext> contexts) const;

  // The A-ASSOCIATE-AC for a request that ParseAssociateRequest read. Each context's
  // transferSyntaxes becomes the one accepted, or empty for a refused context. Null when memory
  // runs out.
  std::unique_ptr<MCNetData> BuildAssociateAccept(const AssociateRequestHeader& requestHeader,
                                                  MCNetAssociationData& association) const;

  // True when `bytes` hold exactly one complete, readable A-ASSOCIATE-RQ, its application context
  // name, abstract and transfer syntaxes read without one trailing NUL or blank. Otherwise:
  // needMore = 1: a prefix, receive more; typeMatched = 0: another PDU; typeMatched = 1 and
  // needMore = 0: an A-ASSOCIATE-RQ that cannot be read (or is too long). The contexts read are
  // appended to `association`, so each call wants a fresh one.
  bool ParseAssociateRequest(const std::uint8_t* bytes, std::uint64_t length, const std::atomic<bool>& stop,
                             AssociateRequestHeader& requestHeader, MCNetAssociationData& association,
                             std::uint32_t& consumed);

  // True when `bytes` begin with one complete, readable A-ASSOCIATE-AC, read by its PDU length
  // (acceptSize; what follows it is the next PDU's); `contexts` then holds one entry per result
  // item, in its order (id, result, and for an accepted one its transfer syntax, without one
  // trailing NUL or blank), and maxPduLength the peer's value, kDefaultPeerMaxPduLength when it
  // sent none. An answer without application context or user information is read, as dcmtk reads
  // it; an item of a type the AC does not define is passed over. Otherwise: rejected = 1: an
  // A-ASSOCIATE-RJ, whose fields are in rejectResult, rejectSource and rejectReason;
  // typeMatched = 0: another PDU, or an AC that cannot be read, `fault` saying why with the
  // A-ABORT reason that fits; needMore = 1: receive more.
  bool ParseAssociateAccept(const std::uint8_t* bytes, std::uint64_t length, const std::atomic<bool>& stop,
                            std::vector<PresentationContext>& contexts);

  // Whether the context's ID is odd, as PS3.8 has every presentation context ID; a proposal of an
  // even one is refused (result 2).
  static bool HasOddId(const PresentationContext& context) { return context.id % 2 == 1; }

  // The transfer syntax accepted for a proposed context; empty when none of those proposed can be
  // read (the three of the data model, and those whose data set is explicit VR little endian).
  static std::string ChooseTransferSyntax(const PresentationContext& context);

  std::string applicationContextName;
  std::string implementationClassUid;
  std::string implementationVersionName;
  std::uint32_t maxPduLength;  // our own, until ParseAssociateAccept stores the peer's
  std::uint8_t needMore;
  std::uint8_t typeMatched;
  std::uint8_t rejected;
  std::uint8_t rejectResult = 0;
  std::uint8_t rejectSource = 0;
  std::uint8_t rejectReason = 0;
  std::uint64_t acceptSize = 0;
  PduFault fault;

 private:
  void AppendUserInformation(MCNetData& pdu) const;
};
