/*
 * Builds a C-ECHO-RQ and judges the bytes that come back for it. BuildRequest encodes the command
 * through BuildCommand and frames it as P-DATA-TF; ParseResponse runs a new assembler over the
 * bytes on each call and resets its result fields first, so nothing carries over from an earlier
 * call. With `expected` set, a false return is explained by `mismatch`, `otherPduType` or `fault`,
 * and moreExpected is then 0.
 */
#include "net/requester/MCNetCEchoSCU.h"

#include <memory>
#include <new>

#include "net/DimseMessageAssembler.h"
#include "net/UpperLayerPdu.h"
#include "net/requester/RequesterMessages.h"

namespace {

constexpr std::uint16_t kCEchoRequest = 0x0030;

}  // namespace

MCNetData* MCNetCEchoSCU::BuildCommand(std::uint16_t messageId, MCNetFieldArray& command) {
  MakeRequestCommand(command, kVerificationSopClassUid, kCEchoRequest, messageId, kNoDataSet);
  // DICOM encodes command sets in Implicit VR Little Endian whatever transfer syntax the context
  // has.
  return EncodeToData(command, kImplicitVRLittleEndian).release();
}

MCNetData* MCNetCEchoSCU::BuildRequest(std::uint16_t messageId, MCNetFieldArray& command,
                                       std::uint8_t contextId, std::uint32_t peerMaxPduLength) {
  std::unique_ptr<MCNetData> encoded(BuildCommand(messageId, command));
  std::unique_ptr<MCNetData> out(new (std::nothrow) MCNetData);
  // A failed encoding, a failed allocation and a failed framing all come out as null, and the
  // smart pointers free what was already built.
  if (!encoded || !out ||
      !AppendPDataTF(*out, contextId, kPdvCommandLast, encoded->data, encoded->size, peerMaxPduLength))
    return nullptr;
  return out.release();
}

bool MCNetCEchoSCU::ParseResponse(const std::uint8_t* bytes, std::uint64_t length,
                                  const std::atomic<bool>& stop, MCNetFieldArray& command) {
  moreExpected = 1;
  mismatch.clear();
  otherPduType = 0;
  fault.reset();
  bool succeeded = false;
  if (!bytes || length == 0) return false;
  DimseMessageAssembler assembler;
  assembler.Feed(bytes, length);
  // A stop before any response was read leaves `succeeded` false and moreExpected 1.
  while (!stop.load() && !assembler.AllRead()) {
    switch (assembler.ReadNext()) {
      case MessageReadResult::CommandComplete: {
        if (!DecodeCommand(assembler, command)) return false;
        // Compared before Status is read, so that another message without a Status is reported as
        // a mismatch.
        if (expected) {
          mismatch = ResponseMismatch(command, assembler.ContextId(), *expected);
          if (!mismatch.empty()) {
            moreExpected = 0;
            return false;
          }
        }
        std::uint16_t status = 0;
        std::uint16_t dataSetType = 0;
        if (!ReadCommandUInt16(command, kStatus, status) ||
            !ReadCommandUInt16(command, kCommandDataSetType, dataSetType))
          return false;
        succeeded = status == kStatusSuccess;
        moreExpected = assembler.AllRead() || dataSetType == kNoDataSet ? 0 : 1;
        // A command without a data set is the whole message; the assembler is told so before the
        // next read.
        if (dataSetType == kNoDataSet) assembler.EndMessage();
        break;
      }
      case MessageReadResult::DataSetComplete:
        break;  // a verification answer has no use for one
      case MessageReadResult::OtherPdu:
        if (!expected) return false;
        otherPduType = assembler.OtherPduType();
        moreExpected = 0;
        return false;
      case MessageReadResult::NeedMore:
        return false;
      default:
        // What the assembler could not frame stays unframed however many bytes follow.
        if (expected) {
          fault = assembler.Fault();
          moreExpected = 0;
        }
        return false;
    }
  }
  return succeeded && moreExpected == 0;
}
