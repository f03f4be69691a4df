#include "dicom/UidGenerator.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

const std::array<std::string, 3> g_UidRoots = {
    "1.2.300.31415926.48261.1.4",
    "1.2.300.31415926.48261.1.3",
    "1.2.300.31415926.48261.1.2",
};

bool IsDicomUid(std::string_view text) {
  const bool digitsAndDots =
      std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  return !text.empty() && text.size() <= kMaxUidLength && digitsAndDots && text.front() != '.' &&
         text.back() != '.' && text.find("..") == std::string_view::npos;
}

namespace {

constexpr std::uint32_t kProcessorTypeAmd64 = 8664;

const std::array<std::uint32_t, 256>& CrcTable() {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

void AppendLittleEndian(std::string& bytes, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The first IPv4 address that is not loopback, first octet first; 1.0.0.0 when there is none.
std::string LocalAddressBytes() {
  std::string bytes("\x01\x00\x00\x00", 4);
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return bytes;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    bytes.assign(reinterpret_cast<const char*>(&address->sin_addr.s_addr), 4);
    break;
  }
  freeifaddrs(list);
  return bytes;
}

// Stands in for the system volume's serial number: the first 32 bits of /etc/machine-id.
std::uint32_t MachineIdNumber() {
  std::ifstream file("/etc/machine-id");
  std::string hex;
  if (!(file >> hex) || hex.size() < 8) return 0;
  const std::string first = hex.substr(0, 8);
  char* end = nullptr;
  const unsigned long value = std::strtoul(first.c_str(), &end, 16);
  return *end == '\0' ? static_cast<std::uint32_t>(value) : 0;
}

// Processor level (family), revision (model and stepping) and type, as the x86 identification gives them.
void AppendProcessorFacts(std::string& bytes) {
  std::uint32_t family = 0;
  std::uint32_t revision = 0;
  std::uint32_t type = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    family = (eax >> 8) & 0xF;
    std::uint32_t model = (eax >> 4) & 0xF;
    if (family == 0xF) family += (eax >> 20) & 0xFF;
    if (family >= 6) model |= ((eax >> 16) & 0xF) << 4;
    revision = (model << 8) | (eax & 0xF);
    type = kProcessorTypeAmd64;
  }
#endif
  AppendLittleEndian(bytes, family, 2);
  AppendLittleEndian(bytes, revision, 2);
  AppendLittleEndian(bytes, type, 4);
}

std::uint32_t AbsoluteValue(std::int32_t value) {
  return value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
}

// The root a UID is made under: the default for none, without the dots at its end (a root written
// as a prefix, "1.2.3.", gives one dot before the numbers).
std::string_view UsedRoot(std::string_view root) {
  if (root.empty()) return g_UidRoots[0];
  while (root.ends_with('.')) root.remove_suffix(1);
  return root;
}

// The calendar time a UID takes, from the kernel's coarse clock: the clock std::time reads, which
// lags the fine one (CLOCK_REALTIME, std::chrono::system_clock) by up to a tick and never leads it.
// A second that has begun by the coarse clock has begun by both, so a UID's time is never ahead of
// the clock that a site or a test compares it with.
timespec CoarseNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

std::int64_t CoarseSeconds() { return CoarseNow().tv_sec; }

// The second this process began in, read before main.
const std::int64_t g_ProcessStartSecond = CoarseSeconds();

// Waits until the coarse clock has left the second the process began in. Each sleep lasts until
// that clock's next second would begin; it moves only at a tick, so it may still show the old
// second for a moment after, and is read again. A clock set back or forward ends the wait.
void WaitForTheStartSecondToEnd() {
  constexpr long kNanosecondsPerSecond = 1'000'000'000;
  for (timespec now = CoarseNow(); now.tv_sec == g_ProcessStartSecond; now = CoarseNow())
    std::this_thread::sleep_for(std::chrono::nanoseconds(kNanosecondsPerSecond - now.tv_nsec));
}

// The counter and the time of the last UID. A UID takes the counter's value and a time never below
// the last UID's, one second past it when the counter has wrapped: so no two UIDs of a process share
// both, however long it runs and wherever the clock is set. The time starts past the second the
// process began in, and a UID asked for within that second waits for it to end: a process that got
// the id of one that ended in that second (a container's first process, started again) cannot make
// a time that the earlier process made.
struct UidSequence {
  std::mutex mutex;
  std::uint32_t counter = 1;
  std::int64_t seconds = g_ProcessStartSecond + 1;
  bool first = true;
};

UidSequence& Sequence() {
  static UidSequence sequence;
  return sequence;
}

struct UidTick {
  std::uint32_t counter;
  std::int64_t seconds;
};

UidNumbers NumbersOf(const UidTick& tick) {
  return {GetMachineNumber(), AbsoluteValue(static_cast<std::int32_t>(getpid())),
          AbsoluteValue(static_cast<std::int32_t>(tick.seconds)), tick.counter};
}

// Takes the next counter value and its time.
UidTick NextUidTick() {
  UidSequence& sequence = Sequence();
  const std::lock_guard lock(sequence.mutex);
  if (sequence.first) WaitForTheStartSecondToEnd();
  sequence.first = false;
  const std::uint32_t counter = sequence.counter++;
  const std::int64_t floor = counter == 0 ? sequence.seconds + 1 : sequence.seconds;
  sequence.seconds = std::max<std::int64_t>(CoarseSeconds(), floor);
  return {counter, sequence.seconds};
}

// root.machine.process.time.counter, or empty when the root is no valid one or that is longer than
// a UID may be.
std::string OwnFormUid(std::string_view root, const UidNumbers& numbers) {
  root = UsedRoot(root);
  if (UidRootFault(root) != nullptr) return {};
  std::string uid(root);
  for (const std::uint32_t number : {numbers.machine, numbers.process, numbers.seconds, numbers.counter})
    uid += "." + std::to_string(number);
  return uid.size() <= kMaxUidLength ? uid : std::string();
}

void FillRandomly(unsigned char* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got > 0)
      filled += static_cast<std::size_t>(got);
    else if (errno != EINTR)
      break;
  }
  if (filled == size) return;
  // A kernel older than getrandom.
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  if (!urandom.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(size))) {
    std::fputs("no random numbers: getrandom and /dev/urandom both failed\n", stderr);
    std::abort();
  }
}

