/*
 * Converts between UTF-8 and the Japanese encoding that switches character sets by escape
 * sequences. Both directions carry two pieces of state along the text, the designated set and
 * whether a shift-out is in force, and start in ASCII, unshifted. Two-byte JIS X 0208 characters
 * go through iconv one at a time, by EUC-JP first and the Windows Shift_JIS table second, in
 * EncodeJisX0208 as in DecodeJis0208. The decoder accepts more than the encoder writes, such as
 * further escapes and eight-bit katakana.
 */
#include "dicom/Iso2022JpCodec.h"

#include "dicom/IconvCodec.h"
#include "platform/Text.h"

namespace {

constexpr char kEsc = 0x1B;
constexpr char kShiftOut = 0x0E;
constexpr char kShiftIn = 0x0F;
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kFirstHalfWidthKatakana = 0xFF61;
constexpr char32_t kLastHalfWidthKatakana = 0xFF9F;

// What G0 holds: the one-byte sets and the two-byte sets that an escape sequence designates.
enum class JisSet { Ascii, Roman, Katakana, Jis0208, Jis0212 };

bool IsTwoByte(JisSet set) { return set == JisSet::Jis0208 || set == JisSet::Jis0212; }

// Reads the escape sequence at `pos` (which holds ESC); returns its length, 0 when it is none we know.
std::size_t ReadEscape(std::string_view bytes, std::size_t pos, JisSet& set) {
  const std::string_view rest = bytes.substr(pos + 1);
  struct Designation {
    std::string_view tail;
    JisSet set;
  };
  static constexpr Designation kDesignations[] = {
      {"(B", JisSet::Ascii},   {"(J", JisSet::Roman},    {"(I", JisSet::Katakana}, {"$@", JisSet::Jis0208},
      {"$B", JisSet::Jis0208}, {"$(B", JisSet::Jis0208}, {"$(@", JisSet::Jis0208}, {"$(D", JisSet::Jis0212},
  };
  // No tail is the start of another, so the order of the table does not matter. The length
  // returned counts the ESC: 3 for ESC ( B, 4 for ESC $ ( D.
  for (const auto& designation : kDesignations) {
    if (rest.starts_with(designation.tail)) {
      set = designation.set;
      return designation.tail.size() + 1;
    }
  }
  if (rest.starts_with("&@")) return 3;  // announces JIS X 0208-1990; the ESC $ B that follows designates it
  return 0;
}

bool IsJisByte(unsigned char byte) { return byte >= 0x21 && byte <= 0x7E; }

// What the C library decoded for one character: itself, or empty when it had none.
std::string OneCharacter(std::string text) {
  // Failures of the conversion arrive as U+FFFD, alone or beside other characters, so exactly one
  // code point other than that means success.
  const std::u32string codePoints = DecodeUtf8(text);
  return codePoints.size() == 1 && codePoints[0] != kReplacement ? text : std::string();
}

// One JIS X 0208 character (row and cell bytes 0x21..0x7E) as UTF-8, or empty when it has none.
// EUC-JP gives the standard table; Shift_JIS (the Windows table) adds the NEC special characters.
std::string DecodeJis0208(unsigned char first, unsigned char second) {
  const char euc[] = {static_cast<char>(first | 0x80), static_cast<char>(second | 0x80)};
  if (std::string text = OneCharacter(DecodeWithIconv(std::string_view(euc, 2), "EUC-JP")); !text.empty())
    return text;
  // Shift_JIS packs two rows into each lead byte: the even row takes trails 0x40 to 0x9E without
  // 0x7F, the odd one 0x9F to 0xFC. For 0x2D 0x21 the row is 12, the lead 6 + 0x81 = 0x87 and the
  // trail 0x21 + 0x1F = 0x40. From row 62 on, the leads continue at 0xE0.
  const unsigned row = first - 0x21;
  const unsigned char lead = static_cast<unsigned char>(row / 2 + (row < 62 ? 0x81 : 0xC1));
  unsigned char trail = 0;
  if (row % 2 == 0) {
    trail = static_cast<unsigned char>(second + (second < 0x60 ? 0x1F : 0x20));
  } else {
    trail = static_cast<unsigned char>(second + 0x7E);
  }
  const char sjis[] = {static_cast<char>(lead), static_cast<char>(trail)};
  return OneCharacter(DecodeWithIconv(std::string_view(sjis, 2), "CP932"));
}

std::string DecodeJis0212(unsigned char first, unsigned char second) {
  const char euc[] = {static_cast<char>(0x8F), static_cast<char>(first | 0x80),
                      static_cast<char>(second | 0x80)};
  return OneCharacter(DecodeWithIconv(std::string_view(euc, 3), "EUC-JP"));
}

}  // namespace

