// What the service says while long work on its database runs (LongWork): during the start, before
// it is ready, every step extends systemd's start time-out (EXTEND_TIMEOUT_USEC) and says how far
// the work has got (STATUS=), so that a large file's first open is waited for and not killed and
// begun again; once the service runs, STATUS= alone. The journal gets a line when a piece of work
// begins, every few seconds while it runs, and when it ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "worklist/LongWork.h"

class ServiceProgress : public LongWork {
 public:
  enum class Phase { Starting, Running };

  // Within a step, systemd is told again this often (and within that the start time-out it extends).
  static constexpr auto kWithinStepPeriod = std::chrono::seconds(1);
  static constexpr auto kStartExtension = std::chrono::seconds(30);
  static constexpr auto kJournalPeriod = std::chrono::seconds(5);

  ServiceProgress(Phase phase, std::function<bool()> stopRequested)
      : phase_(phase), stopRequested_(std::move(stopRequested)) {}

  bool StopRequested() override { return stopRequested_(); }
  void Progress(const WorkProgress& progress, bool withinStep) override;
  void Ended() override;
  void WaitsForLock(const std::string& what) override;

 private:
  using Clock = std::chrono::steady_clock;

  void Journal(const std::string& text);
  // What extends systemd's start time-out before the service is ready, with its line feed; empty once
  // it runs.
  std::string StartExtension() const;

  const Phase phase_;
  const std::function<bool()> stopRequested_;
  std::string what_;        // the work in hand
  std::string lastText_;    // where it stood when last told
  std::string journalled_;  // the text of the last journal line
  Clock::time_point notified_{};
  Clock::time_point journalledAt_{};
};
