#include "net/ConnectionAdmission.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>

#include "net/ConnectionLimits.h"
#include "platform/Text.h"

using Clock = std::chrono::steady_clock;

struct ConnectionAdmission::Place {
  std::uint32_t address = 0;
  Clock::time_point acceptedAt;
  // A descriptor of the connection's own socket, held while it is in set-up, through which it is
  // shut down when it makes way. Its own, so that a descriptor the connection's thread closed and
  // the process reused is never shut down in its stead.
  int wake = -1;
  bool setUp = true;
  bool onWire = true;
  bool madeWay = false;
  std::list<Place>::iterator self;
  // Its entry in its address's connections in set-up, while it is one of them.
  std::list<Place*>::iterator inSetUp;
};

namespace {

using Place = ConnectionAdmission::Place;

struct Address {
  int open = 0;
  // Its connections in set-up, the longest-waiting first.
  std::list<Place*> setUp;
};

// The order in which addresses give up a connection in set-up for one beyond the total: the most
// connections in set-up first, then the one whose connection has waited longest.
using SetUpRank = std::tuple<int, Clock::time_point, std::uint32_t>;

struct Counts {
  std::mutex mutex;
  std::condition_variable finishingEnded;
  std::list<Place> places;
  std::unordered_map<std::uint32_t, Address> byAddress;  // an address with no connection is not listed
  std::set<SetUpRank> setUpRanks;                        // the addresses with connections in set-up
  int open = 0;
};

// Never destroyed: a connection may end while the process does.
Counts& TheCounts() {
  static Counts* counts = new Counts;
  return *counts;
}

SetUpRank RankOf(std::uint32_t address, const Address& places) {
  return {-static_cast<int>(places.setUp.size()), places.setUp.front()->acceptedAt, address};
}

// Runs `change` on the address's connections in set-up, keeping its rank where it belongs.
template <typename Change>
void ChangeSetUp(Counts& counts, std::uint32_t address, Address& places, Change change) {
  if (!places.setUp.empty()) counts.setUpRanks.erase(RankOf(address, places));
  change(places.setUp);
  if (!places.setUp.empty()) counts.setUpRanks.insert(RankOf(address, places));
}

void EndSetUpOf(Counts& counts, Place& place) {
  if (!place.setUp) return;
  place.setUp = false;
  if (place.wake != -1) ::close(place.wake);
  place.wake = -1;
  const auto at = counts.byAddress.find(place.address);
  if (at != counts.byAddress.end())
    ChangeSetUp(counts, place.address, at->second,
                [&](std::list<Place*>& setUp) { setUp.erase(place.inSetUp); });
}

void LeaveWireOf(Counts& counts, Place& place) {
  if (!place.onWire) return;
  EndSetUpOf(counts, place);
  place.onWire = false;
  --counts.open;
  const auto at = counts.byAddress.find(place.address);
  if (at != counts.byAddress.end() && --at->second.open <= 0) counts.byAddress.erase(at);
}

// The connection in set-up that makes way for one beyond a cap: shut down, and no longer counted.
void MakeWay(Counts& counts, Place& place) {
  if (place.wake != -1) ::shutdown(place.wake, SHUT_RDWR);
  LeaveWireOf(counts, place);
  place.madeWay = true;
  counts.finishingEnded.notify_all();
}

// The connection that makes way for a new one from `address`; null when none may, with the cap
// that refuses the new one in `refusal`.
Place* WhoMakesWay(Counts& counts, std::uint32_t address, std::string& refusal) {
  const auto from = counts.byAddress.find(address);
  if (from != counts.byAddress.end() && from->second.open >= MaxConnectionsPerAddress()) {
    if (!from->second.setUp.empty()) return from->second.setUp.front();
    refusal = Format("the address holds %d connections, as many as one address may", from->second.open);
    return nullptr;
  }
  if (counts.open >= MaxOpenConnections()) {
    if (!counts.setUpRanks.empty())
      return counts.byAddress.at(std::get<2>(*counts.setUpRanks.begin())).setUp.front();
    refusal = Format("the server holds %d connections, as many as it keeps open", counts.open);
  }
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
  place.acceptedAt = Clock::now();
  // Without a descriptor of its own (none left) it cannot be shut down from here: it then never
  // makes way, as one past its set-up.
  place.wake = socket < 0 ? -1 : ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  Address& from = counts.byAddress[address.s_addr];
  ++from.open;
  ++counts.open;
  if (place.wake == -1) {
    place.setUp = false;
  } else {
    ChangeSetUp(counts, address.s_addr, from, [&](std::list<Place*>& setUp) {
      setUp.push_back(&place);
      place.inSetUp = std::prev(setUp.end());
    });
  }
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
  EndSetUpOf(counts, *place_);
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

int ConnectionAdmission::OpenFrom(const in_addr& address) {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  const auto at = counts.byAddress.find(address.s_addr);
  return at == counts.byAddress.end() ? 0 : at->second.open;
}

int ConnectionAdmission::Open() {
  Counts& counts = TheCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  return counts.open;
}
