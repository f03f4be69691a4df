// What a journal line (standard error) may quote of a peer's text: escaped, cut, and a repeated
// term named once. A peer chooses these bytes; the journal must stay one readable line per event
// whatever they are, and grow by a bounded amount however often they come.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The UTF-16 units of peer text one journal line quotes: a few hundred bytes, enough for any name,
// path or title a person needs to find.
inline constexpr std::size_t kJournalQuoteUnits = 256;

// The text as a journal line quotes it: its first `units` UTF-16 units ("..." behind a cut one),
// each control character written as "\xNN" (EscapeControlCharacters).
std::string JournalQuote(std::string_view text, std::size_t units = kJournalQuoteUnits);

// The terms a journal has named, each once: a term is its first 64 UTF-16 units (a character set's
// values are 16 characters at most), and at most `most` are kept, so a peer that varies a term can
// neither grow the journal nor the memory.
class NamedOnce {
 public:
  static constexpr std::size_t kTermUnits = 64;
  static constexpr std::size_t kMostTerms = 64;

  explicit NamedOnce(std::size_t most = kMostTerms) : most_(most) {}
  // The term as it is to be named (cut and escaped) when it was never named before and there is
  // room for it; else nothing.
  std::optional<std::string> First(std::string_view term);

 private:
  const std::size_t most_;
  std::mutex mutex_;
  std::set<std::string> named_;
};
