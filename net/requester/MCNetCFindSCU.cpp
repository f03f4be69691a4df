/*
 * Builds a worklist C-FIND-RQ and reads the series of responses to it. On the way out,
 * BuildRequest encodes the command and an identifier made from a fixed key list, and frames both
 * into one buffer. On the way back, ReadResponses feeds an assembler that lives across calls, so
 * the series may arrive in pieces, and hands each whole response to a callback; command_ and
 * dataSetIsMatch_ carry what a command said until its data set is complete. BeginResponses starts
 * a new series, and ParseResponse wraps both for bytes that are already all there.
 */
#include "net/requester/MCNetCFindSCU.h"

#include <initializer_list>
#include <memory>
#include <new>

#include "dicom/CharacterSets.h"
#include "net/DimseMessageAssembler.h"
#include "net/MCNetAAssociate.h"
#include "net/UpperLayerPdu.h"
#include "net/requester/CStringToUtf8Buffer.h"
#include "net/requester/PeerAnswer.h"
#include "net/requester/RequesterMessages.h"

namespace {

constexpr std::uint16_t kCFindRequest = 0x0020;

struct Tag {
  std::uint16_t group;
  std::uint16_t element;
};

// An item holding empty elements of these tags.
MCNetField EmptyItem(bool explicitVR, std::initializer_list<Tag> tags) {
  MCNetField item(kItemGroup, kItemElement);
  for (const Tag& tag : tags) {
    const MCNetField element(tag.group, tag.element);
    item.AddItem(explicitVR, &element);
  }
  return item;
}

// A sequence of one item.
MCNetField SequenceOf(bool explicitVR, Tag tag, const MCNetField& item) {
  MCNetField sequence(tag.group, tag.element);
  sequence.AddItem(explicitVR, &item);
  return sequence;
}

void AddEmpty(MCNetFieldArray& set, Tag tag) {
  const MCNetField element(tag.group, tag.element);
  set.SetField(&element);
}

// An empty text leaves the element empty, as does one too long for the value buffer.
MCNetField TextElement(Tag tag, const std::string& text) {
  MCNetField element(tag.group, tag.element);
  char utf8[kUtf8BufferSize];
  CStringToUtf8Buffer(utf8, text);
  // Read back as a C string, so a value holds at most 511 bytes and ends at the first NUL inside
  // the text.
  const std::string value(utf8);
  if (!value.empty())
    element.SetValue(tag.group, tag.element, static_cast<std::uint32_t>(value.size()), value.data());
  return element;
}

constexpr Tag kCodeValue{0x0008, 0x0100};
constexpr Tag kCodingSchemeDesignator{0x0008, 0x0102};
constexpr Tag kCodingSchemeVersion{0x0008, 0x0103};
constexpr Tag kCodeMeaning{0x0008, 0x0104};

MCNetField ScheduledProcedureStepItem(bool explicitVR, const std::string& modality,
                                      const std::string& stationAETitle, const std::string& startDate) {
  // The elements are added in ascending tag order, which DICOM requires within an item; a new one
  // belongs at its place in that order.
  MCNetField item(kItemGroup, kItemElement);
  const auto add = [&](const MCNetField& element) { item.AddItem(explicitVR, &element); };
  add(TextElement({0x0008, 0x0060}, modality));
  add(MCNetField(0x0008, 0x1030));
  add(MCNetField(0x0032, 0x1070));
  add(TextElement({0x0040, 0x0001}, stationAETitle));
  add(TextElement({0x0040, 0x0002}, startDate));
  // The plain elements of group 0x0040 are split over two loops because the sequence (0040,0008)
  // belongs between 0x0007 and 0x0009.
  for (std::uint16_t element : {0x0003, 0x0006, 0x0007}) add(MCNetField(0x0040, element));
  add(SequenceOf(
      explicitVR, {0x0040, 0x0008},
      EmptyItem(explicitVR, {kCodeValue, kCodingSchemeDesignator, kCodingSchemeVersion, kCodeMeaning})));
  for (std::uint16_t element : {0x0009, 0x0010, 0x0011, 0x0012, 0x0020, 0x0400})
    add(MCNetField(0x0040, element));
  return item;
}

// Every key of the query, empty except the character set and the three step values.
void FillKeyList(MCNetFieldArray& keys, bool explicitVR, const std::string& modality,
                 const std::string& stationAETitle, const std::string& startDate) {
  // The caller's set may still hold an earlier query's keys.
  keys.Clear();
  const MCNetField charset = TextElement({0x0008, 0x0005}, DefaultCharset());
  keys.SetField(&charset);
  // In a C-FIND identifier an empty key matches any value and asks the peer to return the
  // attribute.
  for (Tag tag : std::initializer_list<Tag>{{0x0008, 0x0050},
                                            {0x0008, 0x0090},
                                            {0x0008, 0x1030},
                                            {0x0010, 0x0010},
                                            {0x0010, 0x0020},
                                            {0x0010, 0x0030},
                                            {0x0010, 0x0040},
                                            {0x0010, 0x1040},
                                            {0x0010, 0x2000},
                                            {0x0010, 0x2110},
                                            {0x0010, 0x2154},
                                            {0x0020, 0x000D},
                                            {0x0032, 0x1032},
                                            {0x0032, 0x1060},
                                            {0x0040, 0x1001},
                                            {0x0040, 0x1003},
                                            {0x0008, 0x1120}})
    AddEmpty(keys, tag);
  const auto setSequence = [&](const MCNetField& sequence) { keys.SetField(&sequence); };
  setSequence(
      SequenceOf(explicitVR, {0x0008, 0x1110}, EmptyItem(explicitVR, {{0x0008, 0x1150}, {0x0008, 0x1155}})));
  // Used for three code sequences: (0010,2202), (0010,2293) and the nested (0010,2296). Unlike the
  // procedure and protocol code items, it does not ask for the coding scheme.
  const MCNetField codeItem = EmptyItem(explicitVR, {kCodeValue, kCodeMeaning});
  setSequence(SequenceOf(explicitVR, {0x0010, 0x2202}, codeItem));
  setSequence(SequenceOf(explicitVR, {0x0010, 0x2293}, codeItem));
  // Two levels deep: the item of (0010,2294) holds the sequence (0010,2296), which holds the code
  // item, so the inner sequence is built first.
  MCNetField breedRegistration(kItemGroup, kItemElement);
  const MCNetField breedRegistry = SequenceOf(explicitVR, {0x0010, 0x2296}, codeItem);
  breedRegistration.AddItem(explicitVR, &breedRegistry);
  setSequence(SequenceOf(explicitVR, {0x0010, 0x2294}, breedRegistration));
  setSequence(SequenceOf(
      explicitVR, {0x0032, 0x1064},
      EmptyItem(explicitVR, {kCodeValue, kCodingSchemeDesignator, kCodingSchemeVersion, kCodeMeaning})));
  // Modality, station AE title and start date are matched inside this item; at the top level of
  // the identifier they do not appear.
  setSequence(SequenceOf(explicitVR, {0x0040, 0x0100},
                         ScheduledProcedureStepItem(explicitVR, modality, stationAETitle, startDate)));
}

bool IsFailureOrCancel(std::uint16_t status) {
  const StatusClass kind = ClassOfStatus(status);
  return kind == StatusClass::Failure || kind == StatusClass::Cancel;
}

}  // namespace

