// One presentation context: an id, the abstract syntax and the transfer syntaxes proposed for it
// (after the accept, the one accepted).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PresentationContext {
  std::uint8_t id = 0;
  std::string abstractSyntax;  // empty in contexts read from an A-ASSOCIATE-AC
  std::vector<std::string> transferSyntaxes;
  // In a context read from an A-ASSOCIATE-AC: 0 acceptance; 1 user-rejection, 2 no-reason, 3
  // abstract-syntax-not-supported, 4 transfer-syntaxes-not-supported.
  std::uint8_t result = 0;
};
