#include "net/ConnectionAdmission.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "net/ConnectionLimits.h"
#include "platform/AddressShares.h"
#include "platform/Text.h"

using Clock = std::chrono::steady_clock;

namespace {

// What a connection is doing, as far as making way goes.
enum class Doing { SetUp, Busy, Idle };

}  // namespace

struct ConnectionAdmission::Place {
  std::uint32_t address = 0;
  // The connection's socket, from which its own thread asks for `wake` while it may make way.
  int socket = -1;
  // A descriptor of the connection's own socket, held while it may make way (in set-up or idle),
  // through which it is shut down when it does. Its own, so that a descriptor the connection's
  // thread closed and the process reused is never shut down in its stead.
  int wake = -1;
  Doing doing = Doing::SetUp;
  // When it began doing it: its accept, or the end of its last request or message.
  Clock::time_point since;
  // Shut down only for reading when it makes way while idle: it sends its A-ABORT.
  bool abortable = false;
  bool onWire = true;
  bool madeWay = false;
  // What it was doing when it made way, and for how long.
  Doing madeWayFrom = Doing::SetUp;
  Clock::duration madeWayAfter{};
  std::list<Place>::iterator self;
  // Its entry in its address's connections in set-up or idle, while it is one of them.
  std::list<Place*>::iterator inLine;
};

namespace {

using Place = ConnectionAdmission::Place;

struct Address {
  // Its connections in set-up and those idle, each the longest-waiting first.
  std::list<Place*> setUp;
  std::list<Place*> idle;
  std::list<Place*>& LineOf(Doing doing) { return doing == Doing::SetUp ? setUp : idle; }
};

struct Counts {
  std::mutex mutex;
  std::list<Place> places;
  // The places each address holds, and so which holds most.
  AddressShares held;
  std::unordered_map<std::uint32_t, Address> byAddress;  // an address with no connection is not listed
  int open = 0;
};

// Never destroyed: a connection may end while the process does.
Counts& TheCounts() {
  static Counts* counts = new Counts;
  return *counts;
}

bool CanMakeWay(Doing doing) { return doing != Doing::Busy; }

// Takes the place out of its address's line, and its wake-up descriptor with it.
void LeaveLine(Counts& counts, Place& place) {
  if (!CanMakeWay(place.doing)) return;
  if (place.wake != -1) {
    const auto at = counts.byAddress.find(place.address);
    if (at != counts.byAddress.end()) at->second.LineOf(place.doing).erase(place.inLine);
    ::close(place.wake);
    place.wake = -1;
  }
}

// Puts the place at the end of its address's line for `doing`. Without a descriptor of its own
// (none left) it cannot be shut down from here: it then never makes way, as one that is busy.
void JoinLine(Counts& counts, Place& place, Doing doing) {
  place.doing = doing;
  place.since = Clock::now();
  if (!CanMakeWay(doing) || !place.onWire) return;
  place.wake = place.socket < 0 ? -1 : ::fcntl(place.socket, F_DUPFD_CLOEXEC, 0);
  if (place.wake == -1) return;
  std::list<Place*>& line = counts.byAddress[place.address].LineOf(doing);
  line.push_back(&place);
  place.inLine = std::prev(line.end());
}

void Become(Counts& counts, Place& place, Doing doing) {
  if (!place.onWire || place.doing == doing) return;
  LeaveLine(counts, place);
  JoinLine(counts, place, doing);
}

void LeaveWireOf(Counts& counts, Place& place) {
  if (!place.onWire) return;
  LeaveLine(counts, place);
  place.doing = Doing::Busy;
  place.onWire = false;
  --counts.open;
  counts.held.Remove(place.address, 1);
  if (counts.held.HeldBy(place.address) == 0) counts.byAddress.erase(place.address);
}

// The connection that makes way for one beyond a cap: woken, and no longer counted.
void MakeWay(Counts& counts, Place& place) {
  place.madeWayFrom = place.doing;
  place.madeWayAfter = Clock::now() - place.since;
  if (place.wake != -1)
    ::shutdown(place.wake, place.doing == Doing::Idle && place.abortable ? SHUT_RD : SHUT_RDWR);
  LeaveWireOf(counts, place);
  place.madeWay = true;
}

// The connection doing `doing` that has done it longest, past g_MakesWayAfterMs, of the address
// holding most places that has one and may give it up for a newcomer from `newcomer`: with
// `ownOnly` (beyond the newcomer's address's cap) of that address alone, else of an address holding
// more places than the newcomer's, so that an address never takes from one holding as few, and
// strangers holding alike cannot push out each other's connections for ever. Never the only one
// of an address while another holds more. Of addresses holding alike, the one whose connection has
// waited longest.
Place* LongestWithoutProgress(Counts& counts, Doing doing, std::uint32_t newcomer, bool ownOnly) {
  const Clock::time_point longEnough = Clock::now() - std::chrono::milliseconds(g_MakesWayAfterMs.load());
  const std::optional<std::uint32_t> most = counts.held.HoldingMost();
  const std::uint64_t mostHeld = most ? counts.held.HeldBy(*most) : 0;
  Place* found = nullptr;
  std::uint64_t foundHeld = 0;
  const auto consider = [&](std::uint32_t address, std::uint64_t held) {
    if (held == 1 && mostHeld > 1) return;
    const auto at = counts.byAddress.find(address);
    if (at == counts.byAddress.end()) return;
    const std::list<Place*>& line = at->second.LineOf(doing);
    if (line.empty() || line.front()->since > longEnough) return;
    if (found == nullptr || line.front()->since < found->since) {
      found = line.front();
      foundHeld = held;
    }
  };
  const std::uint64_t newcomerHolds = counts.held.HeldBy(newcomer);
  if (ownOnly) {
    consider(newcomer, newcomerHolds);
    return found;
  }
  counts.held.FromMost([&](std::uint32_t address, std::uint64_t held) {
    if (held <= newcomerHolds || (found != nullptr && held < foundHeld)) return true;
    consider(address, held);
    return false;
  });
  return found;
}

// The connection that makes way for a new one from `address`; null when none may, with the cap
// that refuses the new one in `refusal`.
Place* WhoMakesWay(Counts& counts, std::uint32_t address, std::string& refusal) {
  const int fromAddress = static_cast<int>(counts.held.HeldBy(address));
  const bool atAddressCap = fromAddress >= MaxConnectionsPerAddress();
  if (!atAddressCap && counts.open < MaxOpenConnections()) return nullptr;
  for (const Doing doing : {Doing::SetUp, Doing::Idle})
    if (Place* place = LongestWithoutProgress(counts, doing, address, atAddressCap)) return place;
  refusal = atAddressCap ? Format("the address holds %d connections, as many as one address may", fromAddress)
                         : Format("the server holds %d connections, as many as it keeps open", counts.open);
  return nullptr;
}

}  // namespace

