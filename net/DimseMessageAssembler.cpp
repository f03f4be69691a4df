#include "net/DimseMessageAssembler.h"

#include <algorithm>

#include "net/MCNetUtilities.h"
#include "platform/Text.h"

namespace {

// A receive buffer this large or smaller is kept between the PDUs of a message.
constexpr std::size_t kKeptBufferBytes = 64u * 1024u;

// Frees what a vector holds. `part = {}` would be the initializer-list assignment, which empties
// the vector and keeps its capacity.
template <typename T>
void Free(std::vector<T>& part) {
  std::vector<T>().swap(part);
}

// The PDU types of PS3.8 9.3; any other byte where a PDU begins is none.
bool IsPduType(std::uint8_t type) { return type >= kPduAssociateRequest && type <= kPduAbort; }

// Why a fragment does not fit where it came: a message is its command set first, then its data set.
const char* MisplacedFragment(bool isCommand, bool commandBegun) {
  if (isCommand) return "a command fragment where the data set is due";
  return commandBegun ? "a data set fragment before the command's last fragment"
                      : "a data set fragment where a command is due";
}

}  // namespace

DimseMessageAssembler::DimseMessageAssembler(std::uint64_t maxMessageBytes, std::uint64_t maxPduLength)
    : limit_(maxMessageBytes), maxPduLength_(maxPduLength) {}

void DimseMessageAssembler::ShareRequestBudget(const in_addr& address, std::function<void()> wake) {
  budget_ = std::make_unique<RequestBudgetShare>(address, std::move(wake));
  Account();
}

bool DimseMessageAssembler::Feed(const std::uint8_t* bytes, std::uint64_t length) {
  if (failed_) return false;
  // Counted before it grows, as the PDV list is.
  const std::uint64_t needed = buffer_.size() + length;
  if (needed > buffer_.capacity()) {
    const std::uint64_t grown = std::max<std::uint64_t>(needed, 2 * std::uint64_t{buffer_.capacity()});
    if (!Account(grown)) return false;
    buffer_.reserve(static_cast<std::size_t>(grown));
  }
  buffer_.insert(buffer_.end(), bytes, bytes + length);
  if (messageBytes_ + (buffer_.size() - read_) > limit_) {
    Fail(MessageReadResult::TooLarge, kAbortReasonNotSpecified, "a message larger than the limit");
    return false;
  }
  return Account();
}

bool DimseMessageAssembler::AllRead() const { return nextPdv_ == pdvs_.size() && read_ == buffer_.size(); }

bool DimseMessageAssembler::MessageBegun() const { return state_ != State::BetweenMessages || !AllRead(); }

std::uint64_t DimseMessageAssembler::HeldBytes() const {
  return buffer_.capacity() + command_.capacity() + dataSet_.capacity() + pdvs_.capacity() * sizeof(Pdv);
}

void DimseMessageAssembler::ReleaseMessage() {
  if (state_ != State::BetweenMessages) return;
  Free(command_);
  Free(dataSet_);
  // Between messages nothing is held, whatever the last one took: a peer may stay quiet for long.
  // Bytes of the next message that came with this one stay, as the next message's.
  if (AllRead()) {
    Free(buffer_);
    read_ = 0;
    Free(pdvs_);
    nextPdv_ = 0;
  }
  Account();
}

bool DimseMessageAssembler::Account(std::uint64_t about) {
  if (!budget_) return true;
  switch (budget_->Resize(HeldBytes() + about)) {
    case ShareResize::Done:
      return true;
    case ShareResize::PastBudget:
      Fail(MessageReadResult::OverBudget, kAbortReasonNotSpecified,
           "a message that would take the requests being received past their shared budget");
      return false;
    case ShareResize::Cut:
      break;
  }
  MakeWay();
  return false;
}

void DimseMessageAssembler::MakeWay() {
  Fail(MessageReadResult::MadeWay, kAbortReasonNotSpecified,
       "a message cut short to make room for another address's in the requests' shared budget");
}

