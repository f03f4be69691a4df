// Reassembles the DIMSE messages that arrive in P-DATA-TF PDUs: fed the bytes of a connection as they
// come, it yields each message's command set, then its data set, joined from their PDV fragments.
// The provider reads its requests and the requesters their responses with it, so every reader of
// the network shares one framing. What a message means (whether a data set follows its command) is
// the caller's to decide: the assembler only frames.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/RequestBudgetShare.h"
#include "net/UpperLayerPdu.h"

enum class MessageReadResult {
  NeedMore,         // the next part has not wholly arrived: feed more bytes
  CommandComplete,  // the command set is whole: Command(), ContextId(), CommandFragments()
  DataSetComplete,  // the data set is whole: DataSet(); the message has ended
  OtherPdu,         // a whole PDU of another type (release, abort, ...): OtherPduType(); one that
                    // comes inside a message ends it unread (CutMessageShort())
  Malformed,        // a PDU or PDV that does not fit, a PDU longer than the longest read, an
                    // unknown PDU type, fragments out of their order or context, or on a context
                    // not accepted: Fault()
  TooLarge,         // the message would take more bytes than the limit
  OverBudget,       // what the message holds would take the requests' shared budget past its end
  MadeWay,          // the message was cut short to make room for another address's: the budget
                    // was full and this one the largest of the address holding most
};

class DimseMessageAssembler {
 public:
  static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

  // `maxMessageBytes` bounds what one message may take on the wire (its PDUs, headers included),
  // together with the bytes fed and not yet read; `maxPduLength` the length a PDU may announce,
  // which is refused at its header.
  explicit DimseMessageAssembler(std::uint64_t maxMessageBytes = kNoLimit,
                                 std::uint64_t maxPduLength = kNoLimit);

  // From now on the memory the assembler holds (the bytes fed and not yet read, the list of the PDVs
  // being read, the parts of the message in progress) is a share of what the requests being
  // received hold together, counted for the peer's `address` (RequestBudgetShare): a growth that
  // does not fit is OverBudget, and a share cut short for another address's is MadeWay. `wake`
  // wakes the reader's thread when that happens while it waits for bytes.
  void ShareRequestBudget(const in_addr& address, std::function<void()> wake = {});
  // Whether the message in progress was cut short for another address's: the next ReadNext is MadeWay.
  bool BudgetCut() const { return budget_ && budget_->Cut(); }

  // Appends received bytes. False (and TooLarge from then on) when they take the message in
  // progress past the limit.
  bool Feed(const std::uint8_t* bytes, std::uint64_t length);

  // Reads on through the bytes fed until a part of the message is whole. Malformed and TooLarge
  // are final: every later call returns them again.
  MessageReadResult ReadNext();

  // From now on a PDV of a presentation context not in `ids` is Malformed. Without this call any
  // context is read.
  void AcceptContexts(const std::vector<std::uint8_t>& ids);

  // After CommandComplete, for a command that announces no data set: the message ends here and
  // the next PDV begins the next message. Without this call a data set is awaited.
  void EndMessage();

  // True when every byte fed has been read.
  bool AllRead() const;
  // True when a message has begun: part of it read, or bytes fed and not yet read.
  bool MessageBegun() const;
  // After the message ended (DataSetComplete, or EndMessage), once its parts were taken: gives
  // back the memory they hold, and the buffer's too when every byte fed was read, so that between
  // messages the assembler holds nothing (and its budget share is none). Command() and DataSet()
  // are empty after it.
  void ReleaseMessage();

  const std::vector<std::uint8_t>& Command() const { return command_; }
  // How many PDVs carried the command set.
  std::size_t CommandFragments() const { return commandFragments_; }
  std::uint8_t ContextId() const { return contextId_; }
  const std::vector<std::uint8_t>& DataSet() const { return dataSet_; }
  std::uint8_t OtherPduType() const { return otherPduType_; }
  // Whether the PDU of the last OtherPdu came inside a message, which it ended unread.
  bool CutMessageShort() const { return cutMessageShort_; }
  // After Malformed (or TooLarge): what was wrong, with the A-ABORT reason that fits.
  const PduFault& Fault() const { return fault_; }

  // The bytes the assembler holds: its buffer, the PDVs of the PDU being read and the parts of the
  // message, as allocated.
  std::uint64_t HeldBytes() const;

  // How many bytes the assembler has moved to keep its buffer short; bounded by the bytes fed, so a
  // message of many small PDUs is read in linear time.
  std::uint64_t BytesMoved() const { return bytesMoved_; }

 private:
  enum class State { BetweenMessages, InCommand, InDataSet };

  // A PDV of the PDU being read; `offset` counts from the start of `buffer_`.
  struct Pdv {
    std::uint8_t contextId;
    std::uint8_t controlHeader;
    std::uint64_t offset;
    std::uint32_t length;
  };

  std::optional<MessageReadResult> TakePdv(const Pdv& pdv);
  std::optional<MessageReadResult> ReadPdu();
  MessageReadResult Fail(MessageReadResult result, std::uint8_t reason, std::string what,
                         std::string told = std::string());
  void EndOfMessage();
  // Appends a fragment to a part of the message, which grows to no more than the message's limit.
  void AppendFragment(std::vector<std::uint8_t>& part, const std::uint8_t* fragment, std::uint32_t length);
  // Resizes the budget share to what is held and `about` to be allocated beside it; false (and
  // OverBudget or MadeWay from then on) when it does not fit.
  bool Account(std::uint64_t about = 0);
  // Ends the message, cut short for another address's: MadeWay from then on.
  void MakeWay();

  std::uint64_t limit_;
  std::uint64_t maxPduLength_;
  std::unique_ptr<RequestBudgetShare> budget_;
  std::optional<MessageReadResult> failed_;
  PduFault fault_;
  std::optional<std::bitset<256>> acceptedContexts_;
  State state_ = State::BetweenMessages;

  std::vector<std::uint8_t> buffer_;  // from the start of the PDU being read, or earlier
  std::uint64_t read_ = 0;            // the first byte of `buffer_` not yet read
  std::uint64_t bytesMoved_ = 0;
  std::vector<Pdv> pdvs_;
  std::size_t nextPdv_ = 0;
  std::uint64_t messageBytes_ = 0;

  std::vector<std::uint8_t> command_;
  std::size_t commandFragments_ = 0;
  std::uint8_t contextId_ = 0;
  std::vector<std::uint8_t> dataSet_;
  std::uint8_t otherPduType_ = 0;
  bool cutMessageShort_ = false;
};
