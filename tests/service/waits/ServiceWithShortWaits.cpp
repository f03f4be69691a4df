// The service program with short waits: the start's wait for another program's lock, the worker's
// period and the monitored folder's passes (a file taken at the pass after the one that first saw
// it), so that a test sees a start leave its preparation for a lock, and the worker bring the file
// up once the lock goes, within moments.
#include "net/hl7/HL7OrderIntake.h"
#include "service/FolderScanThread.h"
#include "service/ServiceFrame.h"
#include "service/ServiceProgram.h"
#include "worklist/DatabaseFiles.h"

int main(int argc, char** argv) {
  g_LockWaitAtOpenMs = 300;
  g_ServiceSlowWorkMs = 50;
  g_MonitoredFolderPassMs = 50;
  g_MonitoredFileQuietMs = 0;
  return RunServiceProgram(argc, argv);
}
