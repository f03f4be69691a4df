// Turning the identifier of a Modality Worklist C-FIND request into one response identifier per
// matching scheduled procedure step.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dicom/MCNetFieldArray.h"
#include "worklist/WorklistFileFault.h"

// Match C-FIND requests without station keys against the calling AE title ("Use Client AE Title").
extern std::atomic<bool> g_UseClientAETitle;

// Values put into an element pass through a buffer of this many bytes, the last one a terminating zero.
inline constexpr std::size_t kResponseValueBufferSize = 512;

// What the taker of a search's responses asks for after each: the next one, the end of the search,
// or the next one once the search has let go of its database connection, since what was built is to
// be sent first and the peer may read it slowly, or never.
enum class NextMatch { Row, Stop, AfterLettingGo };

// Searches the worklist database (server string 3) and hands each response identifier to `each` as
// WorklistDatabase::FindMatches does, in turns shared by the peers' addresses
// (KeptWorklistConnections.h): the search of a peer at `peerAddress` gives its turn back to those
// waiting after a slice of work and goes on after them. When `each` answers AfterLettingGo, the
// search gives back its connection (with its cache and its view of the file) and its turn, runs
// `whileLetGo` with what the search holds between its turns (false ends the search), then waits for
// a turn again and goes on with the next row: a search whose peer does not read holds nothing of
// the database. The answer holds the rows that matched when it began, each once, in key order
// (SearchProgress). `socket` is the association's socket, which another thread sets to -1 when it
// closes the association; a search that waits for a turn leaves the queue then, or once the peer
// has closed its end. What is wrong with the file when it could not be opened or searched to
// the end (the responses before were handed on), also put into the journal at the first such fault
// of a spell (JournalWorklistFault); no fault when it was searched.
WorklistFileFault FindWorklistMatches(bool explicitVR, const std::string& callingAETitle,
                                      const MCNetFieldArray& request,
                                      const std::function<NextMatch(MCNetFieldArray&)>& each,
                                      const std::function<bool(std::uint64_t searchHolds)>& whileLetGo,
                                      const std::atomic<int>* socket, std::uint32_t peerAddress = 0);
// The same, without letting go: `each` answers whether to go on.
WorklistFileFault FindWorklistMatches(bool explicitVR, std::string callingAETitle,
                                      const MCNetFieldArray& request,
                                      const std::function<bool(MCNetFieldArray&)>& each,
                                      const std::atomic<int>* socket);
// The same, collecting the responses in `responses`: none once the association was closed; left as
// they were when the database could not be searched.
WorklistFileFault FindWorklistMatches(bool explicitVR, std::string callingAETitle,
                                      const MCNetFieldArray& request, std::vector<MCNetFieldArray>& responses,
                                      const std::atomic<int>* socket);

// Whether the request carries a value in a key the search does not match on (a return key sent
// with a value, as if to filter on it): the search then took no notice of it, which its pending
// answers say (0xFF01). The keys matched are Patient's Name, Patient ID, Patient's Birth Date and
// Accession Number, and in the step's item Modality, Scheduled Station AE Title and Name, Start
// Date and Start Time; Specific Character Set, the Query/Retrieve Level and private creators are
// no keys, and padding alone is no value.
bool HoldsUnmatchedKeyValue(const MCNetFieldArray& request);

// A date or time key the search cannot read, with what a final status 0xA900 says of it: its tag
// (Offending Element) and why (Error Comment).
struct UnreadableKey {
  std::uint16_t group, element;
  std::string comment;
};
// The first of the date and time keys matched on (Patient's Birth Date, Scheduled Procedure Step
// Start Date and Start Time) that is neither one DA or TM value, nor a range of them (either side
// optional, not both), nor "*" alone (any value); none when each is, or is empty. Searched, such a
// key would answer a success with no step, which would hide the modality's mistake.
std::optional<UnreadableKey> FindUnreadableDateOrTime(const MCNetFieldArray& request);

// The text in the bytes of `charset`, as a value of `vr` (a person name by its delimiters). A value
// longer than the 511 bytes of the value buffer is cut on a character boundary at the larger of
// those and the VR's maximum (dicom/ValueMaximum.h), so it travels whole up to that maximum and a
// 16-bit value length never wraps.
std::string EncodeResponseValue(const std::string& text, const std::string& charset, const std::string& vr);

// When the request element holds items: gives the response element one item that holds an empty
// element of each tag of every request item, in order, itself mirrored the same way. A response
// element that cannot hold items (a code string, a value of its own) is left as it is.
void MirrorRequestItems(bool explicitVR, const MCNetField& request, MCNetField& response);
