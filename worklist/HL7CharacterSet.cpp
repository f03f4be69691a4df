#include "worklist/HL7CharacterSet.h"

#include <array>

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
// defined terms are.
constexpr std::array<Table0211Entry, 19> kTable0211 = {{
    {"ASCII", kCodePageUsAscii, nullptr},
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
}};

}  // namespace

HL7CharacterSet::HL7CharacterSet(std::string definedTerm) : definedTerm_(std::move(definedTerm)) {}

HL7CharacterSet HL7CharacterSet::Of(std::string_view bytes, const std::string& fallback,
                                    std::string& unknownName) {
  unknownName = Trim(HL7CharacterSetField(bytes));
  if (unknownName.empty()) return HL7CharacterSet(fallback);
  const std::string name = AsciiUpper(unknownName);
  for (const Table0211Entry& entry : kTable0211) {
    if (entry.name == name) {
      unknownName.clear();
      return HL7CharacterSet(entry.codePage, entry.iconvName);
    }
  }
  return HL7CharacterSet(fallback);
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

std::string HL7CharacterSetField(std::string_view bytes) {
  const std::size_t header = bytes.find("MSH");
  if (header == std::string_view::npos || header + 3 >= bytes.size()) return {};
  std::string_view segment = bytes.substr(header);
  segment = segment.substr(0, segment.find_first_of("\r\n"));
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
  // The first repetition names the set of the message; MSH-2's second character separates them.
  const std::size_t encodingEnd = segment.find(separator, 4);
  const std::string_view encoding =
      segment.substr(4, encodingEnd == std::string_view::npos ? 0 : encodingEnd - 4);
  if (encoding.size() >= 2) value = value.substr(0, value.find(encoding[1]));
  return std::string(value);
}
