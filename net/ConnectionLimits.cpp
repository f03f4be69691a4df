#include "net/ConnectionLimits.h"

std::atomic<int> g_SetUpDeadlineMs{kSetUpDeadlineMs};
std::atomic<int> g_HL7MessageDeadlineMs{kHL7MessageDeadlineMs};

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline, int limit) {
  const auto now = std::chrono::steady_clock::now();
  if (deadline <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return left < limit ? static_cast<int>(left) : limit;
}
