/*
 * Turns a password into an image of 32-bit words kept as base64, and back. The image holds twelve
 * random key words, the masked password length, the masked length of a first filler run, that run,
 * the password's units in reverse order and a second filler run. The encoder and the decoder share
 * the layout constants and the word arithmetic, so a change to either must be made on both sides,
 * and texts stored before it may no longer decode. The decoder checks the lengths before it
 * indexes by them and gives an empty string at the first mismatch.
 */
#include "manager/app/ServicePassword.h"

#include <array>
#include <random>

#include "platform/Text.h"

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kKeyWords = 12;
constexpr std::size_t kLengthWord = 12;
constexpr std::size_t kRunWord = 13;
constexpr std::size_t kFirstRunStart = 14;
constexpr std::uint32_t kMinRun = 5;
constexpr std::uint32_t kMaxRun = 10;
// The fullest image: 14 leading words, a first run of 10, 222 password units and a second run of
// 10 make 256.
constexpr std::size_t kMaxImageWords = 256;
// The key words that the length word and the run word are combined with.
constexpr std::size_t kLengthKey = 3;
constexpr std::size_t kRunKey = 8;

// The bound comes before the narrowing to char, so a word such as 0x141 is not taken for "A"
// (0x41).
bool InAlphabet(std::uint32_t word) {
  return word < 0x80 && kAlphabet.find(static_cast<char>(word)) != kAlphabet.npos;
}

// Puts the key in both halves, which do not overlap as keys are ASCII: 0x44 gives 0x00440044. A
// second XOR with the mask restores the word.
std::uint32_t Mask(std::uint32_t key) { return key << 16 | key; }

// A password unit as its word: the low half the unit shifted by its index and key word, the high half
// another key word, which the decoder checks.
std::uint32_t CharacterWord(std::uint32_t unit, std::size_t i, const std::uint32_t* keys) {
  // Unit 0x41 at index 1 with key word 0x42 gives 0x41 + 0x9E3 + 0x4242 = 0x4C66.
  const std::uint32_t low =
      (unit + static_cast<std::uint32_t>(i) * 0x9E3u + keys[i % kKeyWords] * 0x101u) & 0xFFFFu;
  return keys[(i + 7) % kKeyWords] << 16 | low;
}

std::optional<std::uint32_t> CharacterUnit(std::uint32_t word, std::size_t i, const std::uint32_t* keys) {
  if (word >> 16 != keys[(i + 7) % kKeyWords]) return std::nullopt;
  // The subtraction may wrap below zero; unsigned arithmetic and the final mask still give the
  // unit back.
  return ((word & 0xFFFFu) - static_cast<std::uint32_t>(i) * 0x9E3u - keys[i % kKeyWords] * 0x101u) & 0xFFFFu;
}

std::u16string ToUtf16(const std::string& text) {
  std::u16string units;
  for (const char32_t c : DecodeUtf8(text)) {
    // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
    if (c >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return units;
}

// The text of the units; nothing for a surrogate without its partner.
std::optional<std::string> FromUtf16(const std::u16string& units) {
  std::u32string codePoints;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      codePoints.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00));
    } else {
      codePoints.push_back(unit);
    }
  }
  return EncodeUtf8(codePoints);
}

}  // namespace

std::string Base64Encode(const std::uint8_t* data, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t group =
        data[i] << 16 | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
    text += kBase64[group >> 18 & 63];
    text += kBase64[group >> 12 & 63];
    text += i + 1 < size ? kBase64[group >> 6 & 63] : '=';
    text += i + 2 < size ? kBase64[group & 63] : '=';
  }
  return text;
}

bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may be padded. Elsewhere, or before another character, "=" is looked up
    // like any other character and fails, as kBase64 lacks it.
    const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t value = j >= 4 - padding ? 0 : kBase64.find(text[i + j]);
      if (value == kBase64.npos) return false;
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    bytes.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(group));
  }
  return true;
}

std::optional<std::string> EncodeServicePassword(const std::string& password) {
  if (password.empty()) return std::string();
  const std::u16string units = ToUtf16(password);
  if (units.size() > kMaxServicePasswordUnits) return std::nullopt;

  std::random_device seed;
  std::mt19937 random(seed());
  auto character = [&] { return static_cast<std::uint32_t>(kAlphabet[random() % kAlphabet.size()]); };
  auto runLength = [&] { return kMinRun + static_cast<std::uint32_t>(random() % (kMaxRun - kMinRun + 1)); };

  std::vector<std::uint32_t> image;
  for (std::size_t i = 0; i < kKeyWords; ++i) image.push_back(character());
  const std::uint32_t n = static_cast<std::uint32_t>(units.size());
  const std::uint32_t r = runLength();
  // Twelve key words are in place, so these two land at kLengthWord and kRunWord. A length of 5
  // under key word 0x44 is stored as 0x00440041.
  image.push_back(n ^ Mask(image[kLengthKey]));
  image.push_back(r ^ Mask(image[kRunKey]));
  for (std::uint32_t i = 0; i < r; ++i) image.push_back(character());
  // The last unit goes first. image.data() is taken anew at each pass because push_back may move
  // the words.
  for (std::size_t i = 0; i < n; ++i) image.push_back(CharacterWord(units[n - 1 - i], i, image.data()));
  const std::uint32_t s = runLength();
  for (std::uint32_t i = 0; i < s; ++i) image.push_back(character());

  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t word : image)
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  return Base64Encode(bytes.data(), bytes.size());
}

std::string DecodeServicePassword(const std::string& stored) {
  std::vector<std::uint8_t> bytes;
  if (stored.empty() || !Base64Decode(stored, bytes) || bytes.size() % 4 != 0) return {};
  const std::size_t count = bytes.size() / 4;
  if (count < kFirstRunStart + 2 * kMinRun || count > kMaxImageWords) return {};
  std::vector<std::uint32_t> image(count);
  for (std::size_t i = 0; i < count; ++i)
    image[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
               static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;

  for (std::size_t i = 0; i < kKeyWords; ++i)
    if (!InAlphabet(image[i])) return {};
  const std::uint32_t n = image[kLengthWord] ^ Mask(image[kLengthKey]);
  const std::uint32_t r = image[kRunWord] ^ Mask(image[kRunKey]);
  // Both are bounded before they enter the sums below, which therefore cannot wrap. Zero is
  // refused because an empty password is stored as empty text, not as an image.
  if (n == 0 || n > kMaxServicePasswordUnits || r < kMinRun || r > kMaxRun) return {};
  // The second run fills the rest of the image; its length must be one the encoder draws.
  if (count < kFirstRunStart + r + n + kMinRun || count > kFirstRunStart + r + n + kMaxRun) return {};

  std::u16string units(n, u'\0');
  for (std::size_t i = 0; i < n; ++i) {
    const auto unit = CharacterUnit(image[kFirstRunStart + r + i], i, image.data());
    if (!unit) return {};
    units[n - 1 - i] = static_cast<char16_t>(*unit);
  }
  return FromUtf16(units).value_or("");
}
