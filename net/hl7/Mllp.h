// The minimal lower-layer protocol that carries HL7 messages over TCP in both directions: the start
// byte 0x0B, the message's bytes, the end block 0x1C 0x0D.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char kMllpStartByte = 0x0B;
inline constexpr char kMllpEndByte = 0x1C;
inline constexpr char kMllpCarriageReturn = 0x0D;

// The bytes framed as they go out: 0x0B, the bytes, 0x1C, 0x0D.
std::string MllpFrame(std::string_view payload);

// Whether the bytes received so far end in an end block: 0x1C 0x0D, or 0x1C as the last byte.
bool MllpEndsWithEndBlock(std::string_view received);

// The frame test of a received message and its unwrapping. Accepted are at least 3 bytes ending in
// 0x1C 0x0D and at least 2 bytes ending in 0x1C; the payload is then everything before the first
// 0x1C, less one leading 0x0B. False, payload untouched, for anything else.
bool MllpUnframe(std::string_view received, std::string& payload);
