#include "net/RequestBudgetShare.h"

#include <atomic>

#include "net/ConnectionLimits.h"

namespace {

std::atomic<std::uint64_t> g_HeldBytes{0};

}  // namespace

RequestBudgetShare::~RequestBudgetShare() { Resize(0); }

bool RequestBudgetShare::Resize(std::uint64_t bytes) {
  if (bytes <= bytes_) {
    g_HeldBytes.fetch_sub(bytes_ - bytes);
    bytes_ = bytes;
    return true;
  }
  const std::uint64_t budget = g_UnfinishedRequestBudgetBytes.load();
  const std::uint64_t limit = bytes <= kSmallRequestBytes ? budget : budget - budget / 4;
  const std::uint64_t growth = bytes - bytes_;
  std::uint64_t held = g_HeldBytes.load();
  do {
    if (held + growth > limit) return false;
  } while (!g_HeldBytes.compare_exchange_weak(held, held + growth));
  bytes_ = bytes;
  return true;
}

std::uint64_t UnfinishedRequestBytes() { return g_HeldBytes.load(); }
