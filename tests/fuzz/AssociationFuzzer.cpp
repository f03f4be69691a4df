// One whole DICOM association as the provider serves it: the input is every byte a peer sends on
// the connection (its A-ASSOCIATE-RQ, its requests, its release or abort), sent over a socket pair
// to MCServiceWLCP, which answers from a worklist file of its own, writes the association's log file
// and leaves its record, which then goes to Service.log as the service's periodic pass does it.
#include <cstddef>
#include <cstdint>

#include "net/MCServiceWLCP.h"
#include "net/ServiceRegistry.h"
#include "tests/fuzz/WholeConnection.h"

namespace {

// A requester sends its first PDU (the A-ASSOCIATE-RQ) and waits for the answer before its
// requests: the length of that PDU as its header gives it, when the input begins with one.
std::size_t FirstPdu(const std::uint8_t* bytes, std::size_t size) {
  if (size < 6) return 0;
  const std::uint64_t length = (std::uint64_t(bytes[2]) << 24) | (std::uint64_t(bytes[3]) << 16) |
                               (std::uint64_t(bytes[4]) << 8) | bytes[5];
  return 6 + length < size ? static_cast<std::size_t>(6 + length) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static fuzz::DataFolder folder;
  {
    fuzz::SocketPairPeer peer(bytes, size, FirstPdu(bytes, size));
    const MCServiceWLCP association(peer.ServerSocket(), nullptr);
  }
  SaveFinishedServiceRecords();
  folder.TrimServiceLog();
  folder.RemoveDatedLogs();
  return 0;
}