// The acceptor of a presentation context names a single transfer syntax, so the first entry is the
// agreed one.
std::uint8_t MCNetCFindSCU::DataSetSyntaxOf(const PresentationContext& context) {
  return TransferSyntaxCodeOf(context.transferSyntaxes.empty() ? "" : context.transferSyntaxes.front());
}

MCNetData* MCNetCFindSCU::BuildCommand(std::uint16_t messageId, MCNetFieldArray& command) {
  // Any Command Data Set Type but 0x0101 announces the identifier.
  MakeRequestCommand(command, kModalityWorklistFindUid, kCFindRequest, messageId, 0x0000);
  // C-FIND-RQ requires a Priority, which C-ECHO-RQ does not have; 0x0000 is medium.
  SetUInt16(command, 0x0000, kPriority, 0x0000);
  return EncodeToData(command, kImplicitVRLittleEndian).release();
}

MCNetData* MCNetCFindSCU::BuildIdentifier(MCNetFieldArray identifier, const std::string& modality,
                                          const std::string& stationAETitle, const std::string& startDate,
                                          std::uint8_t dataSetSyntax, MCNetFieldArray& identifierOut) {
  // The VR form of the nested items and the encoding at the end come from the same syntax code, so
  // that both agree.
  FillKeyList(identifierOut, dataSetSyntax != kImplicitVRLittleEndian, modality, stationAETitle, startDate);
  // A caller's (0010,0010) takes the place of the empty name key, while (0010,4000) is dropped
  // because the list lacks it. A caller's (0040,0100) replaces the whole sequence, and the
  // modality, station and start date put into it go with it. Null entries and the Query/Retrieve
  // Level (0008,0052) are passed over.
  for (const auto& field : identifier.fields) {
    if (!field || field->HasTag(0x0008, 0x0052)) continue;
    // Only the keys of the list are sent; a caller's value replaces the empty key.
    if (identifierOut.FindField(field->group, field->element)) identifierOut.SetField(field.get());
  }
  return EncodeToData(identifierOut, dataSetSyntax).release();
}

