#include "net/ConnectionAdmission.h"

#include <mutex>
#include <unordered_map>

#include "net/ConnectionLimits.h"
#include "platform/Text.h"

namespace {

struct Counts {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, int> byAddress;  // open ones; an address with none is not listed
  int open = 0;
};

// Never destroyed: a connection may end while the process does.
Counts& TheCounts() {
  static Counts* counts = new Counts;
  return *counts;
}

}  // namespace

std::unique_ptr<ConnectionAdmission> ConnectionAdmission::Admit(const in_addr& address,
                                                                std::string& refusal) {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  if (counts.open >= MaxOpenConnections()) {
    refusal = Format("the server holds %d connections, as many as it keeps open", counts.open);
    return nullptr;
  }
  const auto at = counts.byAddress.find(address.s_addr);
  if (at != counts.byAddress.end() && at->second >= MaxConnectionsPerAddress()) {
    refusal = Format("the address holds %d connections, as many as one address may", at->second);
    return nullptr;
  }
  ++counts.byAddress[address.s_addr];
  ++counts.open;
  return std::unique_ptr<ConnectionAdmission>(new ConnectionAdmission(address.s_addr));
}

ConnectionAdmission::~ConnectionAdmission() {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  const auto at = counts.byAddress.find(address_);
  if (at != counts.byAddress.end() && --at->second <= 0) counts.byAddress.erase(at);
  --counts.open;
}

int ConnectionAdmission::OpenFrom(const in_addr& address) {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  const auto at = counts.byAddress.find(address.s_addr);
  return at == counts.byAddress.end() ? 0 : at->second;
}

int ConnectionAdmission::Open() {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  return counts.open;
}
