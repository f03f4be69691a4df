// Letters compared without their case, for the searches a person or a modality reads. The mapping
// is glibc's wide-character case mapping under a C.UTF-8 locale object of its own (the process's
// locale is never changed); where that locale is missing, only ASCII letters lose their case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The code point with its case removed: lower case of its upper case, so that the forms that share
// an upper case meet (s, S and long s; sigma and final sigma; k and the Kelvin sign). One code point
// gives one code point.
char32_t FoldCase(char32_t codePoint);
// The text with every code point folded; invalid UTF-8 becomes U+FFFD.
std::string FoldCase(std::string_view text);

// Every code point that folds as `codePoint` does, itself included, in ascending order.
std::vector<char32_t> CaseVariants(char32_t codePoint);