void DimseMessageAssembler::AppendFragment(std::vector<std::uint8_t>& part, const std::uint8_t* fragment,
                                           std::uint32_t length) {
  // Grown by doubling, a part could hold twice the limit: it grows to the limit at most.
  const std::uint64_t needed = part.size() + std::uint64_t{length};
  if (needed > part.capacity()) {
    std::uint64_t capacity = std::max<std::uint64_t>(needed, 2 * std::uint64_t{part.capacity()});
    if (limit_ != kNoLimit) capacity = std::max(needed, std::min(capacity, limit_));
    part.reserve(static_cast<std::size_t>(capacity));
  }
  part.insert(part.end(), fragment, fragment + length);
}

void DimseMessageAssembler::EndMessage() {
  if (state_ == State::InDataSet) EndOfMessage();
}

void DimseMessageAssembler::EndOfMessage() {
  state_ = State::BetweenMessages;
  // The next message is charged with what it has of the PDU being read.
  messageBytes_ = nextPdv_ < pdvs_.size() ? read_ - (pdvs_[nextPdv_].offset - kPdvHeaderSize) : 0;
}

void DimseMessageAssembler::AcceptContexts(const std::vector<std::uint8_t>& ids) {
  acceptedContexts_.emplace();
  for (const std::uint8_t id : ids) acceptedContexts_->set(id);
}

MessageReadResult DimseMessageAssembler::Fail(MessageReadResult result, std::uint8_t reason, std::string what,
                                              std::string told) {
  failed_ = result;
  fault_ = {reason, std::move(what), std::move(told)};
  // Nothing is read from here on: what was held goes at once, not when the association ends.
  Free(buffer_);
  read_ = 0;
  Free(pdvs_);
  nextPdv_ = 0;
  Free(command_);
  Free(dataSet_);
  if (budget_) budget_->Resize(0);
  return result;
}

MessageReadResult DimseMessageAssembler::ReadNext() {
  // Also once the message that was cut has ended: its reader's socket reads nothing more.
  if (!failed_ && BudgetCut()) MakeWay();
  if (failed_) return *failed_;
  for (;;) {
    while (nextPdv_ < pdvs_.size()) {
      const Pdv pdv = pdvs_[nextPdv_++];
      if (const std::optional<MessageReadResult> part = TakePdv(pdv)) return *part;
    }
    if (const std::optional<MessageReadResult> stop = ReadPdu()) return *stop;
  }
}

