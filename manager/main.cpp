// The manager program: the start-up sequence with the real settings files, systemd and the desktop,
// then the main window; the server core is shut down once the window has ended. Every Qt object,
// the window and its notification-area icon included, is gone before the QApplication. SIGTERM and
// SIGINT take the same way out from the first line to the last.
#include <QApplication>

#include "manager/app/CRerazWorklistServerApp.h"
#include "manager/app/ProgramInfo.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/ProgramIcon.h"
#include "manager/ui/TerminationSignals.h"
#include "manager/window/CRerazWorklistServerDlg.h"
#include "platform/DescriptorLimit.h"
#include "platform/SystemdServiceControl.h"

int main(int argc, char** argv) {
  TerminationSignals endOnSignal;
  RaiseDescriptorLimit();  // the manager may serve the ports itself
  QApplication application(argc, argv);
  endOnSignal.DeliverThroughEventLoop();
  // The dialogs opened from the main window carry the program's icon too.
  QApplication::setWindowIcon(ProgramIcon());
  SystemdServiceControl serviceControl;
  ManagerStartup startup;
  startup.programPath = RunningProgramPath();
  startup.dataRoot = DefaultDataRoot();
  startup.serviceControl = &serviceControl;
  startup.messages = &Desktop();
  startup.waitCursor = &Desktop();
  startup.endRequested = [] { return TerminationRequested(); };
  startup.runMainWindow = [] {
    CRerazWorklistServerDlg window;
    window.Run();
  };
  theApp.InitInstance(std::move(startup));
  return theApp.ExitInstance();
}
