// What an HL7 receiver answered: the acknowledgement code (MSA-1), the control id it answers
// (MSA-2) and its text (MSA-3), read with the answer's own separators and escapes.
#pragma once

#include <string>
#include <string_view>

#include "worklist/HL7CharacterSet.h"

struct HL7Answer {
  bool found = false;     // the text holds an MSA segment
  std::string code;       // MSA-1, trimmed and upper-cased: AA, AE, AR (CA, CE, CR in enhanced mode)
  std::string controlId;  // MSA-2, as received
  std::string text;       // MSA-3, its escape sequences decoded

  // AA, or the commit accept CA: the receiver took the message.
  bool Accepted() const { return found && (code == "AA" || code == "CA"); }
};

// The answer in `text` (UTF-8, decoded from the answer's bytes in `charset`, which \X..\ escapes are
// read in). The separators come from the answer's MSH-1 and MSH-2, else the usual ones.
HL7Answer ReadHL7Answer(std::string_view text, const HL7CharacterSet& charset);
