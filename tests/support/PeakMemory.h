// How much a piece of work raises the process's peak memory: the high-water mark of its resident
// set (VmHWM) is reset through /proc/self/clear_refs, the work runs, and the new mark is compared with
// what the process held before. The work's own allocations that it touches count; what it frees
// before returning counts too, as it would against a memory limit.
#pragma once

#include <fstream>
#include <functional>
#include <string>

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long ProcessStatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// KiB by which the peak rose above the resident set before `work`; -1 when the peak cannot be reset.
inline long PeakMemoryGrowthKiB(const std::function<void()>& work) {
  {
    std::ofstream reset("/proc/self/clear_refs");
    if (!(reset << "5" << std::flush)) return -1;
  }
  const long before = ProcessStatusKiB("VmRSS");
  work();
  const long peak = ProcessStatusKiB("VmHWM");
  return before < 0 || peak < 0 ? -1 : peak - before;
}