MCNetData* MCNetCFindSCU::BuildRequest(MCNetFieldArray identifier, std::string modality,
                                       std::string stationAETitle, std::string startDate,
                                       PresentationContext context, std::uint16_t messageId,
                                       MCNetFieldArray& command, MCNetFieldArray& identifierOut,
                                       std::uint32_t peerMaxPduLength) {
  std::unique_ptr<MCNetData> encodedCommand(BuildCommand(messageId, command));
  std::unique_ptr<MCNetData> encodedIdentifier(BuildIdentifier(
      std::move(identifier), modality, stationAETitle, startDate, DataSetSyntaxOf(context), identifierOut));
  std::unique_ptr<MCNetData> out(new (std::nothrow) MCNetData);
  // The chain stops at the first failure, so nothing is dereferenced before the null tests have
  // passed. The command is appended ahead of the identifier because a DIMSE message begins with
  // its command; both go on the same context id.
  if (!encodedCommand || !encodedIdentifier || !out ||
      !AppendPDataTF(*out, context.id, kPdvCommandLast, encodedCommand->data, encodedCommand->size,
                     peerMaxPduLength) ||
      !AppendPDataTF(*out, context.id, kPdvDataSetLast, encodedIdentifier->data, encodedIdentifier->size,
                     peerMaxPduLength))
    return nullptr;
  return out.release();
}

bool MCNetCFindSCU::ParseResponse(const std::uint8_t* bytes, std::uint64_t length,
                                  const std::atomic<bool>& stop, std::uint8_t dataSetSyntax,
                                  std::vector<MCNetFieldArray>& commands,
                                  std::vector<MCNetFieldArray>& rows) {
  // `commands` is not emptied: a caller that reuses it finds the new command sets behind the old
  // ones.
  rows.clear();
  BeginResponses();
  if (!bytes || length == 0) return false;
  const ResponseStep step = ReadResponses(bytes, length, stop, dataSetSyntax,
                                          [&](MCNetFieldArray& command, MCNetFieldArray* match) {
                                            // Moving is allowed here because ReadResponses does
                                            // not use either set again after the callback;
                                            // command_ is made new for the next response.
                                            commands.push_back(std::move(command));
                                            if (match) rows.push_back(std::move(*match));
                                          });
  // ReadResponses returns at the final response without looking at what follows, so bytes left
  // over show only in AllRead.
  return step == ResponseStep::Done && assembler_->AllRead();
}

// The expected request stays in force across series, so ExpectResponsesTo may be called before or
// after this. `status`, `mismatch`, `otherPduType`, `fault` and `unreadable` are not reset either;
// they speak for the new series only once a step has set them.
void MCNetCFindSCU::BeginResponses(std::uint64_t maxMessageBytes) {
  assembler_ = std::make_unique<DimseMessageAssembler>(maxMessageBytes);
  moreExpected = 1;
  pending = 0;
  dataSetIsMatch_ = false;
}

