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

// Where the next frame lies in the bytes a receiver holds, as MLLP receivers read a stream of frames.
// Behind an end block a frame begins at a start byte, or at a message header ("MSH") that comes
// before any start byte, since the start byte is optional on receipt: the bytes before it lie between
// frames (the LF of a sender that ends its frames with CR LF, the 0x0D of an end block that came in a
// later segment, noise) and are no message. At the start of a connection the frame begins with the
// first byte but an end byte, a CR or an LF: those end no message there (a stray end block before
// the first frame) and lie outside any frame.
struct MllpFrameScan {
  enum class End {
    // No end byte yet: the frame, if one has begun, is still arriving.
    None,
    // The end byte is the last byte held: its 0x0D may still be on its way.
    EndByteLast,
    // The frame ends with its end block (0x1C, and the 0x0D behind it).
    Ended,
  };
  // The bytes before the frame, between frames: all of them when no frame has begun.
  std::size_t between = 0;
  End end = End::None;
  // One past the frame's last byte (EndByteLast, Ended), counted from the first byte held.
  std::size_t frameEnd = 0;
};
// `behindEndBlock`: the bytes follow an end block. `scanned`: so many bytes of a frame that has
// begun at the first byte are known to hold no end byte (a long frame is not searched again from
// its start at every read).
MllpFrameScan MllpScanFrame(std::string_view received, bool behindEndBlock, std::size_t scanned = 0);

// What the size limit of a message counts: its bytes between the start byte (when the frame has
// one) and the end byte, of a frame that ends with its end block (0x1C, or 0x1C 0x0D).
std::size_t MllpMessageLength(std::string_view frame);
// The same of a frame whose end byte has not come yet: every byte behind its start byte.
std::size_t MllpMessageLengthSoFar(std::string_view frame);

// The frame test of a received message and its unwrapping. Accepted are at least 3 bytes ending in
// 0x1C 0x0D and at least 2 bytes ending in 0x1C; the payload is then everything before the first
// 0x1C, from behind the last start byte before it: a start byte inside an unfinished frame begins
// the frame again, and the broken part before it is no message. False, payload untouched, for
// anything else.
bool MllpUnframe(std::string_view received, std::string& payload);
// The same, the payload a view into `received`.
bool MllpUnframe(std::string_view received, std::string_view& payload);
