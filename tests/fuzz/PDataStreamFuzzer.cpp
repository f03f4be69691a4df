// Reads arbitrary bytes as the provider reads what follows an association's accept: through the
// message assembler, deciding from each command set whether a data set follows. The same bytes fed
// whole and in pieces of varying size must yield the same parts, and no part exceeds the limit.
// Then frames a command and a data set to a maximum PDU length taken from the input and checks that
// the assembler gives both back unchanged.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dicom/MCNetFieldArray.h"
#include "net/DimseMessageAssembler.h"
#include "net/MCNetUtilities.h"
#include "net/UpperLayerPdu.h"

namespace {

// Small, so that the fuzzer reaches it; the provider's own is 64 MiB.
constexpr std::uint64_t kLimit = 4096;

// As the provider decides: a data set follows when Command Data Set Type is present and not 0x0101.
bool DataSetFollows(const std::vector<std::uint8_t>& commandBytes) {
  MCNetFieldArray command;
  if (!command.Decode(kImplicitVRLittleEndian, commandBytes.data(), commandBytes.size())) return false;
  const MCNetField* type = command.FindField(0x0000, kCommandDataSetType);
  if (type == nullptr || type->value == nullptr || type->ValueLength() != 2) return false;
  return (type->value[0] | (type->value[1] << 8)) != kNoDataSet;
}

// Drains the assembler, appending one text a part; true while it can go on.
bool Drain(DimseMessageAssembler& assembler, std::uint64_t limit, std::vector<std::string>& parts) {
  for (;;) {
    const MessageReadResult result = assembler.ReadNext();
    switch (result) {
      case MessageReadResult::NeedMore:
        return true;
      case MessageReadResult::CommandComplete:
        if (assembler.Command().size() > limit || assembler.CommandFragments() == 0) std::abort();
        parts.push_back("C" + std::to_string(assembler.ContextId()) + ":" +
                        std::string(assembler.Command().begin(), assembler.Command().end()));
        if (!DataSetFollows(assembler.Command())) assembler.EndMessage();
        break;
      case MessageReadResult::DataSetComplete:
        if (assembler.Command().size() + assembler.DataSet().size() > limit) std::abort();
        parts.push_back("D:" + std::string(assembler.DataSet().begin(), assembler.DataSet().end()));
        break;
      case MessageReadResult::OtherPdu:
        parts.push_back("O" + std::to_string(assembler.OtherPduType()));
        break;
      case MessageReadResult::Malformed:
      case MessageReadResult::TooLarge:
        // Final: the next call says the same.
        if (assembler.ReadNext() != result) std::abort();
        parts.push_back(result == MessageReadResult::Malformed ? "malformed" : "too large");
        return false;
      case MessageReadResult::OverBudget:
      case MessageReadResult::MadeWay:
        std::abort();  // this assembler shares no budget
    }
  }
}

// The parts of `bytes` fed in pieces whose sizes the bytes themselves choose (0: all at once).
std::vector<std::string> ReadStream(const std::uint8_t* bytes, std::size_t length, bool inPieces,
                                    std::uint64_t limit) {
  DimseMessageAssembler assembler(limit);
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < length) {
    const std::size_t piece = inPieces ? std::min<std::size_t>(1 + bytes[at] % 23, length - at) : length;
    if (!assembler.Feed(bytes + at, piece)) {
      parts.push_back("too large");
      return parts;
    }
    at += piece;
    if (!Drain(assembler, limit, parts)) return parts;
  }
  return parts;
}

void RoundTrip(const std::uint8_t* bytes, std::size_t length) {
  if (length < 3) return;
  // Small limits are the interesting ones: they split even short messages.
  const std::uint32_t peerMax = static_cast<std::uint32_t>(bytes[0]) * 4 + bytes[1] % 4;
  const std::size_t commandLength = std::min<std::size_t>(bytes[2], length - 3);
  const std::uint8_t* command = bytes + 3;
  const std::uint8_t* dataSet = command + commandLength;
  const std::size_t dataSetLength = length - 3 - commandLength;
  MCNetData stream;
  if (!AppendPDataTF(stream, 5, kPdvCommandLast, command, commandLength, peerMax) ||
      !AppendPDataTF(stream, 5, kPdvDataSetLast, dataSet, dataSetLength, peerMax))
    std::abort();

  DimseMessageAssembler assembler;
  if (!assembler.Feed(stream.data, stream.size)) std::abort();
  if (assembler.ReadNext() != MessageReadResult::CommandComplete || assembler.ContextId() != 5 ||
      assembler.Command() != std::vector<std::uint8_t>(command, command + commandLength))
    std::abort();
  if (assembler.ReadNext() != MessageReadResult::DataSetComplete ||
      assembler.DataSet() != std::vector<std::uint8_t>(dataSet, dataSet + dataSetLength) ||
      !assembler.AllRead())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t length) {
  const std::vector<std::string> whole = ReadStream(bytes, length, false, DimseMessageAssembler::kNoLimit);
  if (ReadStream(bytes, length, true, DimseMessageAssembler::kNoLimit) != whole) std::abort();
  ReadStream(bytes, length, true, kLimit);
  RoundTrip(bytes, length);
  return 0;
}
