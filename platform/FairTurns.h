// A few turns that many peers' work shares (the searches that may hold a database connection at
// once), given by peer address: while turns are free anyone takes one at once; while some wait, a
// turn that comes free goes to the waiting address that holds fewest turns, and of those alike to
// the one that has waited longest since it was last given one. So an address with nothing running
// is served next however many searches other addresses have queued, and the addresses take turns
// round: one of each waiting address a round, whatever each has waiting. Within an address, first
// come first served.
//
// A turn is a time slice: the holder of a long piece of work asks OthersWaiting() between steps
// and, when some wait, gives its turn back and queues again (Turn::Pass), going on after them.
//
// A waiter sleeps on its own condition and is woken when its turn is given to it; besides that it
// looks, once a recheck period, whether it is still wanted (its peer may have gone), and leaves the
// queue when it is not. No broadcast, no short timer: thousands of waiters cost nothing but memory.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>

class FairTurns {
 public:
  using Address = std::uint32_t;

  // At most `turns` are held at once; a waiter asks whether it is still wanted every `recheck`.
  explicit FairTurns(std::size_t turns, std::chrono::milliseconds recheck = std::chrono::milliseconds(500));
  FairTurns(const FairTurns&) = delete;
  FairTurns& operator=(const FairTurns&) = delete;

  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    ~Turn();

    bool Taken() const { return turns_ != nullptr; }
    // Whether any work waits for a turn.
    bool OthersWaiting() const;
    // When others wait: gives the turn back and waits for it again behind them. False when the
    // work was no longer wanted before the turn came back (the turn is then not held).
    bool Pass(const std::function<bool()>& keepWaiting);
    // Gives the turn back now.
    void Release();

   private:
    friend class FairTurns;
    Turn(FairTurns* turns, Address address) : turns_(turns), address_(address) {}
    FairTurns* turns_ = nullptr;
    Address address_ = 0;
  };

  // A turn for work of `address`: at once when one is free and nobody waits, else once it is given.
  // Not taken (Taken() false) when `keepWaiting` says, at a recheck, that the work is not wanted.
  Turn Take(Address address, const std::function<bool()>& keepWaiting);

  // Changes how many turns there are (tests lower it); waiters are let in when it grows.
  void SetTurns(std::size_t turns);

  std::size_t Holding() const;
  std::size_t Waiting() const { return waiting_.load(); }

 private:
  struct Waiter {
    std::condition_variable woken;
    bool given = false;
  };
  struct Line {
    std::uint64_t held = 0;
    std::deque<Waiter*> waiters;
    // When it joined the addresses that wait (or was last given a turn while more of it waited).
    std::uint64_t since = 0;
  };
  // The order in which waiting addresses are given turns.
  using Rank = std::tuple<std::uint64_t, std::uint64_t, Address>;

  static Rank RankOf(Address address, const Line& line) { return {line.held, line.since, address}; }
  void GiveBack(Address address);
  // Gives free turns to waiters while both are there. Under the lock.
  void HandOn();
  void Forget(Address address);

  mutable std::mutex mutex_;
  std::size_t turns_;
  const std::chrono::milliseconds recheck_;
  std::size_t holding_ = 0;
  std::uint64_t sequence_ = 0;
  std::unordered_map<Address, Line> lines_;  // the addresses holding or waiting
  std::set<Rank> ready_;                     // the addresses with waiters
  std::atomic<std::size_t> waiting_{0};
};
