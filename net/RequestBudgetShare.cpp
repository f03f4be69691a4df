#include "net/RequestBudgetShare.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "net/ConnectionLimits.h"
#include "platform/AddressShares.h"

// Every share, under one lock: what they hold, by address, and the room being made.
class RequestBudget {
 public:
  // Never destroyed: a connection thread still ending at the process's exit may give its share back.
  static RequestBudget& Of() {
    static RequestBudget& budget = *new RequestBudget;
    return budget;
  }

  ShareResize Resize(RequestBudgetShare& share, std::uint64_t bytes) {
    // The owner alone writes its size: one that stays as it is needs no lock.
    if (bytes == share.bytes_) return share.Cut() && bytes > 0 ? ShareResize::Cut : ShareResize::Done;
    std::unique_lock<std::mutex> lock(mutex_);
    if (bytes <= share.bytes_) {
      Shrink(share, bytes);
      return share.Cut() && bytes > 0 ? ShareResize::Cut : ShareResize::Done;
    }
    if (share.Cut()) return ShareResize::Cut;
    const std::uint64_t growth = bytes - share.bytes_;
    const std::uint64_t budget = g_UnfinishedRequestBudgetBytes.load();
    if (held_ + reserved_ + growth <= budget) {
      Grow(share, growth);
      return ShareResize::Done;
    }
    if (!byAddress_.WithinFairPart(share.address_, growth, budget) ||
        !MakeRoom(share.address_, growth, budget))
      return ShareResize::PastBudget;
    // The room comes as those cut short let go; meanwhile it is this share's, nobody else's.
    reserved_ += growth;
    const auto ends = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_BudgetRoomWaitMs.load());
    const bool roomOrCut =
        roomFreed_.wait_until(lock, ends, [&] { return share.Cut() || held_ + reserved_ <= budget; });
    const ShareResize outcome = share.Cut() ? ShareResize::Cut
                                : roomOrCut ? ShareResize::Done
                                            : ShareResize::PastBudget;
    reserved_ -= growth;
    if (outcome == ShareResize::Done) Grow(share, growth);
    roomFreed_.notify_all();
    return outcome;
  }

  std::uint64_t Held() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  std::uint64_t HeldBy(std::uint32_t address) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return byAddress_.HeldBy(address);
  }

 private:
  void Grow(RequestBudgetShare& share, std::uint64_t growth) {
    if (share.bytes_ == 0) {
      share.begun_ = ++begun_;
      open_[share.address_].push_back(&share);
    }
    share.bytes_ += growth;
    held_ += growth;
    byAddress_.Add(share.address_, growth);
  }

  void Shrink(RequestBudgetShare& share, std::uint64_t bytes) {
    const std::uint64_t freed = share.bytes_ - bytes;
    if (freed == 0) return;
    share.bytes_ = bytes;
    held_ -= freed;
    if (share.Cut()) {
      cutPending_ -= freed;
    } else {
      byAddress_.Remove(share.address_, freed);
      if (bytes == 0) Forget(share);
    }
    roomFreed_.notify_all();
  }

  // Takes the share out of those that may be cut.
  void Forget(const RequestBudgetShare& share) {
    const auto at = open_.find(share.address_);
    if (at == open_.end()) return;
    std::erase(at->second, &share);
    if (at->second.empty()) open_.erase(at);
  }

  // The share of `address` that yields first: its largest, of two alike the newest; none in `spared`.
  RequestBudgetShare* Yielding(std::uint32_t address, const std::vector<RequestBudgetShare*>& spared) const {
    const auto at = open_.find(address);
    if (at == open_.end()) return nullptr;
    RequestBudgetShare* yielding = nullptr;
    for (RequestBudgetShare* share : at->second) {
      if (std::find(spared.begin(), spared.end(), share) != spared.end()) continue;
      if (yielding == nullptr || share->bytes_ > yielding->bytes_ ||
          (share->bytes_ == yielding->bytes_ && share->begun_ > yielding->begun_))
        yielding = share;
    }
    return yielding;
  }

  // Cuts short, from the addresses holding most, shares enough that `growth` fits once they and
  // those cut before have let go; true then. Only an address that holds more than the asker's fair
  // part yields, and none at all when that would not make room enough: nothing is cut in vain.
  bool MakeRoom(std::uint32_t asking, std::uint64_t growth, std::uint64_t budget) {
    const std::uint64_t wanted = held_ + reserved_ + growth;
    if (wanted <= budget + cutPending_) return true;
    const std::uint64_t fair = byAddress_.FairPart(budget, asking);
    AddressShares left = byAddress_;
    std::vector<RequestBudgetShare*> yielding;
    for (std::uint64_t freed = 0; wanted > budget + cutPending_ + freed;) {
      const std::optional<std::uint32_t> most = left.HoldingMost(asking);
      if (!most || left.HeldBy(*most) <= fair) return false;
      RequestBudgetShare* share = Yielding(*most, yielding);
      if (share == nullptr) return false;
      yielding.push_back(share);
      freed += share->bytes_;
      left.Remove(*most, share->bytes_);
    }
    for (RequestBudgetShare* share : yielding) CutShort(*share);
    return true;
  }

  void CutShort(RequestBudgetShare& share) {
    share.cut_.store(true);
    byAddress_.Remove(share.address_, share.bytes_);
    Forget(share);
    cutPending_ += share.bytes_;
    if (share.wake_) share.wake_();
    // A cut share whose owner waits here for room of its own stops waiting.
    roomFreed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable roomFreed_;
  // What the shares not cut short hold, by address.
  AddressShares byAddress_;
  // Those shares, by address.
  std::unordered_map<std::uint32_t, std::vector<RequestBudgetShare*>> open_;
  // What every share holds, those cut short until they let go.
  std::uint64_t held_ = 0;
  // What the shares cut short hold until they let go.
  std::uint64_t cutPending_ = 0;
  // The growths waiting for the room made for them.
  std::uint64_t reserved_ = 0;
  std::uint64_t begun_ = 0;
};

RequestBudgetShare::RequestBudgetShare(const in_addr& address, std::function<void()> wake)
    : address_(address.s_addr), wake_(std::move(wake)) {}

RequestBudgetShare::~RequestBudgetShare() { Resize(0); }

ShareResize RequestBudgetShare::Resize(std::uint64_t bytes) {
  return RequestBudget::Of().Resize(*this, bytes);
}

std::uint64_t UnfinishedRequestBytes() { return RequestBudget::Of().Held(); }

std::uint64_t UnfinishedRequestBytesFrom(const in_addr& address) {
  return RequestBudget::Of().HeldBy(address.s_addr);
}
