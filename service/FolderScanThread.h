// The monitored folder's passes on a thread of their own, so that a long pass (a folder full of
// orders, a share that is slow to answer) never holds back the worker loop's saving of association
// records.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/ManualResetEvent.h"

// How often the service passes over the monitored folder, in milliseconds. Test programs lower it.
inline constexpr int kMonitoredFolderPassMs = 5000;
extern std::atomic<int> g_MonitoredFolderPassMs;

class FolderScanThread {
 public:
  // A pass over `folder` every `period`, the first at once; none when the folder is empty.
  FolderScanThread(std::string folder, bool erase, std::chrono::milliseconds period);
  // Waits for the pass that runs, if any.
  ~FolderScanThread();
  FolderScanThread(const FolderScanThread&) = delete;
  FolderScanThread& operator=(const FolderScanThread&) = delete;

 private:
  ManualResetEvent stop_;
  std::thread thread_;
};
