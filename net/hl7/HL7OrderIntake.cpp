#include "net/hl7/HL7OrderIntake.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <vector>

#include "dicom/CharacterSets.h"
#include "platform/Files.h"
#include "platform/ServerState.h"
#include "platform/ServiceDispatcher.h"
#include "platform/Text.h"
#include "worklist/HL7Message.h"
#include "worklist/KeptWorklistConnections.h"
#include "worklist/WorklistDatabase.h"

std::atomic<bool> g_CreateNewRecordIfUpdateFailed{false};
std::atomic<bool> g_ServiceFileIntake{false};
std::atomic<int> g_HL7OrderGatherMs{kHL7OrderGatherMs};

namespace {

enum class OrderAction { Insert, Update, Delete, Refuse };

OrderAction ActionForOrderControl(const std::string& orderControl) {
  if (orderControl.empty() || orderControl == "NW") return OrderAction::Insert;
  if (orderControl == "SC" || orderControl == "XO" || orderControl == "RE") return OrderAction::Update;
  if (orderControl == "CA") return OrderAction::Delete;
  return OrderAction::Refuse;
}

bool InsertOn(WorklistDatabase& database, WorklistItem& item) {
  std::int64_t key = 0;
  return database.InsertItem(item, key);
}

bool UpdateOn(WorklistDatabase& database, WorklistItem& item, bool insertWhenMissing) {
  if (database.UpdateItem(item)) return true;
  return insertWhenMissing && InsertOn(database, item);
}

// Why an order was not applied (HL7 table 0357 codes).
constexpr HL7Refusal kDatabaseUnavailable{"database unavailable", 207};
constexpr HL7Refusal kNotStored{"order not stored", 207};
constexpr HL7Refusal kNotFound{"order not found", 204};
constexpr HL7Refusal kNotDeleted{"order not deleted", 207};
constexpr HL7Refusal kUnknownOrderControl{"unsupported order control code", 103};

// Null when the order was applied.
const HL7Refusal* ApplyOn(WorklistDatabase& database, const std::string& orderControl, WorklistItem& item,
                          bool insertWhenMissing) {
  switch (ActionForOrderControl(orderControl)) {
    case OrderAction::Insert:
      return InsertOn(database, item) ? nullptr : &kNotStored;
    case OrderAction::Update:
      return UpdateOn(database, item, insertWhenMissing) ? nullptr : &kNotFound;
    case OrderAction::Delete:
      return database.DeleteItem(item) ? nullptr : &kNotDeleted;
    case OrderAction::Refuse:
      break;
  }
  return &kUnknownOrderControl;
}

// The orders of one message, all or none, inside the transaction that is open. Null when all were
// applied (once the transaction commits).
const HL7Refusal* ApplyAllOn(WorklistDatabase& database, std::vector<HL7Order>& orders,
                             bool insertWhenMissing) {
  const HL7Refusal* refusal = nullptr;
  const bool applied = database.AllOrNone([&] {
    for (HL7Order& order : orders) {
      refusal = ApplyOn(database, order.orderControl, order.item, insertWhenMissing);
      if (refusal != nullptr) return false;
    }
    return true;
  });
  if (applied) return nullptr;
  return refusal != nullptr ? refusal : &kDatabaseUnavailable;
}

// Runs one step on a kept connection to the worklist database; false when there is none to open.
template <typename Step>
bool OnWorklistDatabase(Step step) {
  bool done = false;
  KeptWorklistConnections::With(g_ServerStrings[kServerDatabasePath],
                                [&](WorklistDatabase& database) { done = step(database); });
  return done;
}

// Whether a row of this order already holds this very message: a second import of one order changes
// nothing. With `sameStartDate` only a row that still has the order's start date counts.
bool AlreadyApplied(const WorklistItem& item, bool sameStartDate) {
  std::vector<WorklistItem> rows;
  OnWorklistDatabase([&](WorklistDatabase& database) {
    database.SelectItems(BuildOrderIdentitySelect(item), rows);
    return true;
  });
  const std::string startDate = Trim(item.START_DATE);
  return std::any_of(rows.begin(), rows.end(), [&](const WorklistItem& row) {
    return row.MESSAGE == item.MESSAGE &&
           (!sameStartDate || startDate.empty() || row.START_DATE == startDate);
  });
}

bool HasExtension(const std::string& name, const char* extension) {
  const std::string upper = AsciiUpper(extension);
  return name.size() >= upper.size() && AsciiUpper(name.substr(name.size() - upper.size())) == upper;
}

// The regular files of the folder whose names end in the extension, in name order.
std::vector<std::string> FilesWithExtension(const std::string& folder, const char* extension) {
  std::vector<std::string> paths;
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return paths;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (!HasExtension(name, extension)) continue;
    const std::string path = folder + name;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) paths.push_back(path);
  }
  ::closedir(directory);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Renames without ever replacing a file that holds the new name; false when one does.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails on an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

