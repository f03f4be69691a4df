// One HL7 v2 order message: its segments split into field lists, the worklist record mapped from
// them through g_HL7FieldMapping, and the text of the acknowledgement that answers it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "worklist/HL7FieldMapping.h"
#include "worklist/WorklistItem.h"

using HL7FieldList = std::vector<std::string>;

// Appends the segments of a text: the maximal runs of characters other than CR and LF.
void SplitHL7Segments(const std::string& text, std::vector<std::string>& segments);
// Appends the name and the fields of one segment ("<", ">", ";" become "[", "]", ","), then pads
// the list with empty entries to at least `minimum` entries.
void SplitHL7Fields(std::string segment, HL7FieldList& fields, std::size_t minimum);
// Replaces a field by its component (counted from 1; 0 keeps the whole field). A field without "^"
// is kept whole, and a component beyond the last gives the last.
void GetHL7Component(std::string& field, int component);

class HL7Message {
 public:
  // The text is UTF-8, already converted from the bytes received.
  explicit HL7Message(std::string text);
  // `segments` points into the object itself.
  HL7Message(const HL7Message&) = delete;
  HL7Message& operator=(const HL7Message&) = delete;

  // ORC-1, the order control code, trimmed and upper-cased; empty without an ORC segment.
  std::string GetOrderControl() const;

  // Entry 0 is the segment name, entry k the k-th field behind it (for MSH, entry k is MSH-(k+1)).
  // Every occurrence of a kind is appended to its list; empty when the message has none.
  HL7FieldList msh, sch, pid, al1, pv1, orc, obr, obx, zds;
  // The acknowledgement (application accept): the MSH and the MSA segment, each ending with CR;
  // empty without an MSH segment.
  std::string ack;
  // The lists by segment index (HL7SegmentIndex).
  const std::array<HL7FieldList*, HL7_SEGMENT_KIND_COUNT> segments;
  // The mapped record: key 0, CHARACTER_SET empty, MESSAGE the message text.
  WorklistItem item;

 private:
  void Parse(std::string text);
  std::string MappedValue(const HL7FieldMappingEntry& entry) const;
  std::string BuildAcknowledgement() const;
};
