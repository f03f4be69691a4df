#include "dicom/CodeExtensions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "dicom/IconvCodec.h"
#include "dicom/Iso2022JpCodec.h"
#include "platform/Text.h"

namespace {

constexpr char kEsc = 0x1B;
constexpr char32_t kReplacement = 0xFFFD;

// How a set's bytes are made: ASCII as it is; a G1 set through the 8-bit code that holds it in its
// upper half; the two-byte G0 sets of Japanese through the ISO-2022-JP codec.
enum class Form { Ascii, Roman, Upper, Jis0208, Jis0212 };

struct Iso2022Set {
  int number;               // the registration number of the defined term, 0 for one read only
  std::string_view escape;  // the bytes after ESC that designate it
  Form form;
  const char* iconvName = nullptr;  // Upper: the 8-bit code
  std::size_t width = 1;            // Upper: bytes per character

  bool InG1() const { return form == Form::Upper; }
  bool TwoByteG0() const { return form == Form::Jis0208 || form == Form::Jis0212; }

  // The bytes of one character in this set; false when the set does not hold it.
  bool Encode(char32_t codePoint, std::string& bytes) const {
    if (form == Form::Ascii) {
      if (codePoint >= 0x80) return false;
      bytes.assign(1, static_cast<char>(codePoint));
      return true;
    }
    if (form == Form::Roman) {
      // Read as ASCII's by peers, and DICOM's delimiter at 0x5C in every set.
      if (codePoint >= 0x80) return false;
      bytes.assign(1, static_cast<char>(codePoint));
      return true;
    }
    if (codePoint < 0x80) return false;
    std::string utf8;
    AppendUtf8(utf8, codePoint);
    if (form == Form::Jis0208) {
      unsigned char first = 0;
      unsigned char second = 0;
      if (!EncodeJisX0208(codePoint, first, second)) return false;
      bytes = {static_cast<char>(first), static_cast<char>(second)};
      return true;
    }
    if (form == Form::Jis0212) {
      const std::string euc = EncodeWithIconv(utf8, "EUC-JP");
      if (euc.size() != 3 || euc[0] != '\x8F') return false;
      bytes = {static_cast<char>(euc[1] & 0x7F), static_cast<char>(euc[2] & 0x7F)};
      return true;
    }
    bytes = EncodeWithIconv(utf8, iconvName);
    // Only the graphic characters of the upper half are this set's; "?" means it had none.
    return bytes.size() == width && std::all_of(bytes.begin(), bytes.end(), [](char byte) {
             return static_cast<unsigned char>(byte) >= 0xA0;
           });
  }

