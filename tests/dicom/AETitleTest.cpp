/*
 * Checks which fault CheckAETitle reports for valid and invalid titles, and that TrimAETitle
 * strips the blanks around a title but keeps those inside.
 */
#include "dicom/AETitle.h"

#include <gtest/gtest.h>

namespace {

struct AETitleCase {
  const char* what;
  const char* title;
  AETitleFault fault;
};

TEST(AETitle, OneToSixteenPrintableCharactersWithoutABackslash) {
  // Length counts after trimming: 16 letters between two blanks pass. The backslash title has 23
  // characters yet expects Backslash, which fixes that fault's precedence over TooLong.
  const AETitleCase cases[] = {
      {"16 characters", "ABCDEFGHIJKLMNOP", AETitleFault::None},
      {"blanks inside and around", "  CT ROOM 1  ", AETitleFault::None},
      {"16 characters between blanks", " ABCDEFGHIJKLMNOP ", AETitleFault::None},
      {"punctuation and lower case", "ct-1_a.b*?", AETitleFault::None},
      {"17 characters", "ABCDEFGHIJKLMNOPQ", AETitleFault::TooLong},
      {"a backslash", "ABCDEFGHIJKLMNOPQRSTU\\X", AETitleFault::Backslash},
      {"empty", "", AETitleFault::Empty},
      {"blanks only", "    ", AETitleFault::Empty},
      {"a tab", "CT\t1", AETitleFault::ControlCharacter},
      {"a line break", "CT1\n", AETitleFault::ControlCharacter},
      {"DEL", "CT\x7F", AETitleFault::ControlCharacter},
      {"a letter outside ASCII", "M\xC3\x9CLLER", AETitleFault::OutsideRepertoire},
  };
  for (const AETitleCase& c : cases) EXPECT_EQ(CheckAETitle(c.title), c.fault) << c.what;
  EXPECT_EQ(TrimAETitle("  CT ROOM 1  "), "CT ROOM 1");
}

}  // namespace
