// SIGTERM and SIGINT (the desktop session ending, a kill, Ctrl+C in the terminal that started the
// program) end the program as its Exit does, wherever it stands: made first in main, the guard
// catches them from there to main's end, so none ends the process by the default action and the
// in-process server always gets its orderly stop.
//
// A signal sets the flag that TerminationRequested reads at once, so the start-up can stop at its
// next step before any event loop runs. Once DeliverThroughEventLoop has been called, the event loop
// (the main window's, or that of a message box or dialog open at the moment) also ends every window:
// the popup menu closes, the modal dialogs are cancelled, the innermost first, then every other
// top-level dialog, the main window among them, as Escape would; and a dialog opened after that is
// cancelled as soon as it shows, so no box waits for a person who is not there. One guard at a time;
// the signals' earlier handling comes back when it goes.
#pragma once

#include <signal.h>

#include <QPointer>

class QObject;
class QSocketNotifier;

class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Needs the application object; a signal that came before is handled at the first event loop.
  void DeliverThroughEventLoop();

 private:
  QPointer<QSocketNotifier> notifier_;  // owned by the application object, which may go first
  QPointer<QObject> dialogCloser_;
  struct sigaction previousTerm_ {};
  struct sigaction previousInt_ {};
};

// True from the first SIGTERM or SIGINT while a guard lives.
bool TerminationRequested();