  std::string Decode(std::string_view bytes) const {
    switch (form) {
      case Form::Ascii:
      case Form::Roman:  // as it is written (Encode)
        return std::string(bytes);
      case Form::Upper:
        return DecodeWithIconv(bytes, iconvName);
      case Form::Jis0208:
        return DecodeIso2022Jp("\x1B$B" + std::string(bytes));
      case Form::Jis0212:
        return DecodeIso2022Jp("\x1B$(D" + std::string(bytes));
    }
    return {};
  }
};

const std::array<Iso2022Set, 18> kSets = {{
    {6, "(B", Form::Ascii},
    {100, "-A", Form::Upper, "ISO-8859-1"},
    {101, "-B", Form::Upper, "ISO-8859-2"},
    {109, "-C", Form::Upper, "ISO-8859-3"},
    {110, "-D", Form::Upper, "ISO-8859-4"},
    {144, "-L", Form::Upper, "ISO-8859-5"},
    {127, "-G", Form::Upper, "ISO-8859-6"},
    {126, "-F", Form::Upper, "ISO-8859-7"},
    {138, "-H", Form::Upper, "ISO-8859-8"},
    {148, "-M", Form::Upper, "ISO-8859-9"},
    {166, "-T", Form::Upper, "TIS-620"},
    {13, ")I", Form::Upper, "CP932"},  // half-width katakana, one byte each
    {149, "$)C", Form::Upper, "EUC-KR", 2},
    {58, "$)A", Form::Upper, "EUC-CN", 2},
    {87, "$B", Form::Jis0208},
    {159, "$(D", Form::Jis0212},
    {0, "(J", Form::Roman},    // JIS X 0201 Roman, the G0 half of ISO 2022 IR 13
    {0, "$@", Form::Jis0208},  // the older JIS C 6226, read as JIS X 0208
}};

const Iso2022Set& kAscii = kSets.front();
const Iso2022Set& kJisRoman =
    *std::find_if(kSets.begin(), kSets.end(), [](const Iso2022Set& set) { return set.form == Form::Roman; });

// The set a G1 set's term puts in G0 beside it: JIS X 0201's Roman half beside its katakana (ESC ( J,
// as PS3.5 H.3.2 switches back to it), ASCII beside every other.
const Iso2022Set& G0Beside(const Iso2022Set& g1) { return g1.number == 13 ? kJisRoman : kAscii; }

bool IsSingleByteG0(const Iso2022Set& set) { return set.form == Form::Ascii || set.form == Form::Roman; }

// The set a defined term names ("ISO 2022 IR 149", or the single-set form "ISO_IR 149"); null when
// none of ours.
const Iso2022Set* SetOfTerm(std::string_view term) {
  for (const std::string_view prefix : {"ISO 2022 IR ", "ISO_IR "}) {
    if (!term.starts_with(prefix)) continue;
    term.remove_prefix(prefix.size());
    int number = 0;
    const auto [end, error] = std::from_chars(term.data(), term.data() + term.size(), number);
    if (error != std::errc() || end != term.data() + term.size()) return nullptr;
    for (const Iso2022Set& set : kSets)
      if (set.number == number && number != 0) return &set;
    return nullptr;
  }
  return nullptr;
}

struct State {
  const Iso2022Set* g0 = &kAscii;
  const Iso2022Set* g1 = nullptr;
};

// The sets a value of (0008,0005) names: what is in force at the start (the first value's), and
// every set in the order of its values, each G1 set after the G0 set its term brings. An answer
// switches only to these: under ISO 2022 IR 13 ASCII is no set of the value.
struct Repertoire {
  State initial;
  std::vector<const Iso2022Set*> sets;

  explicit Repertoire(std::string_view charset) {
    for (std::size_t start = 0, index = 0; start <= charset.size(); ++index) {
      const std::size_t end = std::min(charset.find('\\', start), charset.size());
      const std::string term = Trim(charset.substr(start, end - start));
      start = end + 1;
      // An empty first value is ASCII alone.
      const Iso2022Set* set = term.empty() && index == 0 ? &kAscii : SetOfTerm(term);
      if (set == nullptr) continue;
      const Iso2022Set& g0 = set->InG1() ? G0Beside(*set) : *set;
      if (index == 0) {
        if (set->InG1()) initial.g1 = set;
        if (IsSingleByteG0(g0)) initial.g0 = &g0;
      }
      Add(g0);
      if (set->InG1()) Add(*set);
    }
    // Only sets of two bytes named (a value of ours never is): ASCII is there, as before them.
    if (std::none_of(sets.begin(), sets.end(), [](const Iso2022Set* set) { return IsSingleByteG0(*set); }))
      sets.insert(sets.begin(), &kAscii);
  }

  void Add(const Iso2022Set& set) {
    if (std::find(sets.begin(), sets.end(), &set) == sets.end()) sets.push_back(&set);
  }

  // Puts the first value's sets back in force, writing what that takes.
  void Restore(State& state, std::string& out) const {
    if (state.g0 != initial.g0) {
      out += kEsc;
      out += initial.g0->escape;
    }
    if (state.g1 != initial.g1 && initial.g1 != nullptr) {
      out += kEsc;
      out += initial.g1->escape;
    }
    state = initial;
  }
};

void Designate(const Iso2022Set& set, State& state, std::string& out) {
  const Iso2022Set*& slot = set.InG1() ? state.g1 : state.g0;
  if (slot == &set) return;
  out += kEsc;
  out += set.escape;
  slot = &set;
}

// Where the first value's sets are in force again: controls, and the delimiters of a person name.
bool IsResetPoint(char32_t codePoint, ValueKind kind) {
  if (codePoint < 0x20) return true;
  return kind == ValueKind::PersonName && (codePoint == '^' || codePoint == '=' || codePoint == '\\');
}

// The escape sequence at `pos` (which holds ESC) and its length with the ESC; null when unknown.
const Iso2022Set* ReadEscape(std::string_view bytes, std::size_t pos, std::size_t& length) {
  const std::string_view rest = bytes.substr(pos + 1);
  for (const Iso2022Set& set : kSets) {
    if (rest.starts_with(set.escape)) {
      length = set.escape.size() + 1;
      return &set;
    }
  }
  return nullptr;
}

bool IsPlainAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x20 && value < 0x80;
  });
}

}  // namespace