void HandleMonitoredFile(const std::string& path, bool erase) {
  if (!ImportHL7File(path)) {
    // When the ".ERR" name is taken the file stays and is tried again by the next pass.
    RenameNoReplace(path, path + ".ERR");
    return;
  }
  if (erase) {
    ::unlink(path.c_str());
    return;
  }
  // The order is in the worklist; an earlier copy of the file already holds the ".DON" name.
  if (!RenameNoReplace(path, path + ".DON") && errno == EEXIST) ::unlink(path.c_str());
}

}  // namespace

bool InsertWorklistRecord(WorklistItem& item) {
  return OnWorklistDatabase([&](WorklistDatabase& database) { return InsertOn(database, item); });
}

bool UpdateWorklistRecord(WorklistItem& item) {
  const bool insertWhenMissing = g_CreateNewRecordIfUpdateFailed.load() && !g_ServiceFileIntake.load();
  return OnWorklistDatabase(
      [&](WorklistDatabase& database) { return UpdateOn(database, item, insertWhenMissing); });
}

bool UpdateWorklistRecordByKey(WorklistItem& item) {
  const bool insertWhenMissing = g_CreateNewRecordIfUpdateFailed.load();
  return OnWorklistDatabase([&](WorklistDatabase& database) {
    return database.UpdateItemByKey(item) || (insertWhenMissing && InsertOn(database, item));
  });
}

bool DeleteWorklistRecord(const WorklistItem& item) {
  return OnWorklistDatabase([&](WorklistDatabase& database) { return database.DeleteItem(item); });
}

namespace {

// The orders of one message waiting for their group's commit; it lives on the stack of the thread
// that waits for it.
struct GroupedOrder {
  std::vector<HL7Order>& orders;
  bool done = false;
  const HL7Refusal* refusal = nullptr;
};

// Orders that arrive together share one commit: the commit syncs the disk, and that wait, not the
// writing, is what an order costs. While one group commits, the orders that arrive meanwhile
// queue; the first of them then commits them all as the next group. Each caller returns only once
// its own group's commit is on the disk (or failed), so an acknowledgement never runs ahead of its
// row.
//
// A group waits only for what is waiting: for the orders that were received and still being read
// (ReceivedHL7Order) when it was about to commit, when they are at least as many as have queued
// (under many senders the queue fills while a commit runs, and it commits at once), and no longer
// than the last commit took (nor g_HL7OrderGatherMs): an order that comes later commits sooner in
// the next group than the group would by waiting for it. It never waits for orders that have not
// come, nor for those that come during its wait: senders on kept connections, whose next orders
// follow their answers, settle into groups that take turns, and waiting for them would cost more
// than the syncs it saves. A lone sender's order commits at once.
class OrderCommitGroups {
 public:
  void Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++received_;
  }
  // A received order that will not be applied.
  void Dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    Settled();
  }

  // The order was counted by Received.
  const HL7Refusal* Apply(std::vector<HL7Order>& orders) {
    GroupedOrder order{orders};
    std::unique_lock<std::mutex> lock(mutex_);
    queued_.push_back(&order);
    Settled();
    while (!order.done) {
      if (committing_) {
        committed_.wait(lock);
        continue;
      }
      committing_ = true;
      const std::uint64_t awaited = settled_ + received_;
      // Waiting holds back every order queued and gains those on their way a commit each: worth
      // it only while they are at least as many.
      if (received_ > 0 && received_ >= queued_.size()) {
        const Clock::duration gather =
            std::min<Clock::duration>(lastCommit_, std::chrono::milliseconds(g_HL7OrderGatherMs.load()));
        arrived_.wait_for(lock, gather, [&] { return settled_ >= awaited; });
      }
      std::vector<GroupedOrder*> group;
      group.swap(queued_);
      lock.unlock();
      const Clock::time_point started = Clock::now();
      Commit(group);
      const Clock::duration took = Clock::now() - started;
      lock.lock();
      lastCommit_ = took;
      for (GroupedOrder* grouped : group) grouped->done = true;
      committing_ = false;
      committed_.notify_all();
    }
    return order.refusal;
  }

 private:
  // A received order has queued or been dropped; under the lock.
  void Settled() {
    --received_;
    ++settled_;
    arrived_.notify_one();
  }

  static void Commit(const std::vector<GroupedOrder*>& group) {
    const bool insertWhenMissing = g_CreateNewRecordIfUpdateFailed.load();
    std::vector<const HL7Refusal*> refusals(group.size(), &kDatabaseUnavailable);
    bool committed = false;
    OnWorklistDatabase([&](WorklistDatabase& database) {
      // Each message's orders stand or fall together, apart from the other messages of the group.
      committed = database.InOneTransaction([&] {
        for (std::size_t i = 0; i < group.size(); ++i)
          refusals[i] = ApplyAllOn(database, group[i]->orders, insertWhenMissing);
      });
      return committed;
    });
    // The waiters read their results only under the lock, once `done` is set there.
    for (std::size_t i = 0; i < group.size(); ++i)
      group[i]->refusal =
          committed ? refusals[i] : (refusals[i] != nullptr ? refusals[i] : &kDatabaseUnavailable);
  }

  using Clock = std::chrono::steady_clock;

  std::mutex mutex_;
  std::condition_variable committed_;
  std::condition_variable arrived_;
  std::vector<GroupedOrder*> queued_;
  bool committing_ = false;
  // Orders received and not yet queued or dropped, and those that have settled so, ever.
  std::uint64_t received_ = 0;
  std::uint64_t settled_ = 0;
  // How long the last group's commit took: the most a group waits for orders being read.
  Clock::duration lastCommit_ = std::chrono::milliseconds(kHL7OrderGatherMs);
};