std::unique_ptr<ConnectionAdmission> ConnectionAdmission::Admit(const in_addr& address, int socket,
                                                                std::string& refusal, in_addr* madeWay) {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  refusal.clear();
  Place* const gives = WhoMakesWay(counts, address.s_addr, refusal);
  if (!refusal.empty()) return nullptr;
  if (gives != nullptr) {
    if (madeWay != nullptr) madeWay->s_addr = gives->address;
    MakeWay(counts, *gives);
  }
  Place& place = counts.places.emplace_back();
  place.self = std::prev(counts.places.end());
  place.address = address.s_addr;
  place.socket = socket;
  counts.held.Add(address.s_addr, 1);
  ++counts.open;
  JoinLine(counts, place, Doing::SetUp);
  return std::unique_ptr<ConnectionAdmission>(new ConnectionAdmission(&place));
}

ConnectionAdmission::~ConnectionAdmission() {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  LeaveWireOf(counts, *place_);
  counts.places.erase(place_->self);
}

void ConnectionAdmission::EndSetUp() {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  Become(counts, *place_, Doing::Busy);
}

bool ConnectionAdmission::Busy() {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  if (place_->doing != Doing::SetUp) Become(counts, *place_, Doing::Busy);
  return !place_->madeWay;
}

void ConnectionAdmission::Idle(bool abortable) {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  place_->abortable = abortable;
  if (place_->doing != Doing::SetUp) Become(counts, *place_, Doing::Idle);
}

void ConnectionAdmission::LeaveWire() {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  LeaveWireOf(counts, *place_);
}

bool ConnectionAdmission::MadeWay() const {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  return place_->madeWay;
}

std::string ConnectionAdmission::WhyMadeWay(const char* between) const {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  const long long after = std::chrono::duration_cast<std::chrono::milliseconds>(place_->madeWayAfter).count();
  return place_->madeWayFrom == Doing::SetUp
             ? Format("to make way for a new connection, still in its set-up %lld ms after its accept", after)
             : Format("to make way for a new connection, idle for %lld ms between %s", after, between);
}

int ConnectionAdmission::OpenFrom(const in_addr& address) {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  return static_cast<int>(counts.held.HeldBy(address.s_addr));
}

int ConnectionAdmission::Open() {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  return counts.open;
}

namespace {

int InLines(bool setUp) {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  std::size_t lines = 0;
  for (const auto& [address, places] : counts.byAddress) lines += (setUp ? places.setUp : places.idle).size();
  return static_cast<int>(lines);
}

}  // namespace

int ConnectionAdmission::InSetUp() { return InLines(true); }

int ConnectionAdmission::IdleNow() { return InLines(false); }
