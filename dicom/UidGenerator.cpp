#include "dicom/UidGenerator.h"

#include <atomic>

const std::array<std::string, 3> g_UidRoots = {
    "1.2.300.31415926.48261.1.4",
    "1.2.300.31415926.48261.1.3",
    "1.2.300.31415926.48261.1.2",
};

namespace {
std::atomic<std::uint32_t> g_UidCounter{1};
}

// Placeholder until the generator lands.
std::uint32_t GetMachineNumber() { return 0; }

std::string GenerateUID(std::string_view root) {
  std::string uid(root.empty() ? g_UidRoots[0] : std::string(root));
  uid += "." + std::to_string(g_UidCounter.fetch_add(1));
  return uid;
}
