// SIGTERM and SIGINT (the desktop session ending, a kill, Ctrl+C in the terminal that started the
// program) handed to the GUI thread: while the guard lives, each such signal calls `onSignal` from
// the event loop, so the program ends through its own way out (the window ended, the core shut down)
// instead of dying where it stands. One guard at a time; the signals' earlier handling comes back
// when it goes.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>

class QSocketNotifier;

class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void()> onSignal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  std::function<void()> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction previousTerm_ {};
  struct sigaction previousInt_ {};
};
