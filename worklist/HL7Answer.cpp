/*
 * Splits an acknowledgement's text into segments, takes the separators from its MSH segment, and
 * cuts its MSA segment into fields with them, so the header has to be read first. Without a usable
 * MSA segment the result keeps `found` false, and Accepted() is then false too.
 */
#include "worklist/HL7Answer.h"

#include <algorithm>
#include <vector>

#include "platform/Text.h"
#include "worklist/HL7Message.h"

namespace {

// The separators of the answer's header; the usual ones without a readable header.
HL7Encoding EncodingOf(std::string_view header) {
  HL7Encoding encoding;
  if (header.size() < 4) return encoding;
  const auto separator = static_cast<unsigned char>(header[3]);
  // A blank, control or non-ASCII byte cannot be the separator; the usual set then stands whole.
  if (separator < 0x21 || separator > 0x7E) return encoding;
  encoding.field = header[3];
  std::string_view characters = header.substr(4);
  characters = characters.substr(0, characters.find(encoding.field));
  if (characters.empty()) return encoding;
  char* const roles[] = {&encoding.component, &encoding.repetition, &encoding.escape, &encoding.subcomponent};
  // Roles that a short MSH-2 does not reach become 0, not the usual characters: "^~" sets
  // component and repetition and clears escape and subcomponent.
  for (std::size_t i = 0; i < std::size(roles); ++i) *roles[i] = i < characters.size() ? characters[i] : 0;
  return encoding;
}

// The segment that begins with `name` (after any blanks or framing bytes before it).
std::string_view FindSegment(const std::vector<std::string>& segments, std::string_view name,
                             std::string& kept) {
  for (const std::string& segment : segments) {
    const std::size_t start = segment.find_first_not_of(" \t\x0b\x1c");
    if (start != std::string::npos && segment.compare(start, name.size(), name) == 0) {
      // The returned view points into `kept`, which must outlive it.
      kept = segment.substr(start);
      return kept;
    }
  }
  return {};
}

}  // namespace

HL7Answer ReadHL7Answer(std::string_view text, const HL7CharacterSet& charset) {
  HL7Answer answer;
  std::vector<std::string> segments;
  SplitHL7Segments(std::string(text), segments);
  std::string headerText, msaText;
  const HL7Encoding encoding = EncodingOf(FindSegment(segments, "MSH", headerText));
  const std::string_view msa = FindSegment(segments, "MSA", msaText);
  // A bare "MSA" passes, with an empty code; a longer name such as "MSAX" does not.
  if (msa.size() < 3 || (msa.size() > 3 && msa[3] != encoding.field)) return answer;
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t end = msa.find(encoding.field, start);
    fields.push_back(msa.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // fields[n] is MSA-n, the name being fields[0]. "MSA|AA|42" gives three, and the padding makes
  // fields[3] an empty text.
  fields.resize(std::max<std::size_t>(fields.size(), 4));
  answer.found = true;
  answer.code = AsciiUpper(Trim(fields[1]));
  answer.controlId = std::string(fields[2]);
  answer.text = Trim(DecodeHL7Escapes(fields[3], encoding, charset));
  return answer;
}
