#include "net/hl7/HL7KeptConnections.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/ConnectionEnds.h"
#include "net/ServerRuntime.h"
#include "net/hl7/HL7Connection.h"
#include "net/hl7/HL7ConnectionThread.h"
#include "platform/Text.h"

namespace HL7KeptConnections {

namespace {

using Clock = std::chrono::steady_clock;

// The epoll key of the waiting thread's wake-up; connections are keyed from 1 on.
constexpr std::uint64_t kWakeUpKey = 0;
constexpr int kEventsPerWait = 64;

struct Entry {
  std::unique_ptr<HL7Connection> connection;
  // A connection thread serves it: only that thread reads, writes or closes it meanwhile.
  bool busy = false;
  Clock::time_point quietUntil;
  // The value of Keeping::stops when it was accepted: a connection from before a stop is closed.
  std::uint64_t stops = 0;
};

struct Keeping {
  std::mutex mutex;
  // Keyed by a number never used twice, so that an event of a connection closed meanwhile (and
  // its descriptor reused) names nothing.
  std::unordered_map<std::uint64_t, Entry> open;
  // The quiet connections by the time they are closed.
  std::set<std::pair<Clock::time_point, std::uint64_t>> quiet;
  // When the waiting thread wakes by itself next, if nothing wakes it sooner.
  Clock::time_point waiterWakes = Clock::time_point::max();
  std::uint64_t nextKey = kWakeUpKey + 1;
  std::uint64_t stops = 0;
  int epoll = -1;
  int wakeUp = -1;
  std::thread waiter;
  bool ending = false;
};

// Never destroyed: a connection thread may hand its connection back while the process ends.
Keeping& TheKeeping() {
  static Keeping* keeping = new Keeping;
  return *keeping;
}

void WakeWaiter(const Keeping& keeping) {
  if (keeping.wakeUp != -1) ::eventfd_write(keeping.wakeUp, 1);
}

// Takes the connection out of the keeping, to be closed (destroyed) once the lock is released.
std::unique_ptr<HL7Connection> Remove(Keeping& keeping,
                                      std::unordered_map<std::uint64_t, Entry>::iterator at) {
  std::unique_ptr<HL7Connection> connection = std::move(at->second.connection);
  if (!at->second.busy) keeping.quiet.erase({at->second.quietUntil, at->first});
  if (keeping.epoll != -1) ::epoll_ctl(keeping.epoll, EPOLL_CTL_DEL, connection->Descriptor(), nullptr);
  keeping.open.erase(at);
  return connection;
}

// Lets the waiting thread wait for the connection's next message, or its close. One event at a
// time (EPOLLONESHOT): once it has fired, the connection is a thread's until handed back.
bool WaitQuietly(Keeping& keeping, std::uint64_t key, Entry& entry, int operation) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = key;
  if (::epoll_ctl(keeping.epoll, operation, entry.connection->Descriptor(), &event) != 0) return false;
  entry.busy = false;
  entry.connection->Quiet();
  entry.quietUntil = Clock::now() + std::chrono::milliseconds(g_HL7IdleTimeoutMs.load());
  keeping.quiet.insert({entry.quietUntil, key});
  // The waiter sleeps until the earliest close it knew of; this one may come sooner.
  if (entry.quietUntil < keeping.waiterWakes) WakeWaiter(keeping);
  return true;
}

void WaitForMessages();

// The epoll set and the waiting thread, made at the first connection after a shut-down.
bool StartWaiter(Keeping& keeping) {
  if (keeping.epoll != -1) return true;
  keeping.epoll = ::epoll_create1(EPOLL_CLOEXEC);
  keeping.wakeUp = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeUpKey;
  bool started = keeping.epoll != -1 && keeping.wakeUp != -1 &&
                 ::epoll_ctl(keeping.epoll, EPOLL_CTL_ADD, keeping.wakeUp, &event) == 0;
  if (started) {
    try {
      keeping.waiter = std::thread(WaitForMessages);
    } catch (const std::system_error&) {
      started = false;
    }
  }
  if (!started) {
    if (keeping.epoll != -1) ::close(keeping.epoll);
    if (keeping.wakeUp != -1) ::close(keeping.wakeUp);
    keeping.epoll = keeping.wakeUp = -1;
  }
  return started;
}

// Called by the connection's thread when it is done with it for now.
void HandBack(std::uint64_t key, bool stayOpen) {
  Keeping& keeping = TheKeeping();
  std::unique_ptr<HL7Connection> closing;
  std::lock_guard<std::mutex> lock(keeping.mutex);
  const auto at = keeping.open.find(key);
  if (at == keeping.open.end()) return;
  // The connection thread read the socket until nothing was left in the connection's own buffer
  // (HasBufferedBytes), so the wait on the descriptor below misses no message.
  const bool keep = stayOpen && !keeping.ending && at->second.stops == keeping.stops && keeping.epoll != -1 &&
                    WaitQuietly(keeping, key, at->second, EPOLL_CTL_MOD);
  if (!keep) closing = Remove(keeping, at);
}

void Serve(std::uint64_t key, HL7Connection* connection) { HandBack(key, HL7ConnectionThread(*connection)); }

int MillisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// When the waiter must look at the quiet connections next: at the earliest close. While every
// connection is busy, an idle time-out from now: none handed back meanwhile closes sooner, so a
// hand-back after each message needs no wake-up of its own.
Clock::time_point NextClose(const Keeping& keeping) {
  if (!keeping.quiet.empty()) return keeping.quiet.begin()->first;
  if (keeping.open.empty()) return Clock::time_point::max();
  return Clock::now() + std::chrono::milliseconds(g_HL7IdleTimeoutMs.load());
}

void WaitForMessages() {
  Keeping& keeping = TheKeeping();
  epoll_event events[kEventsPerWait];
  std::vector<std::pair<std::uint64_t, HL7Connection*>> arrived;
  std::vector<std::unique_ptr<HL7Connection>> closing;
  std::vector<in_addr> idle;
  for (;;) {
    int epoll = -1;
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(keeping.mutex);
      if (keeping.ending) return;
      epoll = keeping.epoll;
      keeping.waiterWakes = NextClose(keeping);
      if (keeping.waiterWakes != Clock::time_point::max()) timeout = MillisecondsUntil(keeping.waiterWakes);
    }
    const int ready = ::epoll_wait(epoll, events, kEventsPerWait, timeout);
    {
      std::lock_guard<std::mutex> lock(keeping.mutex);
      if (keeping.ending) return;
      for (int i = 0; i < ready; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == kWakeUpKey) {
          eventfd_t count = 0;
          ::eventfd_read(keeping.wakeUp, &count);
          continue;
        }
        const auto at = keeping.open.find(key);
        if (at == keeping.open.end() || at->second.busy) continue;
        keeping.quiet.erase({at->second.quietUntil, key});
        at->second.busy = true;
        // Woken because it made way for a new connection: closed here, said so as it is.
        if (!at->second.connection->Busy()) {
          closing.push_back(Remove(keeping, at));
          continue;
        }
        arrived.emplace_back(key, at->second.connection.get());
      }
      const Clock::time_point now = Clock::now();
      while (!keeping.quiet.empty() && keeping.quiet.begin()->first <= now) {
        closing.push_back(Remove(keeping, keeping.open.find(keeping.quiet.begin()->second)));
        idle.push_back(closing.back()->PeerAddress());
      }
    }
    // Told before they are closed: the peer learns of it only then.
    for (const in_addr& address : idle)
      ReportClosedByService("HL7", address,
                            Format(" after %d ms quiet, its idle time-out", g_HL7IdleTimeoutMs.load()));
    idle.clear();
    closing.clear();
    for (const auto& ready : arrived) {
      const std::uint64_t key = ready.first;
      HL7Connection* connection = ready.second;
      if (!RunOnConnectionThread([key, connection] { Serve(key, connection); })) HandBack(key, false);
    }
    arrived.clear();
  }
}

}  // namespace

