/*
 * Hands out a limited number of turns under one mutex. Take grants a turn at once or queues a
 * Waiter, and HandOn, run when a turn comes back or their number is set, serves the first address
 * in ready_. The ranks there are copies built from held and since, so an address's entry is erased
 * before either changes and inserted again afterwards. A Turn gives itself back on destruction, so
 * it must not outlive its FairTurns.
 */
#include "platform/FairTurns.h"

#include <algorithm>
#include <utility>

FairTurns::FairTurns(std::size_t turns, std::chrono::milliseconds recheck)
    : turns_(turns), recheck_(recheck) {}

FairTurns::Turn FairTurns::Take(Address address, const std::function<bool()>& keepWaiting) {
  std::unique_lock<std::mutex> lock(mutex_);
  Line& line = lines_[address];
  if (holding_ < turns_ && ready_.empty()) {
    ++holding_;
    ++line.held;
    return Turn(this, address);
  }
  Waiter waiter;
  if (line.waiters.empty()) {
    line.since = ++sequence_;
    ready_.insert(RankOf(address, line));
  }
  // The queue points into this stack frame, so Take may return only after HandOn or the code below
  // has taken the waiter out.
  line.waiters.push_back(&waiter);
  ++waiting_;
  while (!waiter.given) {
    if (waiter.woken.wait_for(lock, recheck_) == std::cv_status::no_timeout) continue;
    if (waiter.given) break;
    // Asked outside the lock: it may look at a socket.
    lock.unlock();
    const bool wanted = keepWaiting();
    lock.lock();
    // A turn given while the lock was free is kept even if unwanted: it is already counted as
    // held, and the returned Turn will give it back.
    if (wanted || waiter.given) continue;
    Line& mine = lines_[address];
    ready_.erase(RankOf(address, mine));
    mine.waiters.erase(std::find(mine.waiters.begin(), mine.waiters.end(), &waiter));
    if (!mine.waiters.empty()) ready_.insert(RankOf(address, mine));
    --waiting_;
    Forget(address);
    return Turn();
  }
  // HandOn counted the turn held and the waiter no longer waiting.
  return Turn(this, address);
}

void FairTurns::HandOn() {
  while (holding_ < turns_ && !ready_.empty()) {
    const Address address = std::get<2>(*ready_.begin());
    ready_.erase(ready_.begin());
    Line& line = lines_[address];
    Waiter* const waiter = line.waiters.front();
    line.waiters.pop_front();
    ++line.held;
    ++holding_;
    --waiting_;
    if (!line.waiters.empty()) {
      // A fresh number sends the address behind its equals. With one turn, A at 1 and B at 2, A is
      // served and moves to 3, so B is next.
      line.since = ++sequence_;
      ready_.insert(RankOf(address, line));
    }
    waiter->given = true;
    // Notified under the lock, as the condition is gone once the waiter's Take returns.
    waiter->woken.notify_one();
  }
}

void FairTurns::GiveBack(Address address) {
  const std::lock_guard<std::mutex> lock(mutex_);
  Line& line = lines_[address];
  if (!line.waiters.empty()) ready_.erase(RankOf(address, line));
  --line.held;
  --holding_;
  if (!line.waiters.empty()) ready_.insert(RankOf(address, line));
  Forget(address);
  HandOn();
}

void FairTurns::Forget(Address address) {
  const auto at = lines_.find(address);
  if (at != lines_.end() && at->second.held == 0 && at->second.waiters.empty()) lines_.erase(at);
}

void FairTurns::SetTurns(std::size_t turns) {
  const std::lock_guard<std::mutex> lock(mutex_);
  turns_ = turns;
  HandOn();
}

std::size_t FairTurns::Holding() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return holding_;
}

FairTurns::Turn::Turn(Turn&& other) noexcept
    : turns_(std::exchange(other.turns_, nullptr)), address_(other.address_) {}

FairTurns::Turn& FairTurns::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    Release();
    turns_ = std::exchange(other.turns_, nullptr);
    address_ = other.address_;
  }
  return *this;
}

FairTurns::Turn::~Turn() { Release(); }

void FairTurns::Turn::Release() {
  // Cleared before the call, so a second Release does nothing.
  if (turns_ != nullptr) std::exchange(turns_, nullptr)->GiveBack(address_);
}

bool FairTurns::Turn::OthersWaiting() const { return turns_ != nullptr && turns_->Waiting() > 0; }

bool FairTurns::Turn::Pass(const std::function<bool()>& keepWaiting) {
  if (!OthersWaiting()) return Taken();
  FairTurns* const turns = turns_;
  // Given back first, so that HandOn can pass it to a waiter before this work queues again.
  Release();
  *this = turns->Take(address_, keepWaiting);
  return Taken();
}
