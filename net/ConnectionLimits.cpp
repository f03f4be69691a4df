#include "net/ConnectionLimits.h"

#include <algorithm>

#include "platform/DescriptorLimit.h"

std::atomic<int> g_SetUpDeadlineMs{kSetUpDeadlineMs};
std::atomic<int> g_HL7MessageDeadlineMs{kHL7MessageDeadlineMs};
std::atomic<int> g_MaxConnectionsPerAddress{kMaxConnectionsPerAddress};
std::atomic<int> g_MaxOpenConnections{0};
std::atomic<int> g_MakesWayAfterMs{kMakesWayAfterMs};
std::atomic<int> g_TracedRefusalsPerMinute{kTracedRefusalsPerMinute};
std::atomic<int> g_RefusalMinuteMs{60000};
std::atomic<int> g_RequestDeadlineMs{kRequestDeadlineMs};
std::atomic<std::uint64_t> g_UnfinishedRequestBudgetBytes{kUnfinishedRequestBudgetBytes};
std::atomic<int> g_BudgetRoomWaitMs{kBudgetRoomWaitMs};

int MaxOpenConnectionsUnder(long descriptorLimit) {
  const long room = (descriptorLimit - kDescriptorsBesideConnections) / kDescriptorsPerConnection;
  return room < 1 ? 1 : room > 1 << 30 ? 1 << 30 : static_cast<int>(room);
}

int MaxOpenConnections() {
  const int set = g_MaxOpenConnections.load();
  return set > 0 ? set : MaxOpenConnectionsUnder(DescriptorLimit());
}

int MaxConnectionsPerAddress() {
  const int share = MaxOpenConnections() / 2;
  return std::max(1, std::min(g_MaxConnectionsPerAddress.load(), share));
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline, int limit) {
  const auto now = std::chrono::steady_clock::now();
  if (deadline <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return left < limit ? static_cast<int>(left) : limit;
}
