#include "service/FolderScanThread.h"

#include <utility>

#include "net/hl7/HL7OrderIntake.h"

FolderScanThread::FolderScanThread(std::string folder, bool erase, std::chrono::milliseconds period) {
  if (folder.empty()) return;
  thread_ = std::thread([this, folder = std::move(folder), erase, period] {
    do ScanMonitoringFolder(folder, erase);
    while (!stop_.WaitFor(period));
  });
}

FolderScanThread::~FolderScanThread() {
  stop_.Set();
  if (thread_.joinable()) thread_.join();
}
