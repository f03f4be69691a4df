#include "platform/JournalQuote.h"

#include <gtest/gtest.h>

#include <string>

TEST(JournalQuote, EscapesControlCharactersAndCutsLongText) {
  EXPECT_EQ(JournalQuote("CT1"), "CT1");
  EXPECT_EQ(JournalQuote("a\x1B[2Jb\x07\r\n"), "a\\x1B[2Jb\\x07\\x0D\\x0A");
  // Cut before escaping, so a quote of control characters is at most four bytes a unit.
  const std::string quoted = JournalQuote(std::string(1 << 20, '\x01'));
  EXPECT_EQ(quoted.size(), kJournalQuoteUnits * 4 + 3);
  EXPECT_EQ(quoted.substr(quoted.size() - 7), "\\x01...");
  // A cut never splits a character.
  EXPECT_EQ(JournalQuote("\xC3\x9C\xC3\x9C\xC3\x9C", 2), "\xC3\x9C\xC3\x9C...");
}

TEST(NamedOnce, NamesEachTermOnceCutAndOnlySoMany) {
  NamedOnce named(3);
  EXPECT_EQ(named.First("ISO_IR 999"), "ISO_IR 999");
  EXPECT_EQ(named.First("ISO_IR 999"), std::nullopt);
  EXPECT_EQ(named.First("\x1B[A"), "\\x1B[A");
  // Terms that differ only past their first 64 units are one term.
  const std::string longTerm(70, 'X');
  EXPECT_EQ(named.First(longTerm + "1"), std::string(NamedOnce::kTermUnits, 'X'));
  EXPECT_EQ(named.First(longTerm + "2"), std::nullopt);
  EXPECT_EQ(named.First("FOURTH"), std::nullopt);  // no room: the journal grows no further
}
