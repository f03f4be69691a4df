#include "net/RequestBudgetShare.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "net/ConnectionLimits.h"

namespace {

std::atomic<std::uint64_t> g_HeldBytes{0};

// What the shares of each address hold, for the addresses that hold any.
std::mutex g_AddressMutex;
std::unordered_map<std::uint32_t, std::uint64_t> g_HeldByAddress;

}  // namespace

RequestBudgetShare::~RequestBudgetShare() { Resize(0); }

ShareResize RequestBudgetShare::Resize(std::uint64_t bytes) {
  if (!address_) return ResizeWithinBudget(bytes);
  const std::lock_guard<std::mutex> lock(g_AddressMutex);
  std::uint64_t& held = g_HeldByAddress[*address_];
  if (bytes > bytes_ &&
      held + (bytes - bytes_) > g_UnfinishedRequestBudgetBytes.load() / kAddressBudgetParts) {
    if (held == 0) g_HeldByAddress.erase(*address_);
    return ShareResize::PastAddressPart;
  }
  const std::uint64_t before = bytes_;
  const ShareResize resized = ResizeWithinBudget(bytes);
  held = held - before + bytes_;
  if (held == 0) g_HeldByAddress.erase(*address_);
  return resized;
}

ShareResize RequestBudgetShare::ResizeWithinBudget(std::uint64_t bytes) {
  if (bytes <= bytes_) {
    g_HeldBytes.fetch_sub(bytes_ - bytes);
    bytes_ = bytes;
    return ShareResize::Done;
  }
  const std::uint64_t budget = g_UnfinishedRequestBudgetBytes.load();
  const std::uint64_t limit = bytes <= kSmallRequestBytes ? budget : budget - budget / 4;
  const std::uint64_t growth = bytes - bytes_;
  std::uint64_t held = g_HeldBytes.load();
  do {
    if (held + growth > limit) return ShareResize::PastBudget;
  } while (!g_HeldBytes.compare_exchange_weak(held, held + growth));
  bytes_ = bytes;
  return ShareResize::Done;
}

std::uint64_t UnfinishedRequestBytes() { return g_HeldBytes.load(); }

std::uint64_t UnfinishedRequestBytesFrom(const in_addr& address) {
  const std::lock_guard<std::mutex> lock(g_AddressMutex);
  const auto held = g_HeldByAddress.find(address.s_addr);
  return held == g_HeldByAddress.end() ? 0 : held->second;
}
