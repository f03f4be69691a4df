/*
 * Keeps each address's holding in two containers, a hash map to look one up and an ordered set to
 * rank them, plus their sum. Add and Remove work out a new holding and pass it to Set, which alone
 * changes all three and so keeps them in step.
 */
#include "platform/AddressShares.h"

#include <algorithm>

void AddressShares::Set(Address address, std::uint64_t held) {
  const auto at = byAddress_.find(address);
  if (at != byAddress_.end()) {
    held_ -= at->second;
    // The set finds a pair by its amount, so the old one must go first, or the address would be
    // ranked twice.
    ranked_.erase({at->second, address});
    if (held == 0) byAddress_.erase(at);
  }
  if (held == 0) return;
  byAddress_[address] = held;
  ranked_.insert({held, address});
  held_ += held;
}

void AddressShares::Add(Address address, std::uint64_t amount) {
  if (amount != 0) Set(address, HeldBy(address) + amount);
}

void AddressShares::Remove(Address address, std::uint64_t amount) {
  const std::uint64_t held = HeldBy(address);
  // Removing more than is held stops at zero instead of wrapping: 5 held less 8 leaves 0.
  Set(address, held - std::min(held, amount));
}

std::uint64_t AddressShares::HeldBy(Address address) const {
  const auto at = byAddress_.find(address);
  return at == byAddress_.end() ? 0 : at->second;
}

std::uint64_t AddressShares::FairPart(std::uint64_t capacity, Address asking) const {
  // Never zero, as the asker counts. Of 90 with two holders, a newcomer's part is 30, a holder's
  // 45.
  const std::size_t sharing = byAddress_.size() + (byAddress_.count(asking) == 0 ? 1 : 0);
  return capacity / sharing;
}

bool AddressShares::WithinFairPart(Address asking, std::uint64_t more, std::uint64_t capacity) const {
  const std::uint64_t held = HeldBy(asking);
  return more <= capacity && held + more <= FairPart(capacity, asking);
}

std::optional<AddressShares::Address> AddressShares::HoldingMost(std::optional<Address> except) const {
  for (const auto& [held, address] : ranked_)
    if (address != except) return address;
  return std::nullopt;
}

void AddressShares::FromMost(const std::function<bool(Address address, std::uint64_t held)>& visit) const {
  for (const auto& [held, address] : ranked_)
    if (visit(address, held)) return;
}
