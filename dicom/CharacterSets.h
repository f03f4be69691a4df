// DICOM Specific Character Set conversion. Texts in memory are UTF-8; bytes in other character sets
// exist only at the edges (DICOM element values, HL7 messages) and pass through these functions.
//
// A single-valued set is one code page for the whole value (the Korean one with its ISO 2022
// designation after each name delimiter); a multi-valued one is written and read with ISO 2022 code
// extensions (dicom/CodeExtensions.h), where a person name's delimiters put the first value's sets
// back in force. HL7 messages are not DICOM values: they go through ConvertMessageToCharset and
// ConvertMessageFromCharset, which use the single code page of the set for the whole text.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "dicom/CodeExtensions.h"
#include "dicom/CodePages.h"

// One choice of default Specific Character Set: its display name and its DICOM defined term.
struct CharacterSet {
  std::string displayName;
  std::string definedTerm;
};

inline constexpr std::size_t kCharacterSetCount = 17;

// The character sets a user can choose as the default; a row's index is the "Default Charset" value.
extern const std::array<CharacterSet, kCharacterSetCount> g_CharacterSets;

// Index into g_CharacterSets of the default Specific Character Set; writers store only 0 to 16.
extern std::atomic<std::int32_t> g_DefaultCharsetIndex;

// The defined term of the default character set (row 0 when the index is somehow out of range).
std::string DefaultCharset();

// The code page for a Specific Character Set value; 0 for an empty or unrecognised value.
unsigned CharsetToCodePage(std::string_view charset);

// Whether a value of (0008,0005) names character sets that DICOM values are written in here: one
// defined term of the lookup (ASCII's excepted, which holds less than any default), or several
// that code extensions know. Terms are compared as they stand: a misspelt or lower-case term names
// nothing.
bool NamesWritableCharset(std::string_view charset);

// Whether ConvertFromCharset reads bytes under a value of (0008,0005) as the sets it names: a term
// of the lookup, or terms that code extensions read, among them ISO 2022 IR 58 (GB 2312) and ISO
// 2022 IR 6, to which the lookup gives no code page. An empty, unknown or misspelt value names
// nothing read here.
bool NamesReadableCharset(std::string_view charset);

// The Defined Terms of (0008,0005) for a set named in the single-set form that DICOM does not define
// for it: the sets of ISO 2022 reached through code extensions ("ISO_IR 149" is "\ISO 2022 IR 149",
// "ISO_IR 87" "\ISO 2022 IR 87", "ISO_IR 159" "\ISO 2022 IR 87\ISO 2022 IR 159", since text in
// it holds the kanji of JIS X 0208 too), and the JIS X 0201 Roman of "ISO_IR 14", which is half of
// "ISO 2022 IR 13". Any other value as it stands.
std::string DefinedTermsFor(std::string_view charset);

// The set that writes more of `text` than `charset` can: for "ISO_IR 13" or "ISO 2022 IR 13" (JIS
// X 0201 alone), a text with kanji takes code extensions, ISO 2022 IR 13 with ISO 2022 IR 87.
// Otherwise `charset`.
std::string CharsetHolding(std::string_view text, std::string_view charset);

// Text to bytes under a Specific Character Set value. Unrepresentable characters become "?" (or the
// code page's best fit); under "ISO_IR 13" every character beyond JIS X 0201 becomes "?", since
// that set holds no other (its code page's two-byte kanji would be read as other characters).
std::string ConvertToCharset(std::string_view text, std::string_view charset, ValueKind kind);
// ConvertToCharset, losing characters from the end until the bytes fit `maxBytes`, so a value is
// never cut inside a character or an escape sequence.
std::string ConvertToCharsetWithin(std::string_view text, std::string_view charset, ValueKind kind,
                                   std::size_t maxBytes);
// Bytes to text under a Specific Character Set value. The bytes end at the first NUL, as a
// NUL-terminated value does; invalid byte sequences become U+FFFD.
std::string ConvertFromCharset(std::string_view bytes, std::string_view charset, ValueKind kind);

// Text to bytes in the single code page of the whole value, with the Korean designations after
// "^" and "=" when that code page is 949.
std::string WideToCodePage(std::string_view text, std::string_view charset);
// Bytes to text in the single code page of the whole value, after removing Korean escape sequences
// when that code page is 949. The bytes end at the first NUL.
std::string CodePageToWide(std::string_view bytes, std::string_view charset);

// A whole HL7 message (or any text that is not a DICOM value) in the single code page of the set:
// no group split, no designations, no escape removal.
std::string ConvertMessageToCharset(std::string_view text, std::string_view charset);
std::string ConvertMessageFromCharset(std::string_view bytes, std::string_view charset);