MCNetCFindSCU::ResponseStep MCNetCFindSCU::ReadResponses(const std::uint8_t* bytes, std::uint64_t length,
                                                         const std::atomic<bool>& stop,
                                                         std::uint8_t dataSetSyntax,
                                                         const ResponseRead& onResponse) {
  // A first call without BeginResponses starts a series with no limit on the message size.
  if (!assembler_) BeginResponses();
  if (!assembler_->Feed(bytes, length)) {
    fault = assembler_->Fault();
    return ResponseStep::Malformed;
  }
  // One call may complete several responses; `stop` is looked at before each read.
  while (!stop.load()) {
    switch (assembler_->ReadNext()) {
      case MessageReadResult::NeedMore:
        return ResponseStep::NeedMore;
      case MessageReadResult::CommandComplete: {
        // A new set for each response, since the callback may have moved the last one away.
        command_ = MCNetFieldArray();
        if (!DecodeCommand(*assembler_, command_)) return ResponseStep::Failed;
        // Which request a message answers comes first: another message (the request itself sent
        // back) need carry no Status.
        if (expected_) {
          mismatch = ResponseMismatch(command_, assembler_->ContextId(), *expected_);
          if (!mismatch.empty()) return ResponseStep::Mismatch;
        }
        std::uint16_t dataSetType = 0;
        std::uint16_t status = 0;
        if (!ReadCommandUInt16(command_, kCommandDataSetType, dataSetType)) {
          unreadable = "DIMSE: Command Parse Failed: Element: (0000,0800) CommandDataSetType";
          return ResponseStep::Failed;
        }
        if (!ReadCommandUInt16(command_, kStatus, status)) {
          unreadable = "DIMSE: Command Parse Failed: Element: (0000,0900) Status";
          return ResponseStep::Failed;
        }
        // Set ahead of the callback, so that a handler looking at `status` sees that of its own
        // response.
        this->status = status;
        // 0xFF00 and 0xFF01 keep the series open; any other status makes this response the final
        // one.
        pending = status == kStatusPending || status == kStatusPendingWithWarning ? 1 : 0;
        // A failure or cancel answer ends the series; a data set it carries is no match.
        dataSetIsMatch_ = !IsFailureOrCancel(status);
        if (dataSetType != kNoDataSet) break;  // the response is whole with its data set
        // Here the command is the whole response. A final 0x0000 without a data set is handed over
        // and ends as Done, while 0xFF00 with one left the switch above and is handed over when
        // its data set completes.
        assembler_->EndMessage();
        onResponse(command_, nullptr);
        if (pending) break;
        moreExpected = 0;
        return ResponseStep::Done;
      }
      case MessageReadResult::DataSetComplete: {
        MCNetFieldArray dataSet;
        // The data set of a failure or cancel answer is not decoded, so unreadable content in it
        // cannot turn that answer into Failed.
        if (dataSetIsMatch_ &&
            !dataSet.Decode(dataSetSyntax, assembler_->DataSet().data(), assembler_->DataSet().size()))
          return ResponseStep::Failed;
        // The callback runs even when the data set is empty or no match, with null in its place.
        // The pointer is to a local and is good only during the call.
        onResponse(command_, dataSetIsMatch_ && !dataSet.fields.empty() ? &dataSet : nullptr);
        if (pending) break;
        moreExpected = 0;
        return ResponseStep::Done;
      }
      case MessageReadResult::OtherPdu:
        otherPduType = assembler_->OtherPduType();
        // An abort is told apart whether or not a request is expected; for other PDU types a
        // caller that expects none gets plain Failed.
        if (otherPduType == kPduAbort) return ResponseStep::Aborted;
        return expected_ ? ResponseStep::OtherPdu : ResponseStep::Failed;
      case MessageReadResult::Malformed:
      case MessageReadResult::TooLarge:
      case MessageReadResult::OverBudget:  // a requester's responses share no budget
      case MessageReadResult::MadeWay:
        fault = assembler_->Fault();
        return ResponseStep::Malformed;
    }
  }
  // The loop is left this way only when `stop` is set: a `break` above leaves just the switch and
  // reads on.
  return ResponseStep::Failed;
}