// Reads the PDU at `read_`. Nothing returned: it was a P-DATA-TF, whose PDVs are now to be taken.
std::optional<MessageReadResult> DimseMessageAssembler::ReadPdu() {
  // Nothing before `read_` is needed any more: the PDVs of the PDU before were all taken. The bytes
  // left are moved to the front only when fewer than those read before them, so each byte fed is
  // moved at most once on average: erasing per PDU would make a long series cost its square.
  pdvs_.clear();
  nextPdv_ = 0;
  const std::uint64_t left = buffer_.size() - read_;
  if (read_ > 0 && read_ >= left) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(read_));
    bytesMoved_ += left;
    read_ = 0;
  }

  if (left == 0) {
    // A buffer that held a large PDU goes; one of a few receives is kept for the next.
    if (buffer_.capacity() > kKeptBufferBytes) {
      Free(buffer_);
      read_ = 0;
      Account();
    }
    return MessageReadResult::NeedMore;
  }
  const std::uint8_t* pdu = buffer_.data() + read_;
  // No PDU begins so: nothing that follows can be framed.
  if (!IsPduType(pdu[0]))
    return Fail(MessageReadResult::Malformed, kAbortUnrecognizedPdu,
                Format("a PDU of unknown type %02XH", unsigned{pdu[0]}),
                Format("Unrecognized PDU type 0x%02X", unsigned{pdu[0]}));
  if (left < kPduHeaderSize) return MessageReadResult::NeedMore;
  const std::uint64_t announced = kPduHeaderSize + MCNetUtilities::ReadUInt32BE(pdu + 2);
  if (messageBytes_ + announced > limit_)
    return Fail(MessageReadResult::TooLarge, kAbortReasonNotSpecified, "a message larger than the limit");
  // Not read to its end: the peer ignores the maximum by far, and each byte would be held for it.
  if (announced - kPduHeaderSize > maxPduLength_) {
    return Fail(MessageReadResult::Malformed, kAbortInvalidPduParameterValue,
                Format("a PDU of length %llu (%s), beyond the longest read (%llu)",
                       static_cast<unsigned long long>(announced - kPduHeaderSize), PduTypeName(pdu[0]),
                       static_cast<unsigned long long>(maxPduLength_)));
  }

  if (pdu[0] != kPduDataTransfer) {
    if (left < announced) return MessageReadResult::NeedMore;
    otherPduType_ = pdu[0];
    read_ += announced;
    // A release or an abort may come at any time: the message it interrupts is never read.
    cutMessageShort_ = state_ != State::BetweenMessages;
    state_ = State::BetweenMessages;
    messageBytes_ = 0;
    return MessageReadResult::OtherPdu;
  }

  // The list of the PDVs is counted as it grows, before it grows (its old block and its new one
  // both, while the one is copied to the other): a PDU of tiny PDVs lists several times its size.
  const auto take = [this](const PresentationDataValue& pdv) {
    if (pdvs_.size() == pdvs_.capacity()) {
      const std::size_t grown = std::max<std::size_t>(16, 2 * pdvs_.capacity());
      if (!Account(grown * sizeof(Pdv))) return false;
      pdvs_.reserve(grown);
      if (!Account()) return false;
    }
    pdvs_.push_back({pdv.contextId, pdv.messageControlHeader,
                     static_cast<std::uint64_t>(pdv.fragment - buffer_.data()), pdv.fragmentLength});
    return true;
  };
  std::uint64_t pduSize = 0;
  PduFault fault;
  switch (ReadPDataTF(pdu, left, take, pduSize, &fault)) {
    case PduReadResult::NeedMore:
      return MessageReadResult::NeedMore;
    case PduReadResult::Malformed:
      return Fail(MessageReadResult::Malformed, fault.reason, std::move(fault.what));
    case PduReadResult::Stopped:
      return *failed_;
    case PduReadResult::Complete:
      break;
  }
  read_ += pduSize;
  messageBytes_ += pduSize;
  return std::nullopt;
}

std::optional<MessageReadResult> DimseMessageAssembler::TakePdv(const Pdv& pdv) {
  const bool isCommand = (pdv.controlHeader & kPdvCommand) != 0;
  const bool last = (pdv.controlHeader & kPdvLastFragment) != 0;
  const std::uint8_t* fragment = buffer_.data() + pdv.offset;

  if (state_ == State::BetweenMessages) {
    command_.clear();
    commandFragments_ = 0;
    dataSet_.clear();
    contextId_ = pdv.contextId;
    state_ = State::InCommand;
  }
  if (acceptedContexts_ && !acceptedContexts_->test(pdv.contextId))
    return Fail(MessageReadResult::Malformed, kAbortInvalidPduParameterValue,
                Format("a PDV of presentation context %u, which was not accepted", unsigned{pdv.contextId}));
  // Every fragment of one message travels on the context of its first.
  if (pdv.contextId != contextId_)
    return Fail(MessageReadResult::Malformed, kAbortUnexpectedPduParameter,
                Format("a PDV of presentation context %u inside a message of context %u",
                       unsigned{pdv.contextId}, unsigned{contextId_}),
                Format("ASC Bad presentation context ID: %u (expected: %u)", unsigned{pdv.contextId},
                       unsigned{contextId_}));
  if (isCommand != (state_ == State::InCommand))
    return Fail(MessageReadResult::Malformed, kAbortUnexpectedPduParameter,
                MisplacedFragment(isCommand, commandFragments_ > 0));

  if (state_ == State::InCommand) {
    AppendFragment(command_, fragment, pdv.length);
    if (!Account()) return *failed_;
    ++commandFragments_;
    if (!last) return std::nullopt;
    state_ = State::InDataSet;
    return MessageReadResult::CommandComplete;
  }
  AppendFragment(dataSet_, fragment, pdv.length);
  if (!Account()) return *failed_;
  if (!last) return std::nullopt;
  EndOfMessage();
  return MessageReadResult::DataSetComplete;
}
