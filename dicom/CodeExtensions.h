// Text under a multi-valued Specific Character Set, which DICOM writes with ISO 2022 code
// extensions: the first value is in force at the start (an empty one is ASCII in G0 and nothing in
// G1), every other set is reached through its escape sequence, and the first value's sets are in
// force again at every control character and, in a person name, at every "^", "=" and "\".
//
// Only the cutting at escape sequences is done here; each set's own bytes go through the C
// library's converters (JIS X 0208 and 0212 through the ISO-2022-JP codec, which uses them).
#pragma once

#include <string>
#include <string_view>

// What a value is: a person name ("PN") is made of components and groups, every other text is whole.
enum class ValueKind { Text, PersonName };
inline ValueKind KindOfVR(std::string_view vr) {
  return vr == "PN" ? ValueKind::PersonName : ValueKind::Text;
}

// Whether a value of a multi-valued (0008,0005) names a set that code extensions here write
// ("ISO 2022 IR 87", or the single-set form "ISO_IR 87"); an empty one stands for ASCII and is one.
bool IsCodeExtensionTerm(std::string_view term);

// Each character in the first set of (0008,0005) that holds it, the sets in force tried first; the
// escape sequences are written as the standard's examples show them (ESC $ B and ESC ( B around
// JIS X 0208, ESC ( J back to the Roman half of JIS X 0201 that ISO 2022 IR 13 puts in G0, ESC $ ) C
// for Korean in G1, ESC - A for Latin-1 in G1): a value switches only to sets its (0008,0005) names.
// A character no set holds becomes "?".
std::string EncodeWithCodeExtensions(std::string_view text, std::string_view charset, ValueKind kind);
// Bytes read run by run, each in the set its escape sequence designated; a byte of no set in force,
// an unknown escape sequence and an invalid sequence become U+FFFD.
std::string DecodeWithCodeExtensions(std::string_view bytes, std::string_view charset, ValueKind kind);
// Whether the bytes, read so, hold a byte past 0x7F where no set is in G1: one that no escape
// sequence announced, nor the first value of the set.
bool HoldsUnannouncedBytes(std::string_view bytes, std::string_view charset, ValueKind kind);
