// Waiting for a state that another thread or process brings about (a port that answers, a row
// stored, a record saved), looked at every 10 ms. The deadline is generous: on a busy machine a peer
// is slow to start, and a test must not fail for that.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// True once `reached` holds; false when it still does not after `deadline`.
inline bool WaitForState(const std::function<bool()>& reached,
                         std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!reached()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
