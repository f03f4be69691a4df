// The stored form of the service account's password: the program's own reversible scramble of the
// password's UTF-16 units into 32-bit words, then standard base64. It keeps the password out of plain
// sight and nothing more; anyone who knows the rules reads it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The longest password the image of at most 256 words holds, in UTF-16 units.
inline constexpr std::size_t kMaxServicePasswordUnits = 222;

// The stored text of the password, different at every call; "" for an empty password. A password
// longer than kMaxServicePasswordUnits is refused (no value).
std::optional<std::string> EncodeServicePassword(const std::string& password);
// The password of a stored text; "" for an empty text and for any text that is not a whole, consistent
// image (every length and every word is checked before it is used).
std::string DecodeServicePassword(const std::string& stored);

// Standard base64 (A-Z, a-z, 0-9, "+", "/") with "=" padding.
std::string Base64Encode(const std::uint8_t* data, std::size_t size);
// Whole groups of four characters only, padding only at the end; false for anything else.
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& bytes);
