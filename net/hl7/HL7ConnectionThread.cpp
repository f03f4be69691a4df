#include "net/hl7/HL7ConnectionThread.h"

#include <malloc.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "dicom/CharacterSets.h"
#include "net/LogFreeSpaceReserve.h"
#include "net/ServerRuntime.h"
#include "net/hl7/HL7Connection.h"
#include "net/hl7/HL7MessageFile.h"
#include "net/hl7/HL7OrderIntake.h"
#include "net/hl7/Mllp.h"
#include "worklist/HL7Message.h"

namespace {

// Whether the answer with this code goes out: always under "Send Acknowledgement" and in HL7's
// original mode (MSH-15 and MSH-16 both empty), which answers every message; else as MSH-16 asks
// (HL7 table 0155): AL every answer, NE none, ER only an error, SU only an accept.
bool AcknowledgementWanted(const HL7Message& message, HL7AcknowledgementCode code) {
  if (g_AlwaysAcknowledge.load() || message.InOriginalAcknowledgementMode()) return true;
  const std::string type = message.AcceptAcknowledgementType();
  if (type == "AL") return true;
  if (type == "ER") return code != HL7AcknowledgementCode::Accept;
  if (type == "SU") return code == HL7AcknowledgementCode::Accept;
  return false;
}

// How long a connection thread waits for a kept sender's next message after an answer: far above
// a sender's turn-around, far below anything a person would notice.
constexpr int kNextMessageWaitMs = 2;

// A large message's copies are mapped apart and unmapped when freed: by default the allocator
// raises that threshold after the first such free and keeps the next ones in its per-thread heaps,
// long after the burst.
// The allocator sets itself up on its first use. Where another allocator stands in for its malloc
// (a sanitizer's, which also takes mallopt), that first use is a trim, and two first trims at once
// race in the set-up and crash: the first is made here, once, before any connection's.
bool MapLargeBuffersApart() {
  ::malloc_trim(0);
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeHL7Message)) == 1;
}

// After a large message the heaps give back what they held of it.
void ReturnFreedMemory(std::size_t messageSize) {
  if (messageSize >= kLargeHL7Message) ::malloc_trim(0);
}

// Creating a file can take longer than an order's commit (the file system's search for a free
// inode): the raw file is written on a connection thread of its own, beside the connection's next
// order, and here when no thread can be started. A stop waits for it as for any connection thread.
void WriteBehind(std::shared_ptr<HL7MessageFile> written) {
  const std::size_t size = written->Bytes().size();
  auto write = [written = std::move(written), size]() mutable {
    written->Write();
    written.reset();
    ReturnFreedMemory(size);
  };
  if (!RunOnConnectionThread(write)) write();
}

// Large messages are decoded and parsed one at a time: each keeps a processor busy for a while and
// holds its copies meanwhile, and their orders commit one at a time all the same. Beside them the
// small orders and the commit under way keep their share of the processors. A small message
// takes no turn.
std::unique_lock<std::mutex> LargeMessageTurn(std::size_t messageSize) {
  static std::mutex turn;
  return messageSize >= kLargeHL7Message ? std::unique_lock<std::mutex>(turn)
                                         : std::unique_lock<std::mutex>();
}

// One message, from its receipt to its answer; its raw file, named at the receipt, is left in
// `file`, unless the message is large: its file is then written at once, beside the parse and the
// commit, so that its bytes are not held beside the message's other copies. `size` is what was
// received. False when the connection must close.
bool AnswerMessage(HL7Connection& connection, std::shared_ptr<HL7MessageFile>& file, std::size_t& size) {
  std::string received;
  const MllpReceive outcome = connection.Receive(received);
  size = received.size();
  if (outcome == MllpReceive::Established || outcome == MllpReceive::BetweenFrames) return true;
  if (outcome == MllpReceive::Overlong) ReturnFreedMemory(kMaxHL7MessageSize);
  // A frame cut short by the budget is dropped as an overlong one is: written to its raw file, it
  // would be held beside the budget until the disk took it.
  if (outcome == MllpReceive::Nothing || outcome == MllpReceive::Overlong ||
      outcome == MllpReceive::OverBudget)
    return false;
  if (outcome == MllpReceive::Message) connection.EndSetUp();
  // The raw file holds the bytes; the message is read from there.
  if (received.size() > 1 && (outcome == MllpReceive::Message || connection.KeepsFragment(received.size())))
    file = std::make_shared<HL7MessageFile>(std::move(received));
  const std::string_view bytes = file ? file->Bytes() : std::string_view(received);
  ReceivedHL7Order order;

  std::string_view payload;
  if (outcome != MllpReceive::Message || !MllpUnframe(bytes, payload)) return false;
  std::unique_lock<std::mutex> turn = LargeMessageTurn(size);
  // A large message's file, being written while the message is parsed.
  std::shared_ptr<HL7MessageFile> writing;
  // Applying an order needs neither the viewer's lists nor the first record apart.
  HL7Message message = ReadReceivedHL7Message(payload, HL7Message::Lists::Skipped, [&] {
    if (file && size >= kLargeHL7Message) {
      writing = file;
      WriteBehind(std::move(file));
    }
  });
  if (turn.owns_lock()) turn.unlock();
  HL7AcknowledgementCode code = HL7AcknowledgementCode::Reject;
  const HL7Refusal* refusal = message.Refusal();
  if (refusal == nullptr) {
    // Returns only once the rows are on the disk, so an answer never runs ahead of its orders.
    refusal = order.Apply(message.orders);
    code = refusal == nullptr ? HL7AcknowledgementCode::Accept : HL7AcknowledgementCode::Error;
  }
  const bool answered =
      !AcknowledgementWanted(message, code) ||
      connection.Send(MllpFrame(message.Charset().Encode(message.Acknowledgement(code, refusal))));
  if (code != HL7AcknowledgementCode::Accept) {
    // What a peer sends that is stored nothing of is no reason to keep its every byte.
    if (HL7MessageFile* stored = file ? file.get() : writing.get()) stored->StoredNothing();
    if (RefusedForWantOfDisk(refusal)) JournalOrderRefusedForWantOfDisk();
  }
  return answered;
}

// The message answered first, its raw file written behind the answer (a large one's is written already).
bool ServeMessage(HL7Connection& connection) {
  std::shared_ptr<HL7MessageFile> file;
  std::size_t size = 0;
  const bool stayOpen = AnswerMessage(connection, file, size);
  if (file) WriteBehind(std::move(file));
  ReturnFreedMemory(size);
  return stayOpen;
}

}  // namespace

bool HL7ConnectionThread(HL7Connection& connection) {
  [[maybe_unused]] static const bool mappedApart = MapLargeBuffersApart();
  // A sender on a kept connection sends its next order as soon as it has read the answer: the
  // thread waits a moment for it on the socket and reads it on, rather than hand the connection
  // back to the quiet wait only to be woken for it, two threads later.
  do {
    if (!ServeMessage(connection)) return false;
  } while (connection.HasBytesToReadWithin(kNextMessageWaitMs));
  return true;
}
