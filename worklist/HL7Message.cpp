#include "worklist/HL7Message.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "dicom/CharacterSets.h"
#include "dicom/DicomDateTime.h"
#include "platform/Text.h"

namespace {

constexpr char kVerticalTab = '\x0B';
constexpr char kFileSeparator = '\x1C';

struct SegmentKind {
  std::string_view name;
  HL7SegmentIndex index;
  std::size_t minimumEntries;
};

// TQ1, timing and quantity from v2.5 on: read for an order's priority alone, it has no list and no
// place a mapping can name.
constexpr auto HL7_TQ1 = static_cast<HL7SegmentIndex>(HL7_SEGMENT_KIND_COUNT);

constexpr SegmentKind kSegmentKinds[] = {
    {"MSH", HL7_MSH, 16}, {"PID", HL7_PID, 27}, {"PV1", HL7_PV1, 50}, {"ORC", HL7_ORC, 19},
    {"OBR", HL7_OBR, 37}, {"ZDS", HL7_ZDS, 50}, {"SCH", HL7_SCH, 27}, {"AL1", HL7_AL1, 7},
    {"OBX", HL7_OBX, 29}, {"TQ1", HL7_TQ1, 0},
};

// Where HL7 itself puts an order's priority, in the order they are read when the mapped field holds
// none: the sixth component of the quantity/timing (TQ) of OBR-27 and of ORC-7, as v2.3 to v2.4
// send it, then TQ1-9, a CWE whose first component is the code, from v2.5 on.
constexpr HL7FieldMappingEntry kPriorityPlaces[] = {{HL7_OBR, 27, 6}, {HL7_ORC, 7, 6}, {HL7_TQ1, 9, 1}};

const SegmentKind* FindSegmentKind(std::string_view name) {
  for (const SegmentKind& kind : kSegmentKinds)
    if (kind.name == name) return &kind;
  return nullptr;
}

// The refusals of a whole message (HL7 table 0357 codes).
constexpr HL7Refusal kNoHeader{"no message header", 100};
constexpr HL7Refusal kTwoHeaders{"one message per frame", 100};
constexpr HL7Refusal kNotAnOrder{"unsupported message type", 200};
constexpr HL7Refusal kNoOrder{"no order in message", 101};

// Entries of MSH as the lists hold them: entry k is MSH-(k+1).
constexpr std::size_t kEncodingCharacters = 1;      // MSH-2
constexpr std::size_t kMessageType = 8;             // MSH-9
constexpr std::size_t kControlId = 9;               // MSH-10
constexpr std::size_t kAcceptAcknowledgement = 15;  // MSH-16

// MLLP framing left in the text: every VT, and every FS that is followed by CR. A lone FS stays.
void RemoveFramingBytes(std::string& text) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == kVerticalTab) continue;
    if (text[i] == kFileSeparator) {
      std::size_t next = i + 1;
      while (next < text.size() && text[next] == kVerticalTab) ++next;
      if (next < text.size() && text[next] == '\r') {
        i = next;
        continue;
      }
    }
    text[kept++] = text[i];
  }
  text.resize(kept);
}

// A segment as its name begins: behind the byte-order marks and blanks that tools put before a line
// (a file saved with a mark and then joined to another, an export that indents), so that no
// segment, and no second header, hides behind them.
std::string_view WithoutLeadingMarks(std::string_view segment) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  for (;;) {
    if (!segment.empty() && (segment.front() == ' ' || segment.front() == '\t'))
      segment.remove_prefix(1);
    else if (segment.substr(0, kByteOrderMark.size()) == kByteOrderMark)
      segment.remove_prefix(kByteOrderMark.size());
    else
      return segment;
  }
}

// The segments of a text as views into it.
std::vector<std::string_view> SegmentViews(std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start < text.size()) {
    // A plain scan: find_first_of looks each character up in the set, which costs a large
    // message's parse more than the rest of it.
    const std::size_t stop = static_cast<std::size_t>(
        std::find_if(text.begin() + start, text.end(), [](char c) { return c == '\r' || c == '\n'; }) -
        text.begin());
    if (stop > start) segments.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return segments;
}

