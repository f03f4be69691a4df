#include "dicom/UidGenerator.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/CaseNames.h"

namespace {

std::vector<std::string> Components(const std::string& uid) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = uid.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(uid.substr(start, dot - start));
  parts.push_back(uid.substr(start));
  return parts;
}

// Digits and dots, at most 64 characters, no empty component, none with a leading zero.
void ExpectWellFormed(const std::string& uid) {
  ASSERT_LE(uid.size(), kMaxUidLength) << uid;
  for (const auto& part : Components(uid)) {
    ASSERT_FALSE(part.empty()) << uid;
    EXPECT_EQ(part.find_first_not_of("0123456789"), std::string::npos) << uid;
    EXPECT_TRUE(part == "0" || part[0] != '0') << uid;
  }
}

// The seconds of the kernel's coarse clock, which a UID's time is read from; std::time reads it too.
unsigned long CoarseSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<unsigned long>(now.tv_sec);
}

// The first UID of a process, asked for in the second the process began in, waited for the fine
// clock to leave that second and then took the next one while std::time, a tick behind, still read
// the old: the UID's time was ahead of the clock. CTest runs each test in a process of its own, so
// this one makes that first UID.
TEST(GenerateUID, DefaultRootThenMachineProcessTimeAndCounter) {
  const unsigned long before = CoarseSeconds();
  const std::string uid = GenerateUID();
  const unsigned long afterCoarse = CoarseSeconds();
  const auto afterTime = static_cast<unsigned long>(std::time(nullptr));
  const auto afterFine =
      static_cast<unsigned long>(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  ExpectWellFormed(uid);
  ASSERT_TRUE(uid.starts_with(g_UidRoots[0] + ".")) << uid;
  const auto parts = Components(uid);
  ASSERT_EQ(parts.size(), 11u) << uid;
  EXPECT_EQ(parts[7], std::to_string(GetMachineNumber()));
  EXPECT_EQ(parts[8], std::to_string(getpid()));
  const unsigned long seconds = std::stoul(parts[9]);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, afterCoarse);
  EXPECT_LE(seconds, afterTime);
  EXPECT_LE(seconds, afterFine);

  const auto next = Components(GenerateUID(g_UidRoots[2]));
  EXPECT_EQ(std::stoul(next[10]), std::stoul(parts[10]) + 1);
}

TEST(GenerateUID, RootEndingInDotGivesOneDot) {
  const std::string uid = GenerateUID("1.2.3.");
  ExpectWellFormed(uid);
  EXPECT_TRUE(uid.starts_with("1.2.3." + std::to_string(GetMachineNumber()) + ".")) << uid;
}

// The roots of the table, by length from the default up; the numbers after them fit whole up to
// some length, which depends on how wide the numbers are.
std::string RootOfLength(std::size_t length) {
  std::string root = "1.2.826.0.1.3680043.9.7433";
  for (int component = 1; root.size() < length; ++component) root += "." + std::to_string(component % 9 + 1);
  return root.substr(0, length).ends_with('.') ? root.substr(0, length - 1) + "7" : root.substr(0, length);
}

struct RootCase {
  std::string what;
  std::string root;
  bool valid;  // a root to put the numbers after
};

void PrintTo(const RootCase& c, std::ostream* out) { *out << c.what; }

std::vector<RootCase> RootCases() {
  std::vector<RootCase> cases = {{"the default", "", true}, {"ending in a dot", "1.2.3.", true}};
  for (const std::size_t length : {26, 30, 34, 37, 40, 45, 50, 55, 60}) {
    const std::string root = RootOfLength(length);
    cases.push_back({std::to_string(root.size()) + " characters", root, true});
  }
  for (const auto& [what, root] : std::vector<std::pair<std::string, std::string>>{
           {"a leading zero", "1.2.826.01.5"},
           {"a letter", "1.2.826.0.1.3680043.a"},
           {"a blank", "1.2.826.0.1.3680043 "},
           {"a byte-order mark",
            "\xEF\xBB\xBF"
            "1.2.826.0.1.3680043"},
           {"an empty component", "1.2..826"},
           {"a leading dot", ".1.2.826"},
           {"dots alone", ".."},
           {"a UID as root", "1.2.826.0.1.3680043.9.7433.1.4294967295.4194303.1797532029.0"}})
    cases.push_back({what, root, what == "a UID as root"});
  return cases;
}

// The UUID of a 2.25 UID, checked to be one of version 4 written without leading zeros.
void ExpectRandomUuid(const std::string& uid) {
  __extension__ typedef unsigned __int128 Unsigned128;
  ASSERT_TRUE(uid.starts_with("2.25.")) << uid;
  const std::string digits = uid.substr(5);
  ASSERT_FALSE(digits.empty()) << uid;
  ASSERT_LE(digits.size(), 39u) << uid;  // 2^128 has 39 digits
  Unsigned128 value = 0;
  for (const char digit : digits) value = value * 10 + static_cast<unsigned>(digit - '0');
  EXPECT_EQ(static_cast<unsigned>(value >> 76) & 0xF, 4u) << uid;  // the version
  EXPECT_EQ(static_cast<unsigned>(value >> 62) & 0x3, 2u) << uid;  // the variant of RFC 4122
}

class UidRootTable : public testing::TestWithParam<RootCase> {};

