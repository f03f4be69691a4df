/*
 * Trims an application entity title, finds the first fault in it and puts that fault into words.
 * The check works on the trimmed copy, so padding blanks never count toward the length.
 */
#include "dicom/AETitle.h"

std::string TrimAETitle(std::string_view title) {
  // Only the space is trimmed: a leading tab stays, and CheckAETitle reports it as
  // ControlCharacter.
  const std::size_t first = title.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(title.substr(first, title.find_last_not_of(' ') - first + 1));
}

AETitleFault CheckAETitle(std::string_view title) {
  const std::string trimmed = TrimAETitle(title);
  if (trimmed.empty()) return AETitleFault::Empty;
  // Control characters and the repertoire come first: a byte count says nothing about a title
  // that holds UTF-8.
  for (const char c : trimmed) {
    // Where plain char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a
    // control character.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return AETitleFault::ControlCharacter;
    if (byte > 0x7F) return AETitleFault::OutsideRepertoire;
  }
  for (const char c : trimmed)
    if (c == '\\') return AETitleFault::Backslash;
  // Only printable ASCII gets this far, so bytes equal characters: 16 pass, 17 do not.
  if (trimmed.size() > kAETitleMaxLength) return AETitleFault::TooLong;
  return AETitleFault::None;
}

const char* DescribeAETitleFault(AETitleFault fault) {
  switch (fault) {
    case AETitleFault::None:
      return "it is an AE title";
    case AETitleFault::Empty:
      return "it is empty";
    case AETitleFault::TooLong:
      return "it has more than 16 characters";
    case AETitleFault::Backslash:
      return "it holds a backslash";
    case AETitleFault::ControlCharacter:
      return "it holds a control character";
    case AETitleFault::OutsideRepertoire:
      return "it holds a character outside printable ASCII";
  }
  return "";
}
