#include "worklist/HL7Message.h"

#include <string_view>

#include "platform/Text.h"

namespace {

constexpr char kVerticalTab = '\x0B';
constexpr char kFileSeparator = '\x1C';

struct SegmentKind {
  std::string_view name;
  HL7SegmentIndex index;
  std::size_t minimumEntries;
};

constexpr SegmentKind kSegmentKinds[] = {
    {"MSH", HL7_MSH, 16}, {"PID", HL7_PID, 27}, {"PV1", HL7_PV1, 50},
    {"ORC", HL7_ORC, 19}, {"OBR", HL7_OBR, 37}, {"ZDS", HL7_ZDS, 50},
    {"SCH", HL7_SCH, 27}, {"AL1", HL7_AL1, 7},  {"OBX", HL7_OBX, 29},
};

const SegmentKind* FindSegmentKind(std::string_view name) {
  for (const SegmentKind& kind : kSegmentKinds)
    if (kind.name == name) return &kind;
  return nullptr;
}

// MLLP framing left in the text: every VT, and every FS that is followed by CR. A lone FS stays.
std::string RemoveFramingBytes(const std::string& text) {
  std::string withoutVT;
  withoutVT.reserve(text.size());
  for (char c : text)
    if (c != kVerticalTab) withoutVT += c;
  std::string result;
  result.reserve(withoutVT.size());
  for (std::size_t i = 0; i < withoutVT.size(); ++i) {
    if (withoutVT[i] == kFileSeparator && i + 1 < withoutVT.size() && withoutVT[i + 1] == '\r') {
      ++i;
      continue;
    }
    result += withoutVT[i];
  }
  return result;
}

}  // namespace

void SplitHL7Segments(const std::string& text, std::vector<std::string>& segments) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    if (stop > start) segments.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
}

void SplitHL7Fields(std::string segment, HL7FieldList& fields, std::size_t minimum) {
  for (char& c : segment) {
    if (c == '<')
      c = '[';
    else if (c == '>')
      c = ']';
    else if (c == ';')
      c = ',';
  }
  const std::size_t bar = segment.find('|');
  fields.push_back(bar == std::string::npos ? std::string() : segment.substr(0, bar));
  std::string_view rest(segment);
  if (bar != std::string::npos) rest.remove_prefix(bar + 1);
  while (!rest.empty()) {
    const std::size_t next = rest.find('|');
    if (next == std::string_view::npos) {
      fields.emplace_back(rest);
      break;
    }
    fields.emplace_back(rest.substr(0, next));
    rest.remove_prefix(next + 1);
  }
  if (fields.size() < minimum) fields.resize(minimum);
}

void GetHL7Component(std::string& field, int component) {
  if (component == 0 || field.find('^') == std::string::npos) return;
  std::size_t start = 0;
  for (int skipped = 1; skipped < component; ++skipped) {
    const std::size_t caret = field.find('^', start);
    if (caret == std::string::npos) break;
    start = caret + 1;
  }
  const std::size_t end = field.find('^', start);
  field = field.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

HL7Message::HL7Message(std::string text) : segments{&msh, &pid, &pv1, &orc, &obr, &zds, &sch, &al1, &obx} {
  Parse(std::move(text));
}

std::string HL7Message::GetOrderControl() const {
  if (orc.size() < 2) return {};
  return AsciiUpper(Trim(orc[1]));
}

void HL7Message::Parse(std::string text) {
  text = RemoveFramingBytes(text);

  for (HL7FieldList* list : segments) list->clear();
  std::vector<std::string> segmentTexts;
  SplitHL7Segments(text, segmentTexts);
  for (const std::string& segmentText : segmentTexts) {
    const std::size_t bar = segmentText.find('|');
    const std::string_view name =
        bar == std::string::npos ? std::string_view() : std::string_view(segmentText).substr(0, bar);
    // Other segment kinds are not kept.
    if (const SegmentKind* kind = FindSegmentKind(name))
      SplitHL7Fields(segmentText, *segments[kind->index], kind->minimumEntries);
  }

  // One snapshot for the whole record, so a table replaced meanwhile cannot mix into it.
  const std::shared_ptr<const HL7FieldMapping> mapping = g_HL7FieldMapping.Snapshot();
  for (int position = 0; position < HL7_MAPPED_COLUMN_COUNT; ++position) {
    const auto column = static_cast<HL7MappedColumn>(position);
    std::string value = MappedValue((*mapping)[column]);
    switch (column) {
      case HL7MappedColumn::START_DATE:
        // The date and time travel together; the first 8 characters are the date.
        item.START_TIME = Utf16Mid(value, 8);
        item.START_DATE = Utf16Left(value, 8);
        break;
      case HL7MappedColumn::REQUESTED_PROCEDURE_PRIORITY:
        item.REQUESTED_PROCEDURE_PRIORITY = NormalizePriority(AsciiUpper(Trim(value)));
        break;
      default:
        item.*HL7MappedColumnMember(column) = std::move(value);
        break;
    }
  }
  item.MESSAGE = text;

  // Every MSH segment is padded to 16 entries, so this holds exactly when the message has one.
  if (msh.size() >= 10) ack = BuildAcknowledgement();
}

std::string HL7Message::MappedValue(const HL7FieldMappingEntry& entry) const {
  if (!entry.NamesPlace()) return {};
  const HL7FieldList& list = *segments[entry.segment];
  if (static_cast<std::size_t>(entry.field) >= list.size()) return {};
  std::string value = list[entry.field];
  GetHL7Component(value, entry.component);
  return value;
}

std::string HL7Message::BuildAcknowledgement() const {
  // The header as received (a second MSH segment's entries included), sender and receiver swapped.
  HL7FieldList header = msh;
  std::swap(header[2], header[4]);  // MSH-3 and MSH-5: the applications
  std::swap(header[3], header[5]);  // MSH-4 and MSH-6: the facilities
  header[8] = "ACK^O01";            // MSH-9: message type
  std::string text;
  for (const std::string& entry : header) {
    text += entry;
    text += '|';
  }
  // Each segment ends with CR alone, as HL7 ends segments: a parser reads CR LF as an LF that
  // begins the next segment's name.
  text += "\rMSA|AA|";
  text += header[9];  // MSH-10: the message control id being answered
  text += '\r';
  return text;
}
