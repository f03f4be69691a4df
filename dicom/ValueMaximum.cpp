/*
 * Looks the VR up in a table of character limits and cuts the text to fit. The text is decoded to
 * UTF-32 first, so a cut falls between code points and never inside a UTF-8 sequence.
 */
#include "dicom/ValueMaximum.h"

#include <limits>

#include "platform/Text.h"

namespace {

constexpr std::size_t kNoMaximum = std::numeric_limits<std::size_t>::max();

struct VRMaximum {
  std::string_view vr;
  std::size_t characters;
};

// TM allowed 16 before it allowed 14; the larger never cuts a value a peer may send.
constexpr VRMaximum kMaxima[] = {
    {"AE", 16}, {"AS", 4},  {"CS", 16},         {"DA", 8},          {"DS", 16},         {"DT", 26},
    {"IS", 12}, {"LO", 64}, {"LT", 10240},      {"PN", 64},         {"SH", 16},         {"ST", 1024},
    {"TM", 16}, {"UI", 64}, {"UC", kNoMaximum}, {"UR", kNoMaximum}, {"UT", kNoMaximum},
};

// An '=' restarts the count and is itself kept, so with perGroup 2 the text "abc=de" becomes
// "ab=de".
std::u32string CutGroups(std::u32string text, std::size_t perGroup) {
  std::u32string out;
  std::size_t inGroup = 0;
  for (const char32_t c : text) {
    if (c == U'=') {
      inGroup = 0;
    } else if (inGroup++ >= perGroup) {
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::optional<std::string> CutToVRMaximum(std::string_view text, std::string_view vr) {
  for (const VRMaximum& maximum : kMaxima) {
    if (maximum.vr != vr) continue;
    // Returned before any decoding, so these values keep their bytes exactly.
    if (maximum.characters == kNoMaximum) return std::string(text);
    std::u32string characters = DecodeUtf8(text);
    if (vr == "PN") return EncodeUtf8(CutGroups(std::move(characters), maximum.characters));
    if (characters.size() > maximum.characters) characters.resize(maximum.characters);
    return EncodeUtf8(characters);
  }
  return std::nullopt;
}
