// What one request or message in progress holds of the bytes that everything being received
// shares, the DICOM port's requests and the HL7 port's open messages together
// (g_UnfinishedRequestBudgetBytes), counted by the peer's address (AddressShares). An address may
// hold all that no other address is waiting for, so a lone engine's documents use the whole budget.
// When the budget is full and a share of another address must grow, room is made for it only while
// its address asks no more than its fair part: the address holding most, and more than a fair part,
// yields its largest share (of two alike, the newest), which is cut short. Its owner learns it from
// Cut() and from the wake it gave, which runs at once; the bytes count as free only once the owner
// lets them go (Resize(0)), and the asker waits for them a moment at most (kBudgetRoomWaitMs),
// while nobody else takes them. Nothing is cut while the budget has room for the growth.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>

enum class ShareResize {
  Done,        // the share is the size asked
  PastBudget,  // the growth would take what every share holds past the budget, and no room is made
               // for it: its address holds its fair part or more with it, no other address holds
               // more than a fair part, or the room did not come within the wait
  Cut,         // the share was cut short to make room for another address's: it can only shrink
};

class RequestBudgetShare {
 public:
  // `wake` wakes the owner's thread when the share is cut while it waits for bytes (a shutdown of
  // its socket's reading side); it runs on the cutting thread under the budget's lock, so it takes
  // no lock that is held while a share is resized.
  explicit RequestBudgetShare(const in_addr& address, std::function<void()> wake = {});
  ~RequestBudgetShare();
  RequestBudgetShare(const RequestBudgetShare&) = delete;
  RequestBudgetShare& operator=(const RequestBudgetShare&) = delete;

  // Makes the share `bytes`; when the growth does not fit, the share is kept as it was. A share
  // that shrinks always fits (Cut for a cut share but at 0).
  ShareResize Resize(std::uint64_t bytes);
  std::uint64_t Bytes() const { return bytes_; }
  // Whether the share was cut short to make room for another address's: the owner ends what it
  // holds the bytes for and lets them go.
  bool Cut() const { return cut_.load(); }

 private:
  friend class RequestBudget;

  const std::uint32_t address_;
  const std::function<void()> wake_;
  // Written by the owner under the budget's lock; read there by others.
  std::uint64_t bytes_ = 0;
  // When the share began to hold bytes, in the order of all shares: the newest yields first.
  std::uint64_t begun_ = 0;
  std::atomic<bool> cut_{false};
};

// What every share holds together now, those cut short until they are let go.
std::uint64_t UnfinishedRequestBytes();
// What the shares of `address` hold together now, those cut short aside.
std::uint64_t UnfinishedRequestBytesFrom(const in_addr& address);
