#include "dicom/UidGenerator.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

const std::array<std::string, 3> g_UidRoots = {
    "1.2.300.31415926.48261.1.4",
    "1.2.300.31415926.48261.1.3",
    "1.2.300.31415926.48261.1.2",
};

bool IsDicomUid(std::string_view text) {
  constexpr std::size_t kUidMaximum = 64;
  const bool digitsAndDots =
      std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  return !text.empty() && text.size() <= kUidMaximum && digitsAndDots && text.front() != '.' &&
         text.back() != '.' && text.find("..") == std::string_view::npos;
}

namespace {

std::atomic<std::uint32_t> g_UidCounter{1};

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

void TrimTrailingDots(std::string& text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
}

// Appends as much of `piece` as fits in `limit` characters, then drops any "." left at the end.
// A piece's leading "." is dropped while the UID is still empty.
void AppendWithin(std::string& uid, std::string_view piece, std::size_t limit) {
  if (uid.empty() && piece.starts_with('.')) piece.remove_prefix(1);
  if (uid.size() < limit) uid.append(piece.substr(0, limit - uid.size()));
  TrimTrailingDots(uid);
}

std::uint32_t AbsoluteValue(std::int32_t value) {
  return value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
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

std::string GenerateUID(std::string_view root) {
  const std::uint32_t machine = GetMachineNumber();
  const std::uint32_t counter = g_UidCounter.fetch_add(1);
  const std::uint32_t process = AbsoluteValue(static_cast<std::int32_t>(getpid()));
  const std::uint32_t seconds = AbsoluteValue(static_cast<std::int32_t>(std::time(nullptr)));

  // The time and the counter are what make a UID unique in this process, so they always stay whole;
  // the root, the machine number and the process id give way to them when space runs short.
  const std::string tail = "." + std::to_string(seconds) + "." + std::to_string(counter);
  const std::size_t headLimit = kMaxUidLength - tail.size();
  std::string uid;
  AppendWithin(uid, root.empty() ? std::string_view(g_UidRoots[0]) : root, headLimit);
  AppendWithin(uid, "." + std::to_string(machine), headLimit);
  AppendWithin(uid, "." + std::to_string(process), headLimit);
  AppendWithin(uid, tail, kMaxUidLength);
  return uid;
}
