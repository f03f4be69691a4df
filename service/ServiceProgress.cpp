/*
 * Turns the reports of long work into systemd status messages and a sparser trail of journal
 * lines. Progress remembers the last text and when each output was last written; Ended uses that
 * to write a closing line, then clears the work's name so that the next piece counts as begun.
 */
#include "service/ServiceProgress.h"

#include <errno.h>

#include "platform/ServiceDispatcher.h"
#include "platform/Text.h"

void ServiceProgress::Progress(const WorkProgress& progress, bool withinStep) {
  const Clock::time_point now = Clock::now();
  // Within a step nothing has moved on: it only renews what systemd was told.
  if (withinStep && now - notified_ < kWithinStepPeriod) return;
  const std::string text =
      Format("%s: %lld of %lld %s done", progress.what.c_str(), static_cast<long long>(progress.done),
             static_cast<long long>(progress.total), progress.unit);
  // Compared before what_ is overwritten; a new piece of work is journalled at once, whatever the
  // period.
  const bool begun = progress.what != what_;
  what_ = progress.what;
  lastText_ = text;
  notified_ = now;
  NotifySystemd(StartExtension() + "STATUS=" + text);
  if (begun || now - journalledAt_ >= kJournalPeriod) Journal(text);
}

void ServiceProgress::Ended() {
  // The last text may have been held back by kJournalPeriod; one already journalled is not
  // repeated.
  if (!lastText_.empty() && lastText_ != journalled_) Journal(lastText_);
  what_.clear();
  lastText_.clear();
  NotifySystemd("STATUS=");
}

void ServiceProgress::WaitsForLock(const std::string& what) {
  // Said to systemd only: the journal gets the outcome of the wait.
  NotifySystemd(what.empty() ? std::string("STATUS=") : StartExtension() + "STATUS=" + what);
}

std::string ServiceProgress::StartExtension() const {
  if (phase_ != Phase::Starting) return {};
  // The line feed separates this assignment from the STATUS= that follows; 30 seconds is sent as
  // 30000000.
  return Format("EXTEND_TIMEOUT_USEC=%lld\n",
                static_cast<long long>(std::chrono::microseconds(kStartExtension).count()));
}

void ServiceProgress::Journal(const std::string& text) {
  DebugTrace(std::string(program_invocation_short_name) + ": " + text);
  journalled_ = text;
  journalledAt_ = Clock::now();
}
