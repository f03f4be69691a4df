// One whole HL7 connection as the order server serves it. The first byte chooses the settings the
// intake reads: bit 0 "Send Acknowledgement", bit 1 "Create New Record If Update Failed", the rest
// the default character set. The other bytes are everything a sender sends on the connection (MLLP
// frames, and what lies between them), sent over a socket pair and served by HL7ConnectionThread,
// which applies the orders to a worklist file of its own, answers them and writes their raw files;
// between two of its turns the connection waits as a kept one does. Every run starts from the same
// worklist rows.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dicom/CharacterSets.h"
#include "net/ServerRuntime.h"
#include "net/hl7/HL7Connection.h"
#include "net/hl7/HL7ConnectionThread.h"
#include "net/hl7/HL7OrderIntake.h"
#include "tests/fuzz/WholeConnection.h"
#include "worklist/HL7FieldMapping.h"

namespace {

// A kept connection is closed when quiet this long; here the peer has closed its side by then.
constexpr int kQuietMs = 5000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static fuzz::DataFolder folder;
  static const bool mapped = (g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues()), true);
  (void)mapped;
  if (size == 0) return 0;
  g_AlwaysAcknowledge = (bytes[0] & 1) != 0;
  g_CreateNewRecordIfUpdateFailed = (bytes[0] & 2) != 0;
  g_DefaultCharsetIndex = static_cast<std::int32_t>((bytes[0] >> 2) % kCharacterSetCount);
  folder.RestoreWorklist();
  {
    fuzz::SocketPairPeer peer(bytes + 1, size - 1);
    HL7Connection connection(peer.ServerSocket());
    while (HL7ConnectionThread(connection) && connection.HasBytesToReadWithin(kQuietMs)) {
    }
  }
  // The raw files are written behind the answers, on connection threads of their own.
  while (RunningConnectionThreads() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  folder.RemoveDatedLogs();
  return 0;
}
