#include "net/hl7/HL7ConnectionThread.h"

#include <memory>
#include <string>

#include "dicom/CharacterSets.h"
#include "net/ServerRuntime.h"
#include "net/hl7/HL7Connection.h"
#include "net/hl7/HL7MessageFile.h"
#include "net/hl7/HL7OrderIntake.h"
#include "net/hl7/Mllp.h"
#include "worklist/HL7Message.h"

namespace {

bool AcknowledgementWanted(const HL7Message& message) {
  if (g_AlwaysAcknowledge.load()) return true;
  constexpr std::size_t kAcceptAcknowledgementType = 15;  // MSH-16
  return message.msh.size() > kAcceptAcknowledgementType &&
         (message.msh[kAcceptAcknowledgementType] == "AL" || message.msh[kAcceptAcknowledgementType] == "SU");
}

std::string WithApplicationError(std::string acknowledgement) {
  static const std::string accept = "MSA|AA|";
  static const std::string error = "MSA|AE|";
  for (std::size_t at = acknowledgement.find(accept); at != std::string::npos;
       at = acknowledgement.find(accept, at + error.size())) {
    acknowledgement.replace(at, accept.size(), error);
  }
  return acknowledgement;
}

// Creating a file can take longer than an order's commit (the file system's search for a free
// inode): the raw file is written on a connection thread of its own, beside the connection's next
// order, and here when no thread can be started. A stop waits for it as for any connection thread.
void WriteBehind(std::unique_ptr<HL7MessageFile> file) {
  const std::shared_ptr<HL7MessageFile> written = std::move(file);
  if (!RunOnConnectionThread([written] { written->Write(); })) written->Write();
}

// One message, from its receipt to its answer; its raw file, named at the receipt, is left in
// `file`. False when the connection must close.
bool AnswerMessage(HL7Connection& connection, std::unique_ptr<HL7MessageFile>& file) {
  std::string received;
  const MllpReceive outcome = connection.Receive(received);
  if (outcome == MllpReceive::Established || outcome == MllpReceive::BetweenFrames) return true;
  if (outcome == MllpReceive::Nothing || outcome == MllpReceive::Overlong) return false;
  if (outcome == MllpReceive::Message) connection.EndSetUp();
  if (received.size() > 1 && (outcome == MllpReceive::Message || connection.KeepsFragment(received.size())))
    file = std::make_unique<HL7MessageFile>(received);
  ReceivedHL7Order order;

  std::string payload;
  if (outcome != MllpReceive::Message || !MllpUnframe(received, payload)) return false;
  std::string text = ConvertMessageFromCharset(payload, DefaultCharset());
  // Without a header there is nothing to apply and nobody to answer.
  const std::size_t header = text.find("MSH");
  if (header == std::string::npos) return false;
  text.erase(0, header);

  const HL7Message message(text);
  WorklistItem item = message.item;
  const bool acknowledge = AcknowledgementWanted(message);
  if (item.IsEmpty()) return false;

  // Returns only once the row is on the disk, so an answer never runs ahead of its order.
  const bool applied = order.Apply(message.GetOrderControl(), item);
  if (!acknowledge || message.ack.empty()) return true;
  return connection.Send(MllpFrame(
      ConvertMessageToCharset(applied ? message.ack : WithApplicationError(message.ack), DefaultCharset())));
}

// The message answered first, its raw file written behind the answer.
bool ServeMessage(HL7Connection& connection) {
  std::unique_ptr<HL7MessageFile> file;
  const bool stayOpen = AnswerMessage(connection, file);
  if (file) WriteBehind(std::move(file));
  return stayOpen;
}

}  // namespace

bool HL7ConnectionThread(HL7Connection& connection) {
  // A sender on a kept connection sends its next order as soon as it has read the answer: when it
  // has come already, the thread reads it on, rather than hand the connection back to the quiet
  // wait only to be woken for it.
  do {
    if (!ServeMessage(connection)) return false;
  } while (connection.HasBytesToRead());
  return true;
}
