#include "worklist/AnsweredPersonName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Names of one to seven components, each empty, plain, padded with white space of one byte or of
// several, or with a blank inside; some in groups.
std::vector<std::string> NamesOfEveryShape() {
  const std::vector<std::string> parts = {"", "KIM", " KIM", "KIM\t", "\u3000MIN", "VAN DER", "=J"};
  std::vector<std::string> names;
  std::vector<std::string> shorter = {""};
  for (int count = 1; count <= 7; ++count) {
    std::vector<std::string> longer;
    for (const std::string& name : shorter) {
      // Past three components the parts are fewer, or the shapes would run into the millions.
      const std::size_t kinds = count <= 3 ? parts.size() : 3;
      for (std::size_t i = 0; i < kinds; ++i) longer.push_back(count == 1 ? parts[i] : name + "^" + parts[i]);
    }
    names.insert(names.end(), longer.begin(), longer.end());
    shorter = std::move(longer);
  }
  for (std::size_t i = 0, size = names.size(); i < size; i += 7) names.push_back(" " + names[i] + " ");
  return names;
}

}  // namespace

// A search skips making the answered form where AnswerMayDiffer says it cannot differ: it never
// says so of a name answered in another form.
TEST(AnswerMayDiffer, IsTrueOfEveryNameAnsweredInAnotherForm) {
  for (const std::string& name : NamesOfEveryShape()) {
    for (const bool fromHL7 : {true, false}) {
      if (AnsweredPersonName(name, fromHL7) != name) {
        EXPECT_TRUE(AnswerMayDiffer(name, fromHL7)) << "[" << name << "] " << fromHL7;
      }
    }
  }
}

// Most names are answered as stored and cost no answered form at all.
TEST(AnswerMayDiffer, IsFalseOfNamesAnsweredAsStored) {
  const std::pair<const char*, bool> same[] = {
      {"KIM^MINJUN^A", true},
      {"KIM^MINJUN", true},
      {"KIM", true},
      {"^MINJUN", true},
      {"WANG^XIAO=WANG^XIAO", true},
      {"VAN DER BERG^JAN", true},
      {"DOE^JANE", false},
      {"DOE^JANE^^^DR", false},
      {"DOE", false},
      {"M\u00DCLLER^J", true},
      {"", true},
      {"", false},
  };
  for (const auto& [name, fromHL7] : same) {
    EXPECT_EQ(AnsweredPersonName(name, fromHL7), name) << name;
    EXPECT_FALSE(AnswerMayDiffer(name, fromHL7)) << name << " " << fromHL7;
  }
}
