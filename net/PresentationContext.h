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
};