void Accept(std::unique_ptr<HL7Connection> connection) {
  Keeping& keeping = TheKeeping();
  std::lock_guard<std::mutex> lock(keeping.mutex);
  if (keeping.ending || !StartWaiter(keeping)) return;
  const std::uint64_t key = keeping.nextKey++;
  Entry& entry = keeping.open[key];
  entry.connection = std::move(connection);
  entry.stops = keeping.stops;
  entry.busy = true;
  if (!WaitQuietly(keeping, key, entry, EPOLL_CTL_ADD)) keeping.open.erase(key);
}

void CloseAll() {
  Keeping& keeping = TheKeeping();
  std::vector<std::unique_ptr<HL7Connection>> closing;
  std::lock_guard<std::mutex> lock(keeping.mutex);
  ++keeping.stops;
  for (auto at = keeping.open.begin(); at != keeping.open.end();) {
    const auto next = std::next(at);
    if (at->second.busy) {
      at->second.connection->WakeUp();
    } else {
      closing.push_back(Remove(keeping, at));
    }
    at = next;
  }
}

void EndWaiting() {
  Keeping& keeping = TheKeeping();
  std::thread waiter;
  {
    std::lock_guard<std::mutex> lock(keeping.mutex);
    keeping.ending = true;
    WakeWaiter(keeping);
    waiter = std::move(keeping.waiter);
  }
  if (waiter.joinable()) waiter.join();
  std::vector<std::unique_ptr<HL7Connection>> closing;
  std::lock_guard<std::mutex> lock(keeping.mutex);
  // A connection still busy is closed by its thread when it hands it back.
  for (auto at = keeping.open.begin(); at != keeping.open.end();) {
    const auto next = std::next(at);
    if (!at->second.busy) closing.push_back(Remove(keeping, at));
    at = next;
  }
  if (keeping.epoll != -1) ::close(keeping.epoll);
  if (keeping.wakeUp != -1) ::close(keeping.wakeUp);
  keeping.epoll = keeping.wakeUp = -1;
  keeping.ending = false;
}

int Open() {
  Keeping& keeping = TheKeeping();
  std::lock_guard<std::mutex> lock(keeping.mutex);
  return static_cast<int>(keeping.open.size());
}

}  // namespace HL7KeptConnections
