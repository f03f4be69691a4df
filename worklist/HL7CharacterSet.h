// The character set of an HL7 message's bytes: the one its MSH-18 names (HL7 table 0211), else the
// default Specific Character Set. Every set of the table that can be read here keeps the header's
// ASCII as ASCII, so MSH-18 is found in the bytes before they are decoded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class HL7CharacterSet {
 public:
  // The Specific Character Set defined term, for a message whose MSH-18 names no set.
  explicit HL7CharacterSet(std::string definedTerm);

  // The set of the message in `bytes`: its MSH-18 when that names a set of table 0211 that can be
  // decoded, else `fallback`. The first repetition names it, unless it is empty or ASCII and a later
  // one names a set reached by ISO 2022 escapes. A first repetition that names none of them is left
  // in `unknownName` (else it is emptied).
  static HL7CharacterSet Of(std::string_view bytes, const std::string& fallback, std::string& unknownName);

  std::string Decode(std::string_view bytes) const;
  std::string Encode(std::string_view text) const;

 private:
  HL7CharacterSet(unsigned codePage, const char* iconvName) : codePage_(codePage), iconvName_(iconvName) {}

  // Exactly one of the three names the set: a DICOM defined term, a code page of dicom/CodePages.h,
  // or a name only the C library's iconv knows.
  std::string definedTerm_;
  unsigned codePage_ = 0;
  const char* iconvName_ = nullptr;
};

// MSH-18 of the message in `bytes`, its repetitions as received; none without the field.
std::vector<std::string> HL7CharacterSetField(std::string_view bytes);

// What MSH-18 says of bytes in the default set of that DICOM defined term: its name in HL7 table
// 0211 ("8859/1", "UNICODE UTF-8"...); for the ISO 2022 Japanese sets an ASCII first repetition and
// the set the escapes switch to ("~ISO IR87"). Empty for a set the table has no name for (Thai).
std::string HL7CharacterSetName(std::string_view definedTerm);
