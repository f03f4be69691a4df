// What each peer address holds of one thing that peers share (the bytes being received, places in
// the connection table, the answers waiting for their peers), so that the thing is shared by
// address only when it is contended: an address may use all that no other address is waiting for,
// and when another address needs room, the one holding most yields first. The owner of the thing
// decides when it is full and what yields (a frame cut short, a connection closed); this counts and
// ranks. Not locked: it is used under the lock of the thing it counts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

class AddressShares {
 public:
  using Address = std::uint32_t;

  // What `address` holds grows or shrinks by `amount`; an address that holds nothing is forgotten.
  void Add(Address address, std::uint64_t amount);
  void Remove(Address address, std::uint64_t amount);

  std::uint64_t HeldBy(Address address) const;
  std::uint64_t Held() const { return held_; }
  // The addresses that hold any.
  std::size_t Holders() const { return byAddress_.size(); }

  // An address's fair part of `capacity`: an equal part for every address that holds any, `asking`
  // counted among them whether it holds any yet or not.
  std::uint64_t FairPart(std::uint64_t capacity, Address asking) const;
  // Whether `asking`, grown by `more`, would still hold no more than its fair part: only then may
  // room be made for it from another address.
  bool WithinFairPart(Address asking, std::uint64_t more, std::uint64_t capacity) const;

  // The address holding most other than `except`; none when no other holds any. Of two that hold
  // alike, the lower address, so that the choice does not depend on the order of arrival.
  std::optional<Address> HoldingMost(std::optional<Address> except = std::nullopt) const;
  // Visits the addresses from the one holding most to the one holding least, until `visit` returns
  // true (it found what it looked for).
  void FromMost(const std::function<bool(Address address, std::uint64_t held)>& visit) const;

 private:
  // Largest first; of equal holdings the lower address first.
  struct MostFirst {
    bool operator()(const std::pair<std::uint64_t, Address>& a,
                    const std::pair<std::uint64_t, Address>& b) const {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    }
  };

  void Set(Address address, std::uint64_t held);

  std::unordered_map<Address, std::uint64_t> byAddress_;
  std::set<std::pair<std::uint64_t, Address>, MostFirst> ranked_;
  std::uint64_t held_ = 0;
};
