// One HL7 v2 message: its segments split into field lists, read with the message's own separators
// (MSH-1, MSH-2); each order of it (an ORC group) mapped to a worklist record through
// g_HL7FieldMapping; and the acknowledgement that answers it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "worklist/HL7CharacterSet.h"
#include "worklist/HL7FieldMapping.h"
#include "worklist/WorklistItem.h"

using HL7FieldList = std::vector<std::string>;

// The separators of one message, from MSH-1 and MSH-2. A separator that MSH-2 leaves out is 0: the
// message does not use it.
struct HL7Encoding {
  char field = '|';
  char component = '^';
  char repetition = '~';
  char escape = '\\';
  char subcomponent = '&';
};

// Appends the segments of a text: the maximal runs of characters other than CR and LF.
void SplitHL7Segments(const std::string& text, std::vector<std::string>& segments);
// Appends the name and the fields of one segment ("<", ">", ";" become "[", "]", ","), then pads
// the list with empty entries to at least `minimum` entries.
void SplitHL7Fields(std::string_view segment, HL7FieldList& fields, std::size_t minimum,
                    char separator = '|');
// How a component number beyond a field's last is read: as the last (the mapping's lenient rule), or
// as none (a place HL7 defines, such as the priority in the sixth component of a quantity/timing).
enum class BeyondLastComponent { Last, Empty };
// Replaces a field by its component (counted from 1; 0 keeps the whole field). A field without a
// component separator is kept whole, and a component beyond the last gives the last.
void GetHL7Component(std::string& field, int component, char separator = '^');
// A value with its escape sequences decoded: \F\ \S\ \T\ \R\ \E\ become the separators, \Xhh..\ its
// bytes (in `charset`), a line break (\.br\, \.sp\, \.ce\, \.sk\) a blank; other formatting and
// character-set escapes are dropped. An unknown or unclosed sequence stays as it stands.
std::string DecodeHL7Escapes(std::string_view value, const HL7Encoding& encoding,
                             const HL7CharacterSet& charset);

// The answer's acknowledgement code: AA, AE (not applied), AR (not taken at all).
enum class HL7AcknowledgementCode { Accept, Error, Reject };

// Why a message or its orders were not applied: the text of MSA-3, and the HL7 error code (table
// 0357) of MSA-6.
struct HL7Refusal {
  std::string_view text;
  int code;
};

// One order of a message: an OBR with the segments behind it, its ORC group's segments before its
// first OBR, and the message's segments before the first ORC (MSH, PID, PV1...).
struct HL7Order {
  std::string orderControl;  // ORC-1, trimmed and upper-cased
  WorklistItem item;
};

class HL7Message {
 public:
  // Whether the nine lists and `item` are filled (for the viewer, the manager's import), or only
  // `orders` (an order being applied: a large message is then held in fewer copies).
  enum class Lists { Kept, Skipped };

  // The text is UTF-8, decoded from the bytes received in `charset`, which \X..\ escapes are read in.
  // `refused`: why the message is refused before its orders are read (its header is still read, for
  // the answer).
  explicit HL7Message(std::string text);
  HL7Message(std::string text, const HL7CharacterSet& charset, Lists lists = Lists::Kept,
             const HL7Refusal* refused = nullptr);
  // `segments` points into the object itself.
  HL7Message(const HL7Message&) = delete;
  HL7Message& operator=(const HL7Message&) = delete;

  // The first order's order control code, trimmed and upper-cased; empty without an ORC segment.
  std::string GetOrderControl() const;

  // Why the message cannot be applied at all (no header, two headers, not an order message, no
  // order in it, or what the constructor was given); null when its orders can be.
  const HL7Refusal* Refusal() const { return refusal_; }
  // MSH-16, the accept acknowledgement type, as received.
  std::string AcceptAcknowledgementType() const;
  // HL7's original acknowledgement mode: MSH-15 and MSH-16 are both empty (or there is no header),
  // and every message is answered.
  bool InOriginalAcknowledgementMode() const;
  // The character set the message was read in; its answer is sent in it.
  const HL7CharacterSet& Charset() const { return charset_; }
  // The answer: the sender's header with sender and receiver swapped and MSH-9 "ACK^" and the
  // message's trigger event, each field as received, then MSA with the code, MSH-10 unchanged and,
  // for an error, why. Each segment ends with CR.
  std::string Acknowledgement(HL7AcknowledgementCode code, const HL7Refusal* why = nullptr) const;

  // Entry 0 is the segment name, entry k the k-th field behind it (for MSH, entry k is MSH-(k+1)),
  // as received. Every occurrence of a kind is appended to its list; empty when the message has none.
  HL7FieldList msh, sch, pid, al1, pv1, orc, obr, obx, zds;
  // The lists by segment index (HL7SegmentIndex).
  const std::array<HL7FieldList*, HL7_SEGMENT_KIND_COUNT> segments;
  // Every order of the message, in its order: one per ORC group, one when it has no ORC; none when
  // it is refused. Each record has key 0, CHARACTER_SET empty, MESSAGE the message text.
  std::vector<HL7Order> orders;
  // The first order's record (empty when there is none).
  WorklistItem item;

 private:
  // One segment of a kind that is kept: its entries as they stand in the text.
  struct Occurrence {
    HL7SegmentIndex kind;
    std::vector<std::string_view> entries;
  };

  void Parse(std::string text, Lists lists, const HL7Refusal* refused);
  bool ReadEncoding(std::string_view header);
  void MapOrders(std::string& text, const std::vector<Occurrence>& occurrences);
  WorklistItem MapItem(const std::vector<const Occurrence*>& group) const;
  // The value at the entry's place in the first segment of its kind the order holds.
  std::string MappedValue(const HL7FieldMappingEntry& entry,
                          const std::vector<const Occurrence*>& group) const;
  // The values at the entry's place in every segment of its kind the order holds, in that order,
  // trimmed, empty ones skipped, joined with DICOM's "\" (TakesEveryAL1).
  std::string MappedValues(const HL7FieldMappingEntry& entry,
                           const std::vector<const Occurrence*>& group) const;
  std::string ValueAt(const HL7FieldMappingEntry& entry, const Occurrence& occurrence,
                      BeyondLastComponent beyond = BeyondLastComponent::Last) const;
  // The first priority the priority rule keeps at the places HL7 puts one (kPriorityPlaces); empty
  // when none holds one.
  std::string PriorityWhereHL7PutsIt(const std::vector<const Occurrence*>& group) const;

  const HL7CharacterSet charset_;
  HL7Encoding encoding_;
  // The first MSH segment's entries as received, for the answer; empty without one.
  HL7FieldList header_;
  const HL7Refusal* refusal_ = nullptr;
};
