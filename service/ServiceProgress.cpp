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
  const bool begun = progress.what != what_;
  what_ = progress.what;
  lastText_ = text;
  notified_ = now;
  std::string notification = "STATUS=" + text;
  if (phase_ == Phase::Starting)
    notification = Format("EXTEND_TIMEOUT_USEC=%lld\n",
                          static_cast<long long>(std::chrono::microseconds(kStartExtension).count())) +
                   notification;
  NotifySystemd(notification);
  if (begun || now - journalledAt_ >= kJournalPeriod) Journal(text);
}

void ServiceProgress::Ended() {
  if (!lastText_.empty() && lastText_ != journalled_) Journal(lastText_);
  what_.clear();
  lastText_.clear();
  NotifySystemd("STATUS=");
}

void ServiceProgress::Journal(const std::string& text) {
  DebugTrace(std::string(program_invocation_short_name) + ": " + text);
  journalled_ = text;
  journalledAt_ = Clock::now();
}
