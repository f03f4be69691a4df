// Where a receiver finds the next frame in the bytes it holds: bytes between frames are no message,
// and an end block may arrive in two pieces.
#include <gtest/gtest.h>

#include <string>

#include "net/hl7/Mllp.h"
#include "tests/support/CaseNames.h"

namespace {

using End = MllpFrameScan::End;

struct ScanCase {
  const char* what;
  std::string received;
  bool behindEndBlock;
  std::size_t scanned;
  std::size_t between;
  End end;
  std::size_t frameEnd;
};
void PrintTo(const ScanCase& test, std::ostream* out) { *out << test.what; }

const ScanCase kScanCases[] = {
    {"a whole frame", "\x0bMSH\x1c\x0d", false, 0, 0, End::Ended, 6},
    {"the first of two frames", "\x0bMSH\x1c\x0d\x0bPID\x1c\x0d", false, 0, 0, End::Ended, 6},
    {"a frame ended CR LF leaves the LF behind it", "\x0bMSH\x1c\x0d\x0a", false, 0, 0, End::Ended, 6},
    {"an end byte without its CR before the next bytes", "\x0bMSH\x1cX", false, 0, 0, End::Ended, 5},
    {"an end byte last may still get its CR", "\x0bMSH\x1c", false, 0, 0, End::EndByteLast, 5},
    {"a frame still arriving", "\x0bMSH", false, 0, 0, End::None, 0},
    {"at the start of a connection the start byte is optional", "MSH\x1c\x0d", false, 0, 0, End::Ended, 5},
    // Regression: the LF of a CR LF sender was taken for the next message, which then never ended.
    {"behind an end block an LF alone lies between frames", "\x0a", true, 0, 1, End::None, 0},
    // Regression: the CR of an end block in a later segment was taken for the next message.
    {"behind an end block a late CR lies between frames", "\x0d", true, 0, 1, End::None, 0},
    {"stray bytes before a start byte", "\x0d\x0axy\x0bMSH\x1c\x0d", true, 0, 4, End::Ended, 10},
    {"stray bytes before a frame still arriving", "zz\x0bMSH", true, 0, 2, End::None, 0},
    // Regression: a sender that leaves the start byte out lost every message behind its first.
    {"behind an end block a frame without its start byte begins at its header", "MSH\x1c\x0d", true, 0, 0,
     End::Ended, 5},
    {"behind a CR LF end block a frame without its start byte", "\x0d\x0aMSH\x1c\x0d", true, 0, 2, End::Ended,
     7},
    {"the first bytes of a header are kept while the rest arrives", "\x0aMS", true, 0, 1, End::None, 0},
    {"a start byte before a header begins the frame", "x\x0bMSH\x1c\x0d", true, 0, 1, End::Ended, 7},
    {"noise without a header or start byte lies between frames", "\x0d\x0aM-x", true, 0, 5, End::None, 0},
    {"the scanned bytes count from the start byte", "xx\x0bMSH\x1c\x0d", true, 7, 2, End::Ended, 8},
    // Regression: a stray end byte before the first frame was a message of its own, which closed
    // the connection, and the order behind it was never read.
    {"a stray end byte before the first frame lies outside it", "\x1c\x0bMSH\x1c\x0d", false, 0, 1,
     End::Ended, 7},
    {"a stray end block before the first frame", "\x1c\x0d\x0bMSH\x1c\x0d", false, 0, 2, End::Ended, 8},
    {"a stray CR before the first frame", "\x0d\x0bMSH\x1c\x0d", false, 0, 1, End::Ended, 7},
    {"before a first frame without its start byte", "\x1c\x0d\x0aMSH\x1c\x0d", false, 0, 3, End::Ended, 8},
    {"an end byte alone begins no frame", "\x1c", false, 0, 1, End::None, 0},
    {"bytes of a frame under way are no noise", "\x0dMSH|", false, 5, 0, End::None, 0},
};

class MllpFrameScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(MllpFrameScanTest, FindsTheNextFrame) {
  const ScanCase& test = GetParam();
  const MllpFrameScan scan = MllpScanFrame(test.received, test.behindEndBlock, test.scanned);
  EXPECT_EQ(scan.between, test.between);
  EXPECT_EQ(scan.end, test.end);
  if (test.end != End::None) {
    EXPECT_EQ(scan.frameEnd, test.frameEnd);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MllpFrameScanTest, ::testing::ValuesIn(kScanCases), NameByWhat());

// The size limit counted the start byte and the end block: messages of the limit's size, and one and
// two bytes below it, were refused.
TEST(MllpMessageLength, CountsTheBytesBetweenTheStartByteAndTheEndByte) {
  const struct {
    std::string frame;
    std::size_t length;
  } ended[] = {{"\x0bMSH|\x1c\x0d", 4}, {"\x0bMSH|\x1c", 4}, {"MSH|\x1c\x0d", 4},
               {"MSH|\x1c", 4},         {"\x0b\x1c\x0d", 0}, {"\x1c", 0}};
  for (const auto& c : ended) EXPECT_EQ(MllpMessageLength(c.frame), c.length) << c.frame;
  EXPECT_EQ(MllpMessageLengthSoFar("\x0bMSH|"), 4u);
  EXPECT_EQ(MllpMessageLengthSoFar("MSH|"), 4u);
  EXPECT_EQ(MllpMessageLengthSoFar(""), 0u);
}

}  // namespace
