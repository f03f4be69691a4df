// What the other node answered, in DICOM's own terms as dcmtk's tools print them: the reason a
// client of ours shows beneath the operator's localised "Failed operation" and logs as it is.
#pragma once

#include <cstdint>
#include <string>

class MCNetFieldArray;

// A-ASSOCIATE-RJ (PS3.8 9.3.4): "Association Rejected: Result: Rejected Permanent, Source: Service
// User, Reason: Called AE Title Not Recognized".
std::string AssociationRejectedText(std::uint8_t result, std::uint8_t source, std::uint8_t reason);

// A-ABORT (PS3.8 9.3.8): "Peer Aborted Association: Source: Service Provider, Reason: Unexpected PDU".
std::string PeerAbortedText(std::uint8_t source, std::uint8_t reason);

// The result of a presentation context in an A-ASSOCIATE-AC (PS3.8 9.3.3.2): "Accepted", "User
// Rejection", "No Reason", "Abstract Syntax Not Supported", "Transfer Syntaxes Not Supported".
std::string ContextResultText(std::uint8_t result);

// How DIMSE classes a status (PS3.7 Annex C).
enum class StatusClass { Success, Warning, Failure, Cancel, Pending };
StatusClass ClassOfStatus(std::uint16_t status);
// The status's meaning: "Success", "Failed: UnableToProcess", "Refused: OutOfResources", ...
std::string StatusMeaning(std::uint16_t status);
// A response's status as the operator is told it, with the response's Error Comment (0000,0902)
// when it has one: "Final Find Response: 0xC000 (Failed: UnableToProcess), Error Comment: ...".
std::string ResponseStatusText(const std::string& response, std::uint16_t status,
                               const MCNetFieldArray& command);
