#include "net/hl7/HL7ConnectionThread.h"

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

// One message, from its receipt to its answer. False when the connection must close.
bool ServeMessage(HL7Connection& connection) {
  std::string received;
  const MllpReceive outcome = connection.Receive(received);
  if (outcome == MllpReceive::Established || outcome == MllpReceive::BetweenFrames) return true;
  if (outcome == MllpReceive::Nothing || outcome == MllpReceive::Overlong) return false;
  if (outcome == MllpReceive::Message) connection.EndSetUp();
  ReceivedHL7Order order;
  if (received.size() > 1) WriteHL7MessageFile(received);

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

}  // namespace

bool HL7ConnectionThread(HL7Connection& connection) {
  do {
    if (!ServeMessage(connection)) return false;
  } while (connection.HasBufferedBytes());
  return true;
}