bool IsCodeExtensionTerm(std::string_view term) {
  const std::string trimmed = Trim(term);
  return trimmed.empty() || SetOfTerm(trimmed) != nullptr;
}

std::string EncodeWithCodeExtensions(std::string_view text, std::string_view charset, ValueKind kind) {
  if (IsPlainAscii(text)) return std::string(text);  // ASCII in G0 all through
  const Repertoire repertoire(charset);
  State state = repertoire.initial;
  std::string out;
  std::string bytes;
  for (const char32_t codePoint : DecodeUtf8(text)) {
    if (IsResetPoint(codePoint, kind)) {
      repertoire.Restore(state, out);
      AppendUtf8(out, codePoint);
      continue;
    }
    // The sets in force first, so that a run stays in one set.
    const auto choose = [&](char32_t character) -> const Iso2022Set* {
      for (const Iso2022Set* set : {state.g0, state.g1})
        if (set != nullptr && set->Encode(character, bytes)) return set;
      for (const Iso2022Set* set : repertoire.sets)
        if (set->Encode(character, bytes)) return set;
      return nullptr;
    };
    // A character no set holds is a "?" of one that is named.
    const Iso2022Set* chosen = choose(codePoint);
    if (chosen == nullptr) chosen = choose('?');
    Designate(*chosen, state, out);
    out += bytes;
  }
  repertoire.Restore(state, out);
  return out;
}

namespace {

// DecodeWithCodeExtensions; `unannounced`, when given, is set when a byte past 0x7F came where no
// set was in G1.
std::string Decode(std::string_view bytes, std::string_view charset, ValueKind kind, bool* unannounced) {
  if (IsPlainAscii(bytes)) return std::string(bytes);
  const Repertoire repertoire(charset);
  State state = repertoire.initial;
  std::string out;
  std::size_t runStart = 0;
  const Iso2022Set* runSet = nullptr;
  std::size_t pos = 0;
  const auto flush = [&] {
    const std::string_view run = bytes.substr(runStart, pos - runStart);
    if (run.empty()) return;
    if (runSet != nullptr) {
      out += runSet->Decode(run);
    } else {
      for (std::size_t i = 0; i < run.size(); ++i) AppendUtf8(out, kReplacement);
    }
  };
  while (pos < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[pos]);
    if (byte == static_cast<unsigned char>(kEsc)) {
      flush();
      std::size_t length = 1;
      if (const Iso2022Set* set = ReadEscape(bytes, pos, length)) {
        (set->InG1() ? state.g1 : state.g0) = set;
      } else {
        AppendUtf8(out, kReplacement);
      }
      pos += length;
      runStart = pos;
      continue;
    }
    // Inside a two-byte G0 run a delimiter's byte is half of a character.
    if (byte < 0x20 || (!state.g0->TwoByteG0() && IsResetPoint(byte, kind))) {
      flush();
      state = repertoire.initial;
      out += static_cast<char>(byte);
      runStart = ++pos;
      continue;
    }
    const Iso2022Set* set = byte < 0x80 ? state.g0 : state.g1;
    if (set == nullptr && unannounced != nullptr) *unannounced = true;
    if (set != runSet) {
      flush();
      runStart = pos;
      runSet = set;
    }
    ++pos;
  }
  flush();
  return out;
}

}  // namespace

std::string DecodeWithCodeExtensions(std::string_view bytes, std::string_view charset, ValueKind kind) {
  return Decode(bytes, charset, kind, nullptr);
}

bool HoldsUnannouncedBytes(std::string_view bytes, std::string_view charset, ValueKind kind) {
  bool unannounced = false;
  Decode(bytes, charset, kind, &unannounced);
  return unannounced;
}
