/*
 * Checks that a password put through EncodeServicePassword comes back from DecodeServicePassword,
 * and that damaged stored text decodes to an empty string. The stored form is base64 over an image
 * of 32-bit words, so the tests unpack a good encoding, change chosen words and pack it again. The
 * base64 pair is also checked alone, against fixed vectors.
 */
#include "manager/app/ServicePassword.h"

#include <gtest/gtest.h>

namespace {

std::string Encoded(const std::string& password) {
  const auto stored = EncodeServicePassword(password);
  // A refused password is reported here but does not end the test: the caller goes on with an
  // empty string.
  EXPECT_TRUE(stored.has_value()) << password;
  return stored.value_or("");
}

// An image of `words` 32-bit words, each `word`, in base64.
std::string ImageOf(std::size_t words, std::uint32_t word) {
  std::vector<std::uint8_t> bytes;
  // The low byte goes first, so the word 'A' (0x41) becomes the bytes 41 00 00 00.
  for (std::size_t i = 0; i < words; ++i)
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  return Base64Encode(bytes.data(), bytes.size());
}

TEST(ServicePassword, SurvivesTheRoundTrip) {
  for (const std::string& password :
       {std::string("x"), std::string(200, 'k'), std::string("é"), std::string("パスワード密码"),
        std::string("\xF0\x9F\x94\x91 key"), std::string(222, 'z')}) {
    const std::string stored = Encoded(password);
    EXPECT_EQ(DecodeServicePassword(stored), password);
    EXPECT_EQ(stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
  }
  EXPECT_EQ(Encoded(""), "");
  EXPECT_EQ(DecodeServicePassword(""), "");
}

TEST(ServicePassword, TwoEncodingsDiffer) {
  const std::string first = Encoded("secret");
  const std::string second = Encoded("secret");
  // Encoding the same password again gives other text, so stored values cannot be compared to tell
  // whether passwords match; decode them first.
  EXPECT_NE(first, second);
  EXPECT_EQ(DecodeServicePassword(first), DecodeServicePassword(second));
}

TEST(ServicePassword, RefusesWhatTheImageCannotHold) {
  EXPECT_FALSE(EncodeServicePassword(std::string(223, 'z')).has_value());
  // 111 characters outside the basic plane take 222 units; one more does not fit.
  std::string pairs;
  // These four UTF-8 bytes are one character but two UTF-16 units, so 111 of them make 222 and the
  // extra "a" makes 223.
  for (int i = 0; i < 111; ++i) pairs += "\xF0\x9F\x94\x91";
  EXPECT_TRUE(EncodeServicePassword(pairs).has_value());
  EXPECT_FALSE(EncodeServicePassword(pairs + "a").has_value());
}

TEST(ServicePassword, HostileStoredValuesGiveNothing) {
  std::vector<std::uint8_t> image;
  ASSERT_TRUE(Base64Decode(Encoded("secret"), image));
  // Works on a copy, so each case damages one word of an otherwise good image. Word 12 starts at
  // byte 48, and 1000 is written there as E8 03 00 00.
  auto withWord = [&](std::size_t index, std::uint32_t word) {
    std::vector<std::uint8_t> changed = image;
    for (int b = 0; b < 4; ++b) changed[4 * index + b] = static_cast<std::uint8_t>(word >> (8 * b));
    return Base64Encode(changed.data(), changed.size());
  };
  std::vector<std::uint8_t> unchecked = image;  // the first character word lies within 14 to 24
  // Bytes 56 to 99 are all overwritten, so the first character word is hit wherever it lies in
  // that range.
  for (std::size_t i = 4 * 14; i < 4 * 25; ++i) unchecked[i] = 0xFF;
  // Dropping 24 bytes removes six whole words, and the rest is encoded anew as valid base64, so
  // the refusal has to come from the image itself.
  const std::string truncated = Base64Encode(image.data(), image.size() - 24);
  const struct {
    const char* what;
    std::string stored;
  } cases[] = {
      {"not base64", "!!!!"},
      {"not whole groups", "QUJDRA"},
      {"padding inside", "QQ==QUJD"},
      {"too short an image", ImageOf(20, 'A')},
      {"too long an image", ImageOf(257, 'A')},
      {"zero words", ImageOf(40, 0)},
      {"a key word outside the alphabet", withWord(0, 0x7F)},
      {"a length of 1,000", withWord(12, 1000)},
      {"a run of 200", withWord(13, 200)},
      {"cut short", truncated},
      {"a character word with the wrong check half", Base64Encode(unchecked.data(), unchecked.size())},
  };
  // An empty result also stands for an empty password, so a caller cannot tell the two apart by
  // it.
  for (const auto& c : cases) EXPECT_EQ(DecodeServicePassword(c.stored), "") << c.what;
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  // Lengths 0 to 6 cover each padding: "f" takes two signs, "fo" one and "foo" none. Empty text
  // must decode successfully to no bytes.
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), encoded);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(Base64Decode(encoded, bytes)) << encoded;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain);
  }
}

}  // namespace