OrderCommitGroups& TheCommitGroups() {
  // Never destroyed: a connection thread may still apply an order while the process ends.
  static OrderCommitGroups* groups = new OrderCommitGroups;
  return *groups;
}

}  // namespace

ReceivedHL7Order::ReceivedHL7Order() { TheCommitGroups().Received(); }

ReceivedHL7Order::~ReceivedHL7Order() {
  if (pending_) TheCommitGroups().Dropped();
}

const HL7Refusal* ReceivedHL7Order::Apply(std::vector<HL7Order>& orders) {
  if (!pending_) return &kNotStored;
  pending_ = false;
  return TheCommitGroups().Apply(orders);
}

HL7CharacterSet ReceivedCharacterSet(std::string_view bytes) {
  std::string unknown;
  const std::string fallback = DefaultCharset();
  HL7CharacterSet charset = HL7CharacterSet::Of(bytes, fallback, unknown);
  if (!unknown.empty()) {
    DebugTrace(g_ServerStrings[kServerName] + ": HL7 message with unknown character set \"" + unknown +
               "\" in MSH-18, read as " + fallback);
  }
  return charset;
}

bool ImportHL7File(const std::string& path) {
  std::string bytes;
  if (ReadFileBytes(path, bytes) != FileReadResult::Read) return false;
  const HL7CharacterSet charset = ReceivedCharacterSet(bytes);
  HL7Message message(charset.Decode(bytes), charset);
  bytes = std::string();
  if (message.Refusal() != nullptr) return false;
  const bool serviceForm = g_ServiceFileIntake.load();
  std::vector<HL7Order>& orders = message.orders;
  std::erase_if(orders, [&](const HL7Order& order) { return AlreadyApplied(order.item, serviceForm); });
  if (orders.empty()) return true;
  const bool insertWhenMissing = !serviceForm && g_CreateNewRecordIfUpdateFailed.load();
  return OnWorklistDatabase([&](WorklistDatabase& database) {
    const HL7Refusal* refusal = &kDatabaseUnavailable;
    const bool committed =
        database.InOneTransaction([&] { refusal = ApplyAllOn(database, orders, insertWhenMissing); });
    return committed && refusal == nullptr;
  });
}

void ScanMonitoringFolder(const std::string& folder, bool erase) {
  if (folder.empty()) return;
  const std::string base = folder.back() == '/' ? folder : folder + "/";
  for (const char* extension : {".txt", ".hl7"}) {
    for (const std::string& path : FilesWithExtension(base, extension)) HandleMonitoredFile(path, erase);
  }
}
