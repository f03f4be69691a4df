// Readable names for the cases of parameterised tests: CTest lists "VRs/SetValuePadding.PadsOddLengthsByVR/
// UI_pads_a_NUL" instead of the bytes of the case. Give the case a `what` column, a PrintTo beside it
// (CTest also shows the parameter) and the instantiation this generator:
//   void PrintTo(const PaddingCase& c, std::ostream* out) { *out << c.what; }
//   INSTANTIATE_TEST_SUITE_P(VRs, SetValuePadding, testing::ValuesIn(kCases), NameByWhat());
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// Letters and digits kept, every other run of characters one '_'; never empty.
inline std::string CaseName(std::string_view what) {
  std::string name;
  for (const char c : what) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (kept)
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  if (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "unnamed" : name;
}

// The name generator: each case is named by its `what` column.
struct NameByWhat {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return CaseName(info.param.what);
  }
};