bool EncodeJisX0208(char32_t codePoint, unsigned char& first, unsigned char& second) {
  std::string utf8;
  AppendUtf8(utf8, codePoint);
  const std::string euc = EncodeWithIconv(utf8, "EUC-JP");
  const auto inRange = [](unsigned char byte) { return byte >= 0xA1 && byte <= 0xFE; };
  // The range test drops half-width katakana, which EUC-JP writes as 0x8E and one more byte; the
  // size test drops three-byte JIS X 0212 characters and the ? of a failed conversion.
  if (euc.size() == 2 && inRange(euc[0]) && inRange(euc[1])) {
    first = static_cast<unsigned char>(euc[0]) & 0x7F;
    second = static_cast<unsigned char>(euc[1]) & 0x7F;
    return true;
  }
  const std::string sjis = EncodeWithIconv(utf8, "CP932");
  if (sjis.size() != 2) return false;
  const auto lead = static_cast<unsigned char>(sjis[0]);
  const auto trail = static_cast<unsigned char>(sjis[1]);
  // Leads 0x81..0x9F and 0xE0..0xEF cover the 94 rows; the IBM extensions above them are not JIS.
  if (!((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEF))) return false;
  if (trail < 0x40 || trail == 0x7F || trail > 0xFC) return false;
  // Undoes the packing described in DecodeJis0208: 0x87 0x40 gives row 12 and cell 0, hence 0x2D
  // 0x21. Trails above 0x7F are one further on because 0x7F is skipped.
  unsigned row = (lead < 0xE0 ? lead - 0x81 : lead - 0xC1) * 2;
  unsigned cell = 0;
  if (trail >= 0x9F) {
    ++row;
    cell = trail - 0x9F;
  } else {
    cell = trail - (trail > 0x7F ? 0x41 : 0x40);
  }
  first = static_cast<unsigned char>(0x21 + row);
  second = static_cast<unsigned char>(0x21 + cell);
  return true;
}

std::string EncodeIso2022Jp(std::string_view text) {
  std::string out;
  JisSet set = JisSet::Ascii;
  bool shifted = false;
  // The shift-in has to come before any other output, which would be read as katakana while
  // shifted. Shifting leaves the designated set alone, so going from kanji to half-width katakana
  // and back needs no new escape.
  const auto useSet = [&](JisSet wanted) {
    if (shifted) {
      out += kShiftIn;
      shifted = false;
    }
    if (set != wanted) {
      out += wanted == JisSet::Ascii ? "\x1B(B" : "\x1B$B";
      set = wanted;
    }
  };
  for (const char32_t cp : DecodeUtf8(text)) {
    unsigned char first = 0;
    unsigned char second = 0;
    if (cp < 0x80) {
      useSet(JisSet::Ascii);
      out += static_cast<char>(cp);
    } else if (cp >= kFirstHalfWidthKatakana && cp <= kLastHalfWidthKatakana) {
      if (!shifted) {
        out += kShiftOut;
        shifted = true;
      }
      // U+FF71 becomes 0xFF71 - 0xFF61 + 0x21 = 0x31.
      out += static_cast<char>(cp - kFirstHalfWidthKatakana + 0x21);
    } else if (EncodeJisX0208(cp, first, second)) {
      useSet(JisSet::Jis0208);
      out += static_cast<char>(first);
      out += static_cast<char>(second);
    } else {
      // Inside the two-byte set a lone ? would be taken for half of a character.
      useSet(JisSet::Ascii);
      out += '?';
    }
  }
  useSet(JisSet::Ascii);  // every text ends in ASCII, unshifted
  return out;
}

std::string DecodeIso2022Jp(std::string_view bytes) {
  std::string out;
  JisSet set = JisSet::Ascii;
  bool shifted = false;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[pos]);
    if (byte == static_cast<unsigned char>(kEsc)) {
      if (const std::size_t length = ReadEscape(bytes, pos, set)) {
        pos += length;
      } else {
        // Only the ESC is replaced; the bytes after it are read as text in the current set.
        AppendUtf8(out, kReplacement);
        ++pos;
      }
      continue;
    }
    if (byte == static_cast<unsigned char>(kShiftOut) || byte == static_cast<unsigned char>(kShiftIn)) {
      // Shift-in returns to whatever set was last designated, since the shift never changes it.
      shifted = byte == static_cast<unsigned char>(kShiftOut);
      ++pos;
      continue;
    }
    if (byte >= 0xA1 && byte <= 0xDF) {  // eight-bit half-width katakana, as JIS X 0201 places them
      AppendUtf8(out, kFirstHalfWidthKatakana + (byte - 0xA1));
      ++pos;
      continue;
    }
    if (byte >= 0x80) {
      AppendUtf8(out, kReplacement);
      ++pos;
      continue;
    }
    if (!IsJisByte(byte)) {  // controls and space stand for themselves in every set
      out += static_cast<char>(byte);
      ++pos;
      continue;
    }
    // The shift is tested before the set, so it wins even over a two-byte set. Katakana ends at
    // 0x5F, which is U+FF9F.
    if (shifted || set == JisSet::Katakana) {
      AppendUtf8(out, byte <= 0x5F ? kFirstHalfWidthKatakana + (byte - 0x21) : kReplacement);
      ++pos;
    } else if (IsTwoByte(set)) {
      if (pos + 1 >= bytes.size() || !IsJisByte(static_cast<unsigned char>(bytes[pos + 1]))) {
        // Only the first byte is given up, so an ESC or a line break in the second place is still
        // read for what it is.
        AppendUtf8(out, kReplacement);
        ++pos;
        continue;
      }
      const auto second = static_cast<unsigned char>(bytes[pos + 1]);
      const std::string character =
          set == JisSet::Jis0208 ? DecodeJis0208(byte, second) : DecodeJis0212(byte, second);
      if (character.empty()) {
        AppendUtf8(out, kReplacement);
      } else {
        out += character;
      }
      pos += 2;
    } else if (set == JisSet::Roman && (byte == 0x5C || byte == 0x7E)) {
      AppendUtf8(out, byte == 0x5C ? U'\u00A5' : U'\u203E');
      ++pos;
    } else {
      out += static_cast<char>(byte);
      ++pos;
    }
  }
  return out;
}