// A long root used to cut the process id, then the machine number, to keep the time and the counter:
// two services of one machine, or two machines, made the same Study Instance UID for two patients.
// Now what makes a UID unique is kept whole or the UID takes the 2.25 form, and the counter's wrap
// gives no second UID of the same numbers.
TEST_P(UidRootTable, EveryUidIsValidAndNoTwoAreEqual) {
  const RootCase& c = GetParam();
  const std::string root =
      c.root.empty() ? g_UidRoots[0] : c.root.substr(0, c.root.find_last_not_of('.') + 1);
  const char* fault = UidRootFault(root);
  EXPECT_EQ(fault == nullptr, c.valid) << (fault ? fault : "no fault");
  std::set<std::string> seen;
  for (const std::uint32_t machine : {4294967295u, 1234567u})
    for (const std::uint32_t process : {4194303u, 77u})
      for (const std::uint32_t counter : {4294967294u, 4294967295u, 0u, 1u, 10u})
        for (const std::uint32_t seconds : {1797532029u, 1797532030u}) {
          const std::string uid = UidOf(c.root, {machine, process, seconds, counter});
          ExpectWellFormed(uid);
          EXPECT_TRUE(seen.insert(uid).second) << "made twice: " << uid;
          std::string own = root;
          for (const std::uint32_t number : {machine, process, seconds, counter})
            own += "." + std::to_string(number);
          if (c.valid && own.size() <= 64) {
            EXPECT_EQ(uid, own);  // the form of today, whole
          } else {
            ExpectRandomUuid(uid);
          }
        }

  // Generated in this process: the form told beforehand.
  const UidRootForm form = FormOfUidsUnder(c.root);
  const std::string made = GenerateUID(c.root);
  ExpectWellFormed(made);
  EXPECT_EQ(form == UidRootForm::Own, made.starts_with(root + ".")) << made;
  if (!c.valid && !c.root.empty()) {
    EXPECT_EQ(form, UidRootForm::NoRoot);
  }
  if (c.what == "the default") {
    EXPECT_EQ(form, UidRootForm::Own);
  }
  if (c.root.size() == 60) {
    EXPECT_EQ(form, UidRootForm::TooLong);
  }
}

INSTANTIATE_TEST_SUITE_P(Roots, UidRootTable, testing::ValuesIn(RootCases()), NameByWhat());

// The UIDs a child process makes under each root while its counter passes its wrap.
std::vector<std::string> UidsOfAChild(const std::vector<std::string>& roots) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    SetNextUidCounter(4294967290u);
    std::string made;
    for (int i = 0; i < 12; ++i)
      for (const std::string& root : roots) made += GenerateUID(root) + "\n";
    const bool written = write(pipeEnds[1], made.data(), made.size()) == static_cast<ssize_t>(made.size());
    _exit(written ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> uids;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) uids.push_back(line);
  return uids;
}

// Two processes of one machine, one root, each counter passing its wrap within one second: no UID
// is made twice, in a process or between the two.
TEST(GenerateUID, TwoProcessesAcrossTheCountersWrapShareNoUid) {
  const std::vector<std::string> roots = {"", RootOfLength(34), RootOfLength(40), RootOfLength(60),
                                          "1.2.826.01.5"};
  std::set<std::string> seen;
  for (const std::string& root : roots) seen.insert(GenerateUID(root));  // counter values 1 on
  const std::vector<std::string> fromChild = UidsOfAChild(roots);
  ASSERT_EQ(fromChild.size(), 12 * roots.size());
  SetNextUidCounter(4294967290u);
  std::vector<std::string> mine;
  for (int i = 0; i < 12; ++i)
    for (const std::string& root : roots) mine.push_back(GenerateUID(root));
  for (const auto& uids : {fromChild, mine})
    for (const std::string& uid : uids) {
      ExpectWellFormed(uid);
      EXPECT_TRUE(seen.insert(uid).second) << "made twice: " << uid;
    }
  // Past the wrap the counter is 0 again, and the time has moved on so that no earlier UID returns.
  SetNextUidCounter(4294967295u);
  const auto before = Components(GenerateUID("1.2"));
  const auto after = Components(GenerateUID("1.2"));
  ASSERT_EQ(before.size(), 6u);
  ASSERT_EQ(after.size(), 6u);
  EXPECT_EQ(before[5], "4294967295");
  EXPECT_EQ(after[5], "0");
  EXPECT_GT(std::stoul(after[4]), std::stoul(before[4]));
}

TEST(GenerateUID, UniqueAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  const std::string longRoot(55, '9');
  std::mutex lock;
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> mine;
      for (int i = 0; i < kPerThread; ++i)
        mine.push_back(GenerateUID(t % 2 ? std::string_view(longRoot) : std::string_view()));
      const std::lock_guard guard(lock);
      seen.insert(mine.begin(), mine.end());
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(MachineNumber, CrcOfTheSixteenMachineFacts) {
  EXPECT_EQ(MachineFacts().size(), 16u);
  EXPECT_EQ(GetMachineNumber(), MachineFactsCrc(MachineFacts()));
  // Register from 0, no final inversion: the common CRC-32 table, not the common CRC-32 value.
  std::string unresolved("\x01\x00\x00\x00", 4);
  for (char b = 2; b < 14; ++b) unresolved += b;
  EXPECT_EQ(MachineFactsCrc(unresolved), 0xCBAA671Bu);
  EXPECT_EQ(MachineFactsCrc(""), 0u);
}

}  // namespace