// "2.25." and a random (version 4) UUID as one unsigned decimal number without leading zeros: a UID
// that needs no root of its own to be unique.
std::string RootlessUid() {
  __extension__ typedef unsigned __int128 Unsigned128;
  std::array<unsigned char, 16> bytes{};
  FillRandomly(bytes.data(), bytes.size());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the variant of RFC 4122
  Unsigned128 value = 0;
  for (const unsigned char byte : bytes) value = value << 8 | byte;
  std::string digits;
  do {
    digits += static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return "2.25." + std::string(digits.rbegin(), digits.rend());
}

}  // namespace

std::string MachineFacts() {
  std::string bytes = LocalAddressBytes();
  AppendLittleEndian(bytes, MachineIdNumber(), 4);
  AppendProcessorFacts(bytes);
  return bytes;
}

std::uint32_t MachineFactsCrc(std::string_view bytes) {
  std::uint32_t crc = 0;
  for (const char byte : bytes)
    crc = (crc >> 8) ^ CrcTable()[(crc ^ static_cast<unsigned char>(byte)) & 0xFF];
  return crc;
}

std::uint32_t GetMachineNumber() {
  // Reading the interfaces and the machine id costs more than the rest of a UID, and every order
  // without a Study Instance UID makes one: the facts are read once, and again a minute later, so
  // a changed address is seen within a minute. The process id, the time and the counter keep the
  // UIDs of this machine unique in between.
  using Clock = std::chrono::steady_clock;
  static std::mutex mutex;
  static std::uint32_t number = 0;
  static Clock::time_point readAt;
  static bool read = false;
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex);
  if (!read || now - readAt >= std::chrono::minutes(1)) {
    number = MachineFactsCrc(MachineFacts());
    readAt = now;
    read = true;
  }
  return number;
}

const char* UidRootFault(std::string_view root) {
  while (root.ends_with('.')) root.remove_suffix(1);
  if (root.empty()) return "it is empty";
  if (root.starts_with("\xEF\xBB\xBF")) return "it begins with a byte-order mark";
  if (root.find_first_not_of("0123456789.") != std::string_view::npos)
    return "it holds a character other than digits and dots";
  for (std::size_t start = 0;;) {
    const std::size_t dot = std::min(root.find('.', start), root.size());
    const std::string_view component = root.substr(start, dot - start);
    if (component.empty()) return "it has an empty component";
    if (component.size() > 1 && component.front() == '0') return "it has a component with a leading zero";
    if (dot == root.size()) return nullptr;
    start = dot + 1;
  }
}

UidRootForm FormOfUidsUnder(std::string_view root) {
  if (UidRootFault(UsedRoot(root)) != nullptr) return UidRootForm::NoRoot;
  UidTick next{};
  {
    UidSequence& sequence = Sequence();
    const std::lock_guard lock(sequence.mutex);
    next = {sequence.counter, std::max<std::int64_t>(CoarseSeconds(), sequence.seconds)};
  }
  return OwnFormUid(root, NumbersOf(next)).empty() ? UidRootForm::TooLong : UidRootForm::Own;
}

std::string UidOf(std::string_view root, const UidNumbers& numbers) {
  // What makes a UID unique is never cut to fit: a root that leaves no room for it, or is no root,
  // gives the form that is unique without one.
  std::string uid = OwnFormUid(root, numbers);
  return uid.empty() ? RootlessUid() : uid;
}

std::string GenerateUID(std::string_view root) { return UidOf(root, NumbersOf(NextUidTick())); }

void SetNextUidCounter(std::uint32_t next) {
  UidSequence& sequence = Sequence();
  const std::lock_guard lock(sequence.mutex);
  sequence.counter = next;
}