// An HL7 time stamp as the date (and time) DICOM writes, read at any precision, the sender's offset
// from UTC dropped. One that gives no whole date is kept as it came (a start: its first 8
// characters the date, the rest the time), for the operator to see; a C-FIND answers what is no
// DA or TM as empty.
void MapTimeStamp(std::string value, std::string& date, std::string* time) {
  const std::optional<DicomDateAndTime> stamp = ReadHL7TimeStamp(value);
  if (stamp && !stamp->date.empty()) {
    date = stamp->date;
    if (time != nullptr) *time = stamp->time;
  } else if (time != nullptr) {
    *time = Utf16Mid(value, 8);
    date = Utf16Left(value, 8);
  } else {
    date = std::move(value);
  }
}

// HL7's null: a field that says its value is to be deleted.
constexpr std::string_view kHL7Null = "\"\"";

// HL7's priority codes (table 0027) that name one of DICOM's priorities; a priority already in
// DICOM's words is kept, any other is none.
std::string DicomPriorityOf(const std::string& priority) {
  if (priority == "S") return "STAT";  // stat
  if (priority == "A") return "HIGH";  // as soon as possible
  if (priority == "R") return "ROUTINE";
  return NormalizePriority(priority);
}

void ReplaceStoredCharacters(std::string& value) {
  for (char& c : value) {
    if (c == '<')
      c = '[';
    else if (c == '>')
      c = ']';
    else if (c == ';')
      c = ',';
  }
}

// The entries of a segment split at the separator, as they stand; without padding.
std::vector<std::string_view> SplitViews(std::string_view segment, char separator) {
  std::vector<std::string_view> fields;
  const std::size_t first = segment.find(separator);
  fields.push_back(first == std::string_view::npos ? std::string_view() : segment.substr(0, first));
  std::string_view rest = segment;
  if (first != std::string_view::npos) rest.remove_prefix(first + 1);
  while (!rest.empty()) {
    const std::size_t next = rest.find(separator);
    if (next == std::string_view::npos) {
      fields.push_back(rest);
      break;
    }
    fields.push_back(rest.substr(0, next));
    rest.remove_prefix(next + 1);
  }
  return fields;
}

