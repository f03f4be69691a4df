/*
 * Runs ScanMonitoringFolder on a thread of its own, pass after pass, until the destructor sets the
 * event the thread waits on between passes.
 */
#include "service/FolderScanThread.h"

#include <errno.h>

#include <system_error>
#include <utility>

#include "net/hl7/HL7OrderIntake.h"
#include "platform/ServiceDispatcher.h"

std::atomic<int> g_MonitoredFolderPassMs{kMonitoredFolderPassMs};

FolderScanThread::FolderScanThread(std::string folder, bool erase, std::chrono::milliseconds period) {
  if (folder.empty()) return;
  try {
    thread_ = std::thread([this, folder = std::move(folder), erase, period] {
      do ScanMonitoringFolder(folder, erase);
      while (!stop_.WaitFor(period));
    });
  } catch (const std::system_error& error) {
    // The ports go on serving; whoever reads the journal learns that the folder does not.
    DebugTrace(std::string(program_invocation_short_name) +
               ": the monitored folder is not watched: no thread could be started (" + error.what() + ")");
  }
}

FolderScanThread::~FolderScanThread() {
  stop_.Set();
  // The thread uses stop_, so it must end before the members go. With an empty folder or a failed
  // start there is nothing to join.
  if (thread_.joinable()) thread_.join();
}
