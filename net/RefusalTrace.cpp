#include "net/RefusalTrace.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "net/ConnectionLimits.h"
#include "net/ServerAccess.h"
#include "platform/Text.h"

namespace RefusalTrace {

namespace {

using Clock = std::chrono::steady_clock;

struct Minute {
  Clock::time_point start;
  int traced = 0;
  int counted = 0;  // past the traced ones
};

struct Minutes {
  std::mutex mutex;
  std::unordered_map<in_addr_t, Minute> byAddress;
};

// Never destroyed: a connection may be refused while the process ends.
Minutes& TheMinutes() {
  static Minutes* minutes = new Minutes;
  return *minutes;
}

bool Ended(const Minute& minute, Clock::time_point now) {
  return now - minute.start >= std::chrono::milliseconds(g_RefusalMinuteMs.load());
}

void Report(in_addr_t address, const Minute& minute) {
  if (minute.counted == 0) return;
  ReportRefusal(
      Format("%d more connection(s) from %s were refused or closed before their first PDU, or closed by "
             "the service, within a minute, past the %d logged in full",
             minute.counted, DottedAddress(in_addr{address}).c_str(), minute.traced));
}

}  // namespace

bool Count(const in_addr& address) {
  Minutes& minutes = TheMinutes();
  const Clock::time_point now = Clock::now();
  Minute ended;
  bool traced = false;
  {
    std::lock_guard<std::mutex> lock(minutes.mutex);
    auto [at, added] = minutes.byAddress.try_emplace(address.s_addr, Minute{now, 0, 0});
    if (!added && Ended(at->second, now)) {
      ended = at->second;
      at->second = Minute{now, 0, 0};
    }
    traced = at->second.traced < g_TracedRefusalsPerMinute.load();
    if (traced)
      ++at->second.traced;
    else
      ++at->second.counted;
  }
  Report(address.s_addr, ended);
  return traced;
}

void ReportCounted(bool all) {
  Minutes& minutes = TheMinutes();
  const Clock::time_point now = Clock::now();
  std::unordered_map<in_addr_t, Minute> ended;
  {
    std::lock_guard<std::mutex> lock(minutes.mutex);
    for (auto at = minutes.byAddress.begin(); at != minutes.byAddress.end();) {
      if (all || Ended(at->second, now)) {
        ended.insert(*at);
        at = minutes.byAddress.erase(at);
      } else {
        ++at;
      }
    }
  }
  for (const auto& [address, minute] : ended) Report(address, minute);
}

}  // namespace RefusalTrace
