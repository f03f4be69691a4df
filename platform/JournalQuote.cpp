/*
 * Both functions cut the text first and escape it last, so the cut never splits an escape.
 */
#include "platform/JournalQuote.h"

#include "platform/Text.h"

std::string JournalQuote(std::string_view text, std::size_t units) {
  std::string quoted = Utf16Left(text, units);
  if (quoted.size() < text.size()) quoted += "...";
  return EscapeControlCharacters(quoted);
}

std::optional<std::string> NamedOnce::First(std::string_view term) {
  std::string cut = Utf16Left(term, kTermUnits);
  {
    const std::lock_guard lock(mutex_);
    // The size test comes first: once the set is full, nothing more is inserted or named.
    if (named_.size() >= most_ || !named_.insert(cut).second) return std::nullopt;
  }
  return EscapeControlCharacters(cut);
}
