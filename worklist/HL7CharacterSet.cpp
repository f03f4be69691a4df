#include "worklist/HL7CharacterSet.h"

#include <array>
#include <vector>

#include "dicom/CharacterSets.h"
#include "dicom/CodePages.h"
#include "dicom/IconvCodec.h"
#include "platform/Text.h"

namespace {

struct Table0211Entry {
  std::string_view name;
  unsigned codePage;
  const char* iconvName;
};

// The sets of HL7 table 0211 whose bytes keep ASCII as ASCII (the 16- and 32-bit Unicode forms do
// not, and are read under the default set). The Japanese and Korean ones are read as their DICOM
// defined terms are. The plain "UNICODE" of v2.3 and v2.4 can only be UTF-8 in a header found as
// ASCII.
constexpr std::array<Table0211Entry, 21> kTable0211 = {{
    {"ASCII", kCodePageUsAscii, nullptr},
    {"ISO IR6", kCodePageUsAscii, nullptr},
    {"8859/1", 28591, nullptr},
    {"8859/2", 28592, nullptr},
    {"8859/3", 28593, nullptr},
    {"8859/4", 28594, nullptr},
    {"8859/5", 28595, nullptr},
    {"8859/6", 28596, nullptr},
    {"8859/7", 28597, nullptr},
    {"8859/8", 28598, nullptr},
    {"8859/9", 28599, nullptr},
    {"8859/15", 0, "ISO-8859-15"},
    {"ISO IR14", kCodePageShiftJis, nullptr},
    {"ISO IR87", kCodePageIso2022Jp, nullptr},
    {"ISO IR159", kCodePageIso2022Jp, nullptr},
    {"GB 18030-2000", kCodePageGb18030, nullptr},
    {"KS X 1001", kCodePageKorean, nullptr},
    {"CNS 11643-1992", 0, "EUC-TW"},
    {"BIG-5", 0, "BIG5"},
    {"UNICODE UTF-8", kCodePageUtf8, nullptr},
    {"UNICODE", kCodePageUtf8, nullptr},
}};

const Table0211Entry* Table0211Set(std::string_view name) {
  const std::string upper = AsciiUpper(Trim(name));
  for (const Table0211Entry& entry : kTable0211)
    if (entry.name == upper) return &entry;
  return nullptr;
}

}  // namespace

HL7CharacterSet::HL7CharacterSet(std::string definedTerm) : definedTerm_(std::move(definedTerm)) {}

HL7CharacterSet HL7CharacterSet::Of(std::string_view bytes, const std::string& fallback,
                                    std::string& unknownName) {
  const std::vector<std::string> repetitions = HL7CharacterSetField(bytes);
  const std::string firstName = repetitions.empty() ? std::string() : Trim(repetitions.front());
  const Table0211Entry* first = Table0211Set(firstName);
  unknownName = first == nullptr ? firstName : std::string();
  // An empty or ASCII first repetition is the default ASCII of a text that switches, by ISO 2022
  // escapes, to a set a later repetition names: "~ISO IR87" is read as "ISO IR87" is.
  const bool firstIsAscii = firstName.empty() || (first != nullptr && first->codePage == kCodePageUsAscii);
  if (firstIsAscii) {
    for (std::size_t i = 1; i < repetitions.size(); ++i) {
      const Table0211Entry* later = Table0211Set(repetitions[i]);
      if (later != nullptr && later->codePage == kCodePageIso2022Jp)
        return HL7CharacterSet(later->codePage, later->iconvName);
    }
  }
  if (first == nullptr) return HL7CharacterSet(fallback);
  return HL7CharacterSet(first->codePage, first->iconvName);
}

std::string HL7CharacterSet::Decode(std::string_view bytes) const {
  // The text ends at the first NUL, as it always did.
  bytes = bytes.substr(0, bytes.find('\0'));
  if (iconvName_ != nullptr) return DecodeWithIconv(bytes, iconvName_);
  if (definedTerm_.empty()) return DecodeFromCodePage(bytes, codePage_);
  return ConvertMessageFromCharset(bytes, definedTerm_);
}

std::string HL7CharacterSet::Encode(std::string_view text) const {
  if (iconvName_ != nullptr) return EncodeWithIconv(text, iconvName_);
  if (definedTerm_.empty()) return EncodeInCodePage(text, codePage_);
  return ConvertMessageToCharset(text, definedTerm_);
}

std::vector<std::string> HL7CharacterSetField(std::string_view bytes) {
  const std::size_t header = bytes.find("MSH");
  if (header == std::string_view::npos) return {};
  std::string_view segment = bytes.substr(header);
  segment = segment.substr(0, segment.find_first_of("\r\n"));
  // What is read is the segment, cut at its end: "MSH" and a CR has no separator.
  if (segment.size() < 4) return {};
  const char separator = segment[3];
  // MSH-1 is the separator itself, the first one, and MSH-n begins behind the (n-1)-th.
  constexpr int kCharacterSetField = 18;
  std::size_t start = 3;
  for (int field = 2; field < kCharacterSetField; ++field) {
    start = segment.find(separator, start + 1);
    if (start == std::string_view::npos) return {};
  }
  std::string_view value = segment.substr(start + 1);
  value = value.substr(0, value.find(separator));
  // MSH-2's second character separates the repetitions.
  const std::size_t encodingEnd = segment.find(separator, 4);
  const std::string_view encoding =
      segment.substr(4, encodingEnd == std::string_view::npos ? 0 : encodingEnd - 4);
  if (encoding.size() < 2) return {std::string(value)};
  const char repetitionSeparator = encoding[1];
  std::vector<std::string> repetitions;
  std::size_t end;
  while ((end = value.find(repetitionSeparator)) != std::string_view::npos) {
    repetitions.emplace_back(value.substr(0, end));
    value.remove_prefix(end + 1);
  }
  repetitions.emplace_back(value);
  return repetitions;
}

std::string HL7CharacterSetName(std::string_view definedTerm) {
  // The single code page each default set's bytes are written in (ConvertMessageToCharset), by the
  // table's name for it. Both Japanese one-byte sets write Shift-JIS, which our reader takes
  // "ISO IR14" as; both kanji sets write ISO-2022-JP with JIS X 0208.
  struct Named {
    std::string_view term;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {"ISO_IR 6", "ASCII"},        {"ISO_IR 100", "8859/1"},    {"ISO_IR 101", "8859/2"},
      {"ISO_IR 109", "8859/3"},     {"ISO_IR 110", "8859/4"},    {"ISO_IR 144", "8859/5"},
      {"ISO_IR 127", "8859/6"},     {"ISO_IR 126", "8859/7"},    {"ISO_IR 138", "8859/8"},
      {"ISO_IR 148", "8859/9"},     {"ISO_IR 149", "KS X 1001"}, {"ISO_IR 192", "UNICODE UTF-8"},
      {"GB18030", "GB 18030-2000"}, {"ISO_IR 13", "ISO IR14"},   {"ISO_IR 14", "ISO IR14"},
      {"ISO_IR 87", "~ISO IR87"},   {"ISO_IR 159", "~ISO IR87"},
  };
  for (const Named& named : kNames)
    if (named.term == definedTerm) return named.name;
  return std::string();
}