void AppendEntries(const std::vector<std::string_view>& entries, HL7FieldList& fields, std::size_t minimum) {
  for (std::string_view entry : entries) {
    fields.emplace_back(entry);
    ReplaceStoredCharacters(fields.back());
  }
  if (fields.size() < minimum) fields.resize(minimum);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of a \Xhh..\ escape; false when its digits are not pairs of hexadecimal digits.
bool HexBytes(std::string_view digits, std::string& bytes) {
  if (digits.empty() || digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = HexDigit(digits[i]);
    const int low = HexDigit(digits[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

// What one escape sequence (the text between its two escape characters) stands for; false for one
// that is unknown, which then stays as it stands.
bool DecodeEscape(std::string_view sequence, const HL7Encoding& encoding, const HL7CharacterSet& charset,
                  std::string& out) {
  if (sequence.size() == 1) {
    switch (sequence[0]) {
      case 'F':
        out += encoding.field;
        return true;
      case 'S':
        out += encoding.component;
        return true;
      case 'T':
        out += encoding.subcomponent;
        return true;
      case 'R':
        out += encoding.repetition;
        return true;
      case 'E':
        out += encoding.escape;
        return true;
      case 'H':  // highlighting on and off
      case 'N':
        return true;
      default:
        return false;
    }
  }
  if (sequence.empty()) return false;
  switch (sequence[0]) {
    case 'X': {
      std::string bytes;
      if (!HexBytes(sequence.substr(1), bytes)) return false;
      out += charset.Decode(bytes);
      return true;
    }
    case '.': {
      // Formatting commands: those that break the line keep the words apart.
      const std::string_view command = sequence.substr(1, 2);
      if (command == "br" || command == "sp" || command == "ce" || command == "sk") out += ' ';
      return command == "br" || command == "sp" || command == "ce" || command == "sk" || command == "fi" ||
             command == "nf" || command == "in" || command == "ti";
    }
    case 'C':  // character-set switches, and locally defined escapes: nothing a stored value holds
    case 'M':
    case 'Z':
      return true;
    default:
      return false;
  }
}

}  // namespace

void SplitHL7Segments(const std::string& text, std::vector<std::string>& segments) {
  for (std::string_view segment : SegmentViews(text)) segments.emplace_back(segment);
}

void SplitHL7Fields(std::string_view segment, HL7FieldList& fields, std::size_t minimum, char separator) {
  AppendEntries(SplitViews(segment, separator), fields, minimum);
}

namespace {

std::string_view ComponentOf(std::string_view field, int component, char separator,
                             BeyondLastComponent beyond = BeyondLastComponent::Last) {
  if (component == 0) return field;
  if (field.find(separator) == std::string_view::npos)
    return component == 1 || beyond == BeyondLastComponent::Last ? field : std::string_view();
  std::size_t start = 0;
  for (int skipped = 1; skipped < component; ++skipped) {
    const std::size_t next = field.find(separator, start);
    if (next == std::string_view::npos) return beyond == BeyondLastComponent::Last ? field.substr(start) : "";
    start = next + 1;
  }
  const std::size_t end = field.find(separator, start);
  return field.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

void GetHL7Component(std::string& field, int component, char separator) {
  field = std::string(ComponentOf(field, component, separator));
}

std::string DecodeHL7Escapes(std::string_view value, const HL7Encoding& encoding,
                             const HL7CharacterSet& charset) {
  const char escape = encoding.escape;
  if (escape == 0 || value.find(escape) == std::string_view::npos) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (std::size_t at = 0; at < value.size();) {
    if (value[at] != escape) {
      out += value[at++];
      continue;
    }
    const std::size_t close = value.find(escape, at + 1);
    if (close == std::string_view::npos) {
      out.append(value.substr(at));
      break;
    }
    if (!DecodeEscape(value.substr(at + 1, close - at - 1), encoding, charset, out)) {
      // Not an escape: the escape character is a character of the value, and the next one may
      // begin one.
      out += escape;
      ++at;
      continue;
    }
    at = close + 1;
  }
  return out;
}

HL7Message::HL7Message(std::string text) : HL7Message(std::move(text), HL7CharacterSet(DefaultCharset())) {}

HL7Message::HL7Message(std::string text, const HL7CharacterSet& charset, Lists lists,
                       const HL7Refusal* refused)
    : segments{&msh, &pid, &pv1, &orc, &obr, &zds, &sch, &al1, &obx}, charset_(charset) {
  Parse(std::move(text), lists, refused);
}

std::string HL7Message::GetOrderControl() const {
  return orders.empty() ? std::string() : orders.front().orderControl;
}

std::string HL7Message::AcceptAcknowledgementType() const {
  return header_.size() > kAcceptAcknowledgement ? header_[kAcceptAcknowledgement] : std::string();
}

bool HL7Message::InOriginalAcknowledgementMode() const {
  for (const std::size_t field : {kAcceptAcknowledgement - 1, kAcceptAcknowledgement})
    if (header_.size() > field && !Trim(header_[field]).empty()) return false;
  return true;
}

bool HL7Message::ReadEncoding(std::string_view header) {
  // MSH, the field separator, then MSH-2 up to the next one.
  if (header.size() < 4) return false;
  const auto separator = static_cast<unsigned char>(header[3]);
  if (separator < 0x21 || separator > 0x7E || std::isalnum(separator)) return false;
  encoding_.field = header[3];
  std::string_view characters = header.substr(4);
  characters = characters.substr(0, characters.find(encoding_.field));
  // A header without MSH-2 is read with the usual ones.
  if (characters.empty()) return true;
  char* const roles[] = {&encoding_.component, &encoding_.repetition, &encoding_.escape,
                         &encoding_.subcomponent};
  for (std::size_t i = 0; i < std::size(roles); ++i) *roles[i] = i < characters.size() ? characters[i] : 0;
  return true;
}

void HL7Message::Parse(std::string text, Lists lists, const HL7Refusal* refused) {
  RemoveFramingBytes(text);
  for (HL7FieldList* list : segments) list->clear();

  const std::vector<std::string_view> segmentTexts = SegmentViews(text);
  bool readable = false;
  for (std::string_view line : segmentTexts) {
    const std::string_view segment = WithoutLeadingMarks(line);
    if (segment.substr(0, 3) == "MSH") {
      readable = ReadEncoding(segment);
      break;
    }
  }

  std::vector<Occurrence> occurrences;
  std::size_t headers = 0;
  for (std::string_view line : segmentTexts) {
    const std::string_view segment = WithoutLeadingMarks(line);
    const std::size_t end = segment.find(encoding_.field);
    const std::string_view name = end == std::string_view::npos ? std::string_view() : segment.substr(0, end);
    // Other segment kinds are not kept.
    const SegmentKind* kind = FindSegmentKind(name);
    if (kind == nullptr) continue;
    Occurrence occurrence{kind->index, SplitViews(segment, encoding_.field)};
    if (kind->index == HL7_MSH && headers++ == 0)
      header_.assign(occurrence.entries.begin(), occurrence.entries.end());
    if (lists == Lists::Kept && kind->index < HL7_SEGMENT_KIND_COUNT) {
      HL7FieldList& list = *segments[kind->index];
      AppendEntries(occurrence.entries, list, list.empty() ? kind->minimumEntries : 0);
    }
    occurrences.push_back(std::move(occurrence));
  }

  if (!readable || header_.empty()) {
    refusal_ = &kNoHeader;
  } else if (headers > 1) {
    refusal_ = &kTwoHeaders;
  } else {
    std::string type = header_.size() > kMessageType ? header_[kMessageType] : std::string();
    GetHL7Component(type, 1, encoding_.component);
    if (AsciiUpper(Trim(type)) != "ORM") refusal_ = &kNotAnOrder;
  }
  if (refusal_ == nullptr) refusal_ = refused;
  if (refusal_ == nullptr) MapOrders(text, occurrences);
  if (lists == Lists::Kept && !orders.empty()) item = orders.front().item;
}

void HL7Message::MapOrders(std::string& text, const std::vector<Occurrence>& occurrences) {
  // The segments before the first ORC belong to every order; each ORC begins an order group, and
  // each OBR in it an order: the group's segments before its first OBR belong to each of them, and
  // the segments behind an OBR to its own order. Without an ORC the message is one group.
  struct Group {
    const Occurrence* orc = nullptr;
    std::vector<const Occurrence*> shared;
    std::vector<std::vector<const Occurrence*>> requests;
  };
  const bool hasOrc = std::any_of(occurrences.begin(), occurrences.end(),
                                  [](const Occurrence& occurrence) { return occurrence.kind == HL7_ORC; });
  std::vector<const Occurrence*> common;
  std::vector<Group> groups;
  if (!hasOrc) groups.emplace_back();
  for (const Occurrence& occurrence : occurrences) {
    if (occurrence.kind == HL7_ORC) {
      groups.push_back({&occurrence, {&occurrence}, {}});
      continue;
    }
    if (groups.empty()) {
      common.push_back(&occurrence);
      continue;
    }
    Group& group = groups.back();
    if (occurrence.kind == HL7_OBR) group.requests.emplace_back();
    (group.requests.empty() ? group.shared : group.requests.back()).push_back(&occurrence);
  }
  for (Group& group : groups) {
    std::string orderControl;
    if (group.orc != nullptr && group.orc->entries.size() > 1) {
      orderControl = std::string(group.orc->entries[1]);
      ReplaceStoredCharacters(orderControl);
      orderControl = AsciiUpper(Trim(orderControl));
    }
    if (group.requests.empty()) group.requests.emplace_back();
    for (std::vector<const Occurrence*>& order : group.requests) {
      // The order's own segments first, then its group's: a kind it lacks comes from those before the
      // first ORC.
      order.insert(order.end(), group.shared.begin(), group.shared.end());
      order.insert(order.end(), common.begin(), common.end());
      WorklistItem mapped = MapItem(order);
      if (mapped.IsEmpty()) {
        refusal_ = &kNoOrder;
        orders.clear();
        return;
      }
      orders.push_back({orderControl, std::move(mapped)});
    }
  }
  // Every order holds the message text; the last takes it, the views into it being done with.
  for (std::size_t i = 0; i + 1 < orders.size(); ++i) orders[i].item.MESSAGE = text;
  orders.back().item.MESSAGE = std::move(text);
}

WorklistItem HL7Message::MapItem(const std::vector<const Occurrence*>& group) const {
  WorklistItem mapped;
  // One snapshot for the whole record, so a table replaced meanwhile cannot mix into it.
  const std::shared_ptr<const HL7FieldMapping> mapping = g_HL7FieldMapping.Snapshot();
  for (int position = 0; position < HL7_MAPPED_COLUMN_COUNT; ++position) {
    const auto column = static_cast<HL7MappedColumn>(position);
    const HL7FieldMappingEntry& entry = (*mapping)[column];
    std::string value = TakesEveryAL1(column, entry) ? MappedValues(entry, group) : MappedValue(entry, group);
    // HL7's null: the value is to be deleted, where an empty field changes nothing.
    if (Trim(value) == kHL7Null) {
      mapped.Empty(HL7MappedColumnMember(column));
      if (column == HL7MappedColumn::START_DATE) mapped.Empty(&WorklistItem::START_TIME);
      continue;
    }
    switch (column) {
      case HL7MappedColumn::START_DATE:
        // The date and time travel together: a start of a day alone has no time.
        MapTimeStamp(std::move(value), mapped.START_DATE, &mapped.START_TIME);
        if (!mapped.START_DATE.empty() && Trim(mapped.START_TIME).empty())
          mapped.Empty(&WorklistItem::START_TIME);
        break;
      case HL7MappedColumn::PATIENT_BIRTHDATE:
        // Often a whole time stamp: the date is its part.
        MapTimeStamp(std::move(value), mapped.PATIENT_BIRTHDATE, nullptr);
        break;
      case HL7MappedColumn::STUDY_INSTANCE_UID:
        // A UID is the first component of a field that has them: ZDS-1 is a reference pointer,
        // UID^application^type^subtype.
        value.resize(std::min(value.size(), value.find('^')));
        mapped.STUDY_INSTANCE_UID = std::move(value);
        break;
      case HL7MappedColumn::REQUESTED_PROCEDURE_PRIORITY:
        mapped.REQUESTED_PROCEDURE_PRIORITY = DicomPriorityOf(AsciiUpper(Trim(value)));
        // HL7 puts the priority in the quantity/timing's sixth component, where the start-up mapping
        // reads the first (the quantity): a STAT order would otherwise arrive without its priority.
        // A mapping that names no place takes nothing from the message.
        if (mapped.REQUESTED_PROCEDURE_PRIORITY.empty() && entry.NamesPlace())
          mapped.REQUESTED_PROCEDURE_PRIORITY = PriorityWhereHL7PutsIt(group);
        break;
      default:
        mapped.*HL7MappedColumnMember(column) = std::move(value);
        break;
    }
  }
  return mapped;
}

std::string HL7Message::MappedValue(const HL7FieldMappingEntry& entry,
                                    const std::vector<const Occurrence*>& group) const {
  if (!entry.NamesPlace()) return {};
  for (const Occurrence* occurrence : group)
    if (occurrence->kind == entry.segment) return ValueAt(entry, *occurrence);
  return {};
}

std::string HL7Message::MappedValues(const HL7FieldMappingEntry& entry,
                                     const std::vector<const Occurrence*>& group) const {
  if (!entry.NamesPlace()) return {};
  std::string values;
  bool nulled = false;
  for (const Occurrence* occurrence : group) {
    if (occurrence->kind != entry.segment) continue;
    std::string value = Trim(ValueAt(entry, *occurrence));
    if (value == kHL7Null) {
      nulled = true;
      continue;
    }
    if (value.empty()) continue;
    // DICOM's delimiter between values: one the sender's text holds is a character of its value.
    std::replace(value.begin(), value.end(), '\\', '/');
    if (!values.empty()) values += '\\';
    values += value;
  }
  // Only segments that all say "" empty the column; one value among them replaces it.
  return values.empty() && nulled ? std::string(kHL7Null) : values;
}

std::string HL7Message::PriorityWhereHL7PutsIt(const std::vector<const Occurrence*>& group) const {
  for (const HL7FieldMappingEntry& place : kPriorityPlaces) {
    for (const Occurrence* occurrence : group) {
      if (occurrence->kind != place.segment) continue;
      std::string priority =
          DicomPriorityOf(AsciiUpper(Trim(ValueAt(place, *occurrence, BeyondLastComponent::Empty))));
      if (!priority.empty()) return priority;
      break;  // the first segment of its kind, as a mapped value is read
    }
  }
  return {};
}

std::string HL7Message::ValueAt(const HL7FieldMappingEntry& entry, const Occurrence& occurrence,
                                BeyondLastComponent beyond) const {
  const auto field = static_cast<std::size_t>(entry.field);
  if (field >= occurrence.entries.size()) return {};
  std::string_view value = occurrence.entries[field];
  // The encoding characters are no value to decode.
  if (entry.segment == HL7_MSH && field == kEncodingCharacters) {
    std::string characters(value);
    ReplaceStoredCharacters(characters);
    return characters;
  }

  // A repeated field gives its first repetition.
  if (encoding_.repetition != 0) value = value.substr(0, value.find(encoding_.repetition));
  std::string decoded;
  if (entry.component != 0) {
    decoded = DecodeHL7Escapes(ComponentOf(value, entry.component, encoding_.component, beyond), encoding_,
                               charset_);
  } else {
    // The whole field: its components joined with "^", as stored names and codes have them.
    std::size_t start = 0;
    for (;;) {
      const std::size_t end =
          encoding_.component == 0 ? std::string_view::npos : value.find(encoding_.component, start);
      decoded += DecodeHL7Escapes(value.substr(start, end == std::string_view::npos ? end : end - start),
                                  encoding_, charset_);
      if (end == std::string_view::npos) break;
      decoded += '^';
      start = end + 1;
    }
  }
  ReplaceStoredCharacters(decoded);
  return decoded;
}

std::string HL7Message::Acknowledgement(HL7AcknowledgementCode code, const HL7Refusal* why) const {
  // A message without a readable header is answered with the usual separators, as our own
  // messages are written.
  HL7FieldList header = header_;
  const bool own = header.empty();
  const char field = own ? '|' : encoding_.field;
  const char component = own || encoding_.component == 0 ? '^' : encoding_.component;
  if (own) header = {"MSH", "^~\\&", "", "", "", "", "", "", "", "", "P", "2.3.1"};
  if (header.size() <= kControlId) header.resize(kControlId + 1);
  std::swap(header[2], header[4]);  // MSH-3 and MSH-5: the applications
  std::swap(header[3], header[5]);  // MSH-4 and MSH-6: the facilities
  std::string trigger = header[kMessageType];
  GetHL7Component(trigger, 2, component);
  if (trigger == header[kMessageType]) trigger.clear();  // no second component
  header[kMessageType] = trigger.empty() ? "ACK" : "ACK" + std::string(1, component) + trigger;

  std::string text;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (i > 0) text += field;
    text += header[i];
  }
  // Each segment ends with CR alone, as HL7 ends segments.
  static constexpr std::string_view kCodes[] = {"AA", "AE", "AR"};
  text += "\rMSA";
  text += field;
  text += kCodes[static_cast<int>(code)];
  text += field;
  text += own ? std::string() : header[kControlId];
  if (why != nullptr) {
    // MSA-3, the text, and MSA-6, the error condition (code and text).
    text += field;
    text += why->text;
    text += std::string(3, field);
    text += std::to_string(why->code);
    text += component;
    text += why->text;
  }
  text += '\r';
  return text;
}
