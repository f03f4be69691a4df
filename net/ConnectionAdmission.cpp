#include "net/ConnectionAdmission.h"

#include <mutex>
#include <unordered_map>

#include "net/ConnectionLimits.h"
#include "platform/Text.h"

namespace {

struct Counts {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, int> inSetUp;  // by address; an address with none is not listed
  int open = 0;
};

// Never destroyed: a connection may end while the process does.
Counts& TheCounts() {
  static Counts* counts = new Counts;
  return *counts;
}

void LeaveSetUp(Counts& counts, std::uint32_t address) {
  const auto at = counts.inSetUp.find(address);
  if (at != counts.inSetUp.end() && --at->second <= 0) counts.inSetUp.erase(at);
}

}  // namespace

std::unique_ptr<ConnectionAdmission> ConnectionAdmission::Admit(const in_addr& address,
                                                                std::string& refusal) {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  const int maxOpen = MaxOpenConnections();
  if (counts.open >= maxOpen) {
    refusal = Format("the server holds %d connections, as many as it keeps open", counts.open);
    return nullptr;
  }
  const auto at = counts.inSetUp.find(address.s_addr);
  const int maxSetUp = g_MaxSetUpConnectionsPerAddress.load();
  if (at != counts.inSetUp.end() && at->second >= maxSetUp) {
    refusal = Format("the address has %d connections that have not yet sent their association or message",
                     at->second);
    return nullptr;
  }
  ++counts.inSetUp[address.s_addr];
  ++counts.open;
  return std::unique_ptr<ConnectionAdmission>(new ConnectionAdmission(address.s_addr));
}

ConnectionAdmission::~ConnectionAdmission() {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  if (inSetUp_) LeaveSetUp(counts, address_);
  --counts.open;
}

void ConnectionAdmission::EndSetUp() {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  if (inSetUp_) LeaveSetUp(counts, address_);
  inSetUp_ = false;
}

int ConnectionAdmission::InSetUp(const in_addr& address) {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  const auto at = counts.inSetUp.find(address.s_addr);
  return at == counts.inSetUp.end() ? 0 : at->second;
}

int ConnectionAdmission::Open() {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  return counts.open;
}
