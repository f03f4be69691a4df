#include "net/hl7/HL7OrderIntake.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "dicom/CharacterSets.h"
#include "net/ConnectionLimits.h"
#include "net/hl7/HL7Connection.h"
#include "net/hl7/Mllp.h"
#include "platform/Files.h"
#include "platform/JournalQuote.h"
#include "platform/ServerState.h"
#include "platform/ServiceDispatcher.h"
#include "platform/Text.h"
#include "worklist/HL7Message.h"
#include "worklist/KeptWorklistConnections.h"
#include "worklist/LockWaits.h"
#include "worklist/StoreFiles.h"
#include "worklist/TakenOrderFiles.h"
#include "worklist/WorklistDatabase.h"
#include "worklist/WorklistPreparation.h"

std::atomic<bool> g_CreateNewRecordIfUpdateFailed{false};
std::atomic<bool> g_ServiceFileIntake{false};
std::atomic<int> g_HL7OrderGatherMs{kHL7OrderGatherMs};
std::atomic<int> g_MonitoredFileQuietMs{kMonitoredFileQuietMs};
std::atomic<void (*)(const std::string&)> g_AfterMonitoredFileCommit{nullptr};

namespace {
std::atomic<std::uint64_t> monitoredFolderSyncs{0};
}  // namespace

std::uint64_t MonitoredFolderSyncs() { return monitoredFolderSyncs.load(); }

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

// A new order: one that has a row already is a resend, or comes after its update, and changes
// nothing.
bool InsertOrderOn(WorklistDatabase& database, WorklistItem& item) {
  std::int64_t key = 0;
  return database.InsertOrder(item, key);
}

bool UpdateOn(WorklistDatabase& database, WorklistItem& item, bool insertWhenMissing) {
  if (database.UpdateItem(item)) return true;
  return insertWhenMissing && InsertOrderOn(database, item);
}

// Why an order was not applied (HL7 table 0357 codes).
constexpr HL7Refusal kDatabaseUnavailable{"database unavailable", 207};
constexpr HL7Refusal kDiskFull{"disk full", 207};
constexpr HL7Refusal kNotStored{"order not stored", 207};
constexpr HL7Refusal kNotFound{"order not found", 204};
constexpr HL7Refusal kNotDeleted{"order not deleted", 207};
constexpr HL7Refusal kUnknownOrderControl{"unsupported order control code", 103};
// The rows may still be in an earlier version's forms, where an order would miss its row and add a
// second (WorklistPreparation.h): refused until the file is brought up.
constexpr HL7Refusal kBeingBroughtUp{"worklist database being brought up", 206};

bool WorklistBeingBroughtUp() {
  return WorklistPreparation::BeingBroughtUp(g_ServerStrings[kServerDatabasePath]);
}

// Null when the order was applied.
const HL7Refusal* ApplyOn(WorklistDatabase& database, const std::string& orderControl, WorklistItem& item,
                          bool insertWhenMissing) {
  switch (ActionForOrderControl(orderControl)) {
    case OrderAction::Insert:
      return InsertOrderOn(database, item) ? nullptr : &kNotStored;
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

// Runs `apply` in one transaction on a kept connection; `apply` says why its orders were not applied
// (they are then undone), or null. Null only once they are on the disk.
const HL7Refusal* CommitOnKeptConnection(const std::function<const HL7Refusal*(WorklistDatabase&)>& apply) {
  if (WorklistBeingBroughtUp()) return &kBeingBroughtUp;
  const HL7Refusal* refusal = &kDatabaseUnavailable;
  OnWorklistDatabase([&](WorklistDatabase& database) {
    const bool committed = database.InOneTransaction([&] { refusal = apply(database); });
    if (!committed) refusal = database.FoundTheDiskFull() ? &kDiskFull : &kDatabaseUnavailable;
    return true;
  });
  return refusal;
}

// Whether a row of this order already holds this very message: a second import of one order changes
// nothing. With `sameStartDate` only a row that still has the order's start date counts.
bool AlreadyAppliedOn(WorklistDatabase& database, const WorklistItem& item, bool sameStartDate) {
  std::vector<WorklistItem> rows;
  database.SelectItems(BuildOrderIdentitySelect(item, OrderChange::Update, WorklistColumns::All), rows);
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

// The names in the folder that end in the extension, in name order; what they are is for the pass
// to see, without following a link.
std::vector<std::string> NamesWithExtension(int folder, const char* extension) {
  std::vector<std::string> names;
  DIR* directory = ::fdopendir(::dup(folder));
  if (directory == nullptr) return names;
  // The copy shares the folder's read position, which the previous listing left at the end.
  ::rewinddir(directory);
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (HasExtension(name, extension)) names.push_back(name);
  }
  ::closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

void Journal(const std::string& text) { DebugTrace(g_ServerStrings[kServerName] + ": " + text); }

// What a pass saw of a file. A writer may still be adding to a file that has its name (it wrote
// part of an order and the rest comes later), so a file is taken only once the passes have found it
// unchanged, the same file with the same size and modification time, for g_MonitoredFileQuietMs
// and at least since the previous pass. The time is the passes' own: the clock of a shared
// folder's server may be anything.
struct FileSight {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  static FileSight Of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim};
  }
  std::int64_t ModifiedNs() const {
    return static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec;
  }
  bool operator==(const FileSight& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

struct UnchangedFile {
  FileSight sight;
  std::chrono::steady_clock::time_point since;  // the pass that first saw it so
};

// The refused files of the folder's current minute: the first g_TracedRefusalsPerMinute are named
// in the journal, the rest counted in one line once the minute has ended, so that a writer that
// floods the folder cannot flood the journal.
struct RefusedFilesMinute {
  std::chrono::steady_clock::time_point start;
  int named = 0;
  int counted = 0;
};

// The sights of the last pass over the folder, the refused files that stay (their ".ERR" name
// taken) and are already named in the journal, and the minute of refusals. Passes of one process
// take turns. The folder is the one the first pass found (device and inode): a folder put in its
// place later, which may be any folder the service can read, is never read.
struct FolderSights {
  std::mutex mutex;
  std::string folder;
  bool identified = false;
  dev_t device = 0;
  ino_t inode = 0;
  FileDescriptor open;  // the folder, during a pass
  std::map<std::string, UnchangedFile> files;
  std::set<std::string> stayingNamed;
  RefusedFilesMinute minute;
  // This pass renamed or erased a file: the folder is synced before the pass ends.
  bool changed = false;
  // Records of taken files of this folder may be in the database (TakenOrderFiles): left by an
  // earlier process, or written since the last pass that found none.
  bool recordsToCheck = true;
};

FolderSights& TheFolderSights() {
  static FolderSights* sights = new FolderSights;  // never destroyed: a pass may run while the process ends
  return *sights;
}

// The line that counts the refused files of a minute past those named, once it has ended (`all`:
// whether or not it has).
void ReportCountedRefusals(FolderSights& sights, bool all) {
  RefusedFilesMinute& minute = sights.minute;
  const auto now = std::chrono::steady_clock::now();
  if (!all && now - minute.start < std::chrono::milliseconds(g_RefusalMinuteMs.load())) return;
  if (minute.counted > 0)
    Journal(
        Format("%d more file(s) in the monitored folder %s were refused within a minute, past the %d named",
               minute.counted, EscapeControlCharacters(sights.folder).c_str(), minute.named));
  minute = {now, 0, 0};
}

// Gives a refused file its ".ERR" name, and the journal one line that names it and says why (`why`
// ends with its separator from what was done). When that name is taken the file stays, is tried
// again by the next pass, and is named only once while it stays.
void RefuseFile(FolderSights& sights, const std::string& name, const std::string& why) {
  const int folder = sights.open.Get();
  const bool renamed = RenameNoReplaceAt(folder, name, folder, name + ".ERR");
  sights.changed = sights.changed || renamed;
  if (!renamed && !sights.stayingNamed.insert(name).second) return;
  const std::string path = sights.folder + name;
  ReportCountedRefusals(sights, false);
  if (sights.minute.named >= g_TracedRefusalsPerMinute.load()) {
    ++sights.minute.counted;
    return;
  }
  ++sights.minute.named;
  Journal(JournalQuote(path) + " in the monitored folder " + EscapeControlCharacters(why) +
          (renamed ? "renamed .ERR" : "left as it is"));
}

// How the orders of an order file ended.
enum class FileOrders {
  Applied,         // stored now, or found stored with this very message; its record with them, if any
  TakenBefore,     // the record of this very file is there: an earlier pass stored its orders
  TakenElsewhere,  // no longer in the folder: another program's pass took it meanwhile
  Refused,         // not stored, nor anything recorded
};

// A file of the monitored folder as the pass takes it: the record its orders are stored with, and
// whether it is still in the folder under its name, as it was read.
struct MonitoredOrderFile {
  TakenOrderFile record;
  std::function<bool()> stillInFolder;
};

FileOrders ApplyOrderFile(const std::string& path, MonitoredOrderFile* file, std::string_view& why);

// Gives an applied file its end, erased or ".DON"; what was done, for the journal.
const char* EndAppliedFile(FolderSights& sights, const std::string& name, bool erase) {
  const int folder = sights.open.Get();
  const char* end = nullptr;
  if (erase) {
    if (::unlinkat(folder, name.c_str(), 0) == 0) end = "erased";
  } else if (RenameNoReplaceAt(folder, name, folder, name + ".DON")) {
    end = "renamed .DON";
  } else if (errno == EEXIST && ::unlinkat(folder, name.c_str(), 0) == 0) {
    // An earlier copy of the file already holds the ".DON" name.
    end = "erased, its .DON name taken";
  }
  sights.changed = sights.changed || end != nullptr;
  return end;
}

// Imports the file `name`, read at `readPath` as `sight` showed it, and gives it its end: erased,
// ".DON" or ".ERR". Its orders are stored with its record (TakenOrderFiles) in one transaction,
// and a file whose record is there is not applied again.
void HandleMonitoredFile(FolderSights& sights, const std::string& readPath, const std::string& name,
                         const FileSight& sight, bool erase) {
  MonitoredOrderFile file{
      {sights.folder, name, static_cast<std::int64_t>(sight.size), sight.ModifiedNs(), {}}, [&] {
        struct stat status {};
        return ::fstatat(sights.open.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               FileSight::Of(status) == sight;
      }};
  std::string_view why;
  switch (ApplyOrderFile(readPath, &file, why)) {
    case FileOrders::TakenElsewhere:
      return;
    case FileOrders::Refused:
      // The stop ended a wait for another program's lock: the next start takes the file.
      if (LockWaitsEnded()) return;
      RefuseFile(sights, name, "was not applied (" + std::string(why) + "): ");
      return;
    case FileOrders::Applied: {
      sights.recordsToCheck = true;
      if (const auto afterCommit = g_AfterMonitoredFileCommit.load()) afterCommit(name);
      EndAppliedFile(sights, name, erase);
      return;
    }
    case FileOrders::TakenBefore: {
      // Its rename did not reach the disk: the process ended, or the power went, after the commit.
      // Newer orders for its procedures may have come since, and they stand.
      sights.recordsToCheck = true;
      const char* end = EndAppliedFile(sights, name, erase);
      // Gone meanwhile: the other program passing over the folder gave it its end.
      if (end == nullptr && !file.stillInFolder()) return;
      if (end == nullptr && !sights.stayingNamed.insert(name).second) return;
      Journal(JournalQuote(sights.folder + name) +
              " in the monitored folder was taken before, its orders stored then: not applied again, " +
              (end != nullptr ? end : "left as it is"));
      return;
    }
  }
}

// Imports the file that was checked, through its open descriptor: whatever the folder's writers do
// to its name meanwhile (a link put in its place), what is read is that file. One beyond the size
// of an HL7 message is not read at all.
void TakeMonitoredFile(FolderSights& sights, const std::string& name, const FileSight& seen, bool erase) {
  // O_PATH opens nothing (a FIFO holds nothing up) and its close drops no lock: a file that turns out
  // to be one of the store's, by another name, is never read. The read opens it through this descriptor.
  const int file = ::openat(sights.open.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) return;  // gone, or no longer a file: the next pass sees what it is
  struct stat status {};
  const bool same = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && FileSight::Of(status) == seen &&
                    !IsStoreFile(sights.folder + name, status);
  if (same && static_cast<std::uint64_t>(status.st_size) > kMaxHL7MessageSize) {
    ::close(file);
    RefuseFile(sights, name,
               Format("holds %lld bytes, more than an HL7 message may (%zu): not read, ",
                      static_cast<long long>(status.st_size), kMaxHL7MessageSize));
    return;
  }
  if (same) HandleMonitoredFile(sights, Format("/proc/self/fd/%d", file), name, seen, erase);
  ::close(file);
}

// Whether the file of the record is still in the folder under its name, as it was taken.
bool StillThere(int folder, const TakenOrderFile& record) {
  struct stat status {};
  return ::fstatat(folder, record.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(status.st_mode) && status.st_size == record.size &&
         FileSight::Of(status).ModifiedNs() == record.modifiedNs;
}

// Syncs the folder, so that its renames and erasures are on the disk; false when they may not be.
bool SyncFolder(const FolderSights& sights) {
  monitoredFolderSyncs.fetch_add(1);
  if (::fsync(sights.open.Get()) == 0) return true;
  // A file system that offers no sync of a folder (EINVAL) has nothing more to wait for.
  if (errno == EINVAL) return true;
  JournalOnce("the monitored folder " + JournalQuote(sights.folder) + " could not be synced (" +
              std::strerror(errno) + "): the records of the files it took are kept until it can be");
  return false;
}

// The end of a pass: the folder is synced when the pass renamed or erased a file, and only then are
// the records dropped whose files are gone under their names (found so before the sync, which thus
// makes their renames durable, whichever process made them). A record whose file is still there is
// kept: the pass that takes the file finds it.
void MakeRenamesDurable(FolderSights& sights) {
  if (!sights.changed && !sights.recordsToCheck) return;
  std::optional<std::vector<TakenOrderFile>> records;
  if (sights.recordsToCheck)
    OnWorklistDatabase([&](WorklistDatabase& database) {
      records = TakenOrderFiles::Of(database, sights.folder);
      return true;
    });
  std::vector<TakenOrderFile> gone;
  if (records)
    std::copy_if(records->begin(), records->end(), std::back_inserter(gone),
                 [&](const TakenOrderFile& record) { return !StillThere(sights.open.Get(), record); });
  const bool synced = !sights.changed && gone.empty() ? true : SyncFolder(sights);
  sights.changed = false;
  bool dropped = gone.empty();
  if (synced && !gone.empty())
    OnWorklistDatabase(
        [&](WorklistDatabase& database) { return dropped = TakenOrderFiles::Drop(database, gone); });
  sights.recordsToCheck = !(records && synced && dropped && gone.size() == records->size());
}

// Opens the monitored folder for one pass, its last level without following a link, and checks
// that it is the folder of the first pass. False, and the journal told once, when it is not.
bool OpenMonitoredFolder(FolderSights& sights) {
  std::string folder = sights.folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::size_t slash = folder.rfind('/');
  const std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  const FileDescriptor parent(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that is not there (yet) is no refusal: a share may come and go.
  if (!parent.IsOpen()) return false;
  sights.open.Reset(::openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!sights.open.IsOpen() || ::fstat(sights.open.Get(), &status) != 0) {
    const bool link =
        ::fstatat(parent.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
    if (link)
      JournalOnce("the monitored folder " + JournalQuote(sights.folder) +
                  " is a link, which is not followed: it is not read");
    sights.open.Reset();
    return false;
  }
  if (!sights.identified) {
    sights.identified = true;
    sights.device = status.st_dev;
    sights.inode = status.st_ino;
  }
  if (status.st_dev == sights.device && status.st_ino == sights.inode) return true;
  JournalOnce("the monitored folder " + JournalQuote(sights.folder) +
              " is no longer the folder it was when the service started: it is not read");
  sights.open.Reset();
  return false;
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

bool UpdateWorklistRecordByKey(const WorklistItem& opened, WorklistItem& edited) {
  return OnWorklistDatabase(
      [&](WorklistDatabase& database) { return database.UpdateItemByKey(opened, edited); });
}

bool DeleteWorklistRecord(const WorklistItem& item) {
  return OnWorklistDatabase([&](WorklistDatabase& database) { return database.DeleteItem(item); });
}

namespace {

// The orders of one message waiting for their group's commit; it lives on the stack of the thread
// that waits for it.
struct GroupedOrder {
  std::vector<HL7Order>& orders;
  // Its message is large: writing and syncing it takes far longer than a small order's commit.
  bool large = false;
  bool done = false;
  const HL7Refusal* refusal = nullptr;
};

bool IsLarge(const std::vector<HL7Order>& orders) {
  return !orders.empty() && orders.front().item.MESSAGE.size() >= kLargeHL7Message;
}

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
//
// A large order (a message of a megabyte or more) commits alone, and small orders do not wait in
// its group: a group is either all the small orders queued or one large order. The small ones go
// first, so that a small order waits for the large commit under way at most; a large one waits for
// kSmallGroupsBeforeLarge groups of small ones at most.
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
    GroupedOrder order{orders, IsLarge(orders)};
    std::unique_lock<std::mutex> lock(mutex_);
    ++applying_;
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
      std::vector<GroupedOrder*> group = TakeNextGroup();
      lock.unlock();
      const Clock::time_point started = Clock::now();
      Commit(group, [&] {
        const Clock::duration took = Clock::now() - started;
        const std::lock_guard<std::mutex> relock(mutex_);
        lastCommit_ = took;
        for (GroupedOrder* grouped : group) grouped->done = true;
        committing_ = false;
        committed_.notify_all();
      });
      lock.lock();
    }
    --applying_;
    return order.refusal;
  }

  std::size_t Applying() {
    std::lock_guard<std::mutex> lock(mutex_);
    return applying_;
  }

 private:
  // The orders that commit together next, taken from the queue; under the lock.
  std::vector<GroupedOrder*> TakeNextGroup() {
    const auto largeOnes = std::stable_partition(queued_.begin(), queued_.end(),
                                                 [](const GroupedOrder* o) { return !o->large; });
    const bool smallOnes = largeOnes != queued_.begin();
    const bool largeWaits = largeOnes != queued_.end();
    const bool largeNext = largeWaits && (!smallOnes || smallGroupsPassedLarge_ >= kSmallGroupsBeforeLarge);
    std::vector<GroupedOrder*> group;
    if (largeNext) {
      group.push_back(*largeOnes);
      queued_.erase(largeOnes);
    } else {
      group.assign(queued_.begin(), largeOnes);
      queued_.erase(queued_.begin(), largeOnes);
    }
    smallGroupsPassedLarge_ = largeNext || !largeWaits ? 0 : smallGroupsPassedLarge_ + 1;
    return group;
  }

  // A received order has queued or been dropped; under the lock.
  void Settled() {
    --received_;
    ++settled_;
    arrived_.notify_one();
  }

  // Commits the group, then has `handOver` mark it done and let the next group commit. The
  // checkpoint that a large group's commit calls for runs after that, beside the next commit: it
  // writes the group once more, and the next group need not wait for it.
  static void Commit(const std::vector<GroupedOrder*>& group, const std::function<void()>& handOver) {
    const bool insertWhenMissing = g_CreateNewRecordIfUpdateFailed.load();
    std::vector<const HL7Refusal*> refusals(group.size(), &kDatabaseUnavailable);
    if (WorklistBeingBroughtUp()) {
      for (GroupedOrder* grouped : group) grouped->refusal = &kBeingBroughtUp;
      handOver();
      return;
    }
    bool committed = false;
    bool checkpointDue = false;
    const auto results = [&] {
      // The waiters read their results only under the lock, once `done` is set there.
      for (std::size_t i = 0; i < group.size(); ++i)
        group[i]->refusal =
            committed ? refusals[i] : (refusals[i] != nullptr ? refusals[i] : &kDatabaseUnavailable);
      handOver();
    };
    const bool opened = OnWorklistDatabase([&](WorklistDatabase& database) {
      // Each message's orders stand or fall together, apart from the other messages of the group.
      committed = database.InOneTransactionCheckpointLater(
          [&] {
            for (std::size_t i = 0; i < group.size(); ++i)
              refusals[i] = ApplyAllOn(database, group[i]->orders, insertWhenMissing);
          },
          checkpointDue);
      // The sender learns that the disk is full, not that the database is gone.
      if (!committed && database.FoundTheDiskFull()) std::fill(refusals.begin(), refusals.end(), &kDiskFull);
      results();
      if (checkpointDue) database.CheckpointLog();
      return true;
    });
    if (!opened) results();
  }

  using Clock = std::chrono::steady_clock;

  std::mutex mutex_;
  std::condition_variable committed_;
  std::condition_variable arrived_;
  std::vector<GroupedOrder*> queued_;
  bool committing_ = false;
  // Messages in Apply: queued, or in the group being committed.
  std::size_t applying_ = 0;
  // Groups of small orders committed in a row while a large one waited.
  static constexpr int kSmallGroupsBeforeLarge = 16;
  int smallGroupsPassedLarge_ = 0;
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

std::size_t HL7MessagesBeingApplied() { return TheCommitGroups().Applying(); }

bool RefusedForWantOfDisk(const HL7Refusal* refusal) { return refusal == &kDiskFull; }

HL7CharacterSet ReceivedCharacterSet(std::string_view bytes) {
  std::string unknown;
  const std::string fallback = DefaultCharset();
  HL7CharacterSet charset = HL7CharacterSet::Of(bytes, fallback, unknown);
  // Each unknown term is named once, escaped and cut, as the C-FIND side names its own: a sender
  // repeats it with every message, and chooses its bytes.
  static NamedOnce* const named = new NamedOnce;  // never destroyed: a connection may end the process
  if (const std::optional<std::string> term = unknown.empty() ? std::nullopt : named->First(unknown)) {
    DebugTrace(g_ServerStrings[kServerName] + ": HL7 message with unknown character set \"" + *term +
               "\" in MSH-18, read as " + fallback);
  }
  return charset;
}

namespace {

constexpr HL7Refusal kNulInMessage{"NUL character in message", 102};

// Whether a NUL stands inside the message: behind the first NUL there is more than NUL padding and
// line ends. Padding is cut from `bytes`.
bool HoldsNulInside(std::string_view& bytes) {
  const std::size_t nul = bytes.find('\0');
  if (nul == std::string_view::npos) return false;
  if (bytes.find_first_not_of(std::string_view("\0\r\n", 3), nul) != std::string_view::npos) return true;
  bytes = bytes.substr(0, nul);
  return false;
}

// The bytes without the byte-order marks at the starts of their lines (behind blanks, say): read in
// a set other than UTF-8 a mark would be letters of the segment's name, and would hide a header.
// `bytes` itself when there is none; else a copy in `copy`.
std::string_view WithoutByteOrderMarks(std::string_view bytes, std::string& copy) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (bytes.find(kByteOrderMark) == std::string_view::npos) return bytes;
  copy.reserve(bytes.size());
  bool lineStart = true;
  for (std::size_t at = 0; at < bytes.size();) {
    if (lineStart && bytes.substr(at, kByteOrderMark.size()) == kByteOrderMark) {
      at += kByteOrderMark.size();
      continue;
    }
    const char c = bytes[at++];
    copy += c;
    lineStart = c == '\r' || c == '\n' || (lineStart && (c == ' ' || c == '\t' || c == kMllpStartByte));
  }
  return copy;
}

}  // namespace

HL7Message ReadReceivedHL7Message(std::string_view bytes, HL7Message::Lists lists,
                                  const std::function<void()>& decoded) {
  std::string copy;
  const bool nulInside = HoldsNulInside(bytes);
  if (nulInside) {
    // Refused whole; read without its NULs only for its header, which the answer names.
    copy.assign(bytes);
    std::replace(copy.begin(), copy.end(), '\0', ' ');
    bytes = copy;
  }
  std::string unmarked;
  bytes = WithoutByteOrderMarks(bytes, unmarked);
  const HL7CharacterSet charset = ReceivedCharacterSet(bytes);
  std::string text = charset.Decode(bytes);
  unmarked = std::string();
  copy = std::string();
  if (decoded) decoded();
  // Bytes before the header (blank lines, say) are no part of the message.
  const std::size_t header = text.find("MSH");
  if (header != std::string::npos) text.erase(0, header);
  return HL7Message(std::move(text), charset, lists, nulInside ? &kNulInMessage : nullptr);
}

namespace {

// The SHA-256 of the bytes, in hexadecimal.
std::string DigestOf(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += Format("%02x", digest[i]);
  return hex;
}

// Applies the orders of the file at `path`, all or none. With `file` (of the monitored folder, its
// record's digest filled in here) they are not applied when the record of that very file is there
// or the file has left the folder, and are stored with the record otherwise; the looks and the
// write are one transaction, so two programs passing over one folder apply a file once between
// them: the other's record is there from its commit, and the file under its name until its rename.
FileOrders ApplyOrderFile(const std::string& path, MonitoredOrderFile* file, std::string_view& reason) {
  TakenOrderFile* const record = file != nullptr ? &file->record : nullptr;
  std::string bytes;
  switch (ReadFileBytes(path, bytes)) {
    case FileReadResult::Read:
      break;
    case FileReadResult::Empty:
      reason = "empty file";
      return FileOrders::Refused;
    case FileReadResult::CannotOpen:
    case FileReadResult::ShortRead:
      reason = "file not readable";
      return FileOrders::Refused;
  }
  if (record != nullptr) record->digest = DigestOf(bytes);
  HL7Message message = ReadReceivedHL7Message(bytes, HL7Message::Lists::Skipped);
  bytes = std::string();
  if (message.Refusal() != nullptr) {
    reason = message.Refusal()->text;
    return FileOrders::Refused;
  }
  const bool serviceForm = g_ServiceFileIntake.load();
  const bool insertWhenMissing = !serviceForm && g_CreateNewRecordIfUpdateFailed.load();
  std::vector<HL7Order>& orders = message.orders;
  FileOrders taken = FileOrders::Applied;
  const HL7Refusal* refusal = CommitOnKeptConnection([&](WorklistDatabase& database) -> const HL7Refusal* {
    if (record != nullptr && TakenOrderFiles::Holds(database, *record)) taken = FileOrders::TakenBefore;
    if (file != nullptr && taken == FileOrders::Applied && !file->stillInFolder())
      taken = FileOrders::TakenElsewhere;
    if (taken != FileOrders::Applied) return nullptr;
    std::erase_if(orders,
                  [&](const HL7Order& order) { return AlreadyAppliedOn(database, order.item, serviceForm); });
    const HL7Refusal* why = nullptr;
    const bool stored = database.AllOrNone([&] {
      why = orders.empty() ? nullptr : ApplyAllOn(database, orders, insertWhenMissing);
      if (why == nullptr && record != nullptr && !TakenOrderFiles::Record(database, *record))
        why = &kNotStored;
      return why == nullptr;
    });
    return stored ? nullptr : why != nullptr ? why : &kDatabaseUnavailable;
  });
  if (refusal != nullptr) {
    reason = refusal->text;
    return FileOrders::Refused;
  }
  return taken;
}

}  // namespace

bool ImportHL7File(const std::string& path, std::string_view* why) {
  std::string_view ignored;
  return ApplyOrderFile(path, nullptr, why != nullptr ? *why : ignored) != FileOrders::Refused;
}

const HL7Refusal* ApplyHL7Orders(std::vector<HL7Order>& orders) {
  const bool insertWhenMissing = !g_ServiceFileIntake.load() && g_CreateNewRecordIfUpdateFailed.load();
  return CommitOnKeptConnection(
      [&](WorklistDatabase& database) { return ApplyAllOn(database, orders, insertWhenMissing); });
}

void ScanMonitoringFolder(const std::string& folder, bool erase) {
  // The files wait for the worklist to be brought up, rather than be refused meanwhile.
  if (folder.empty() || WorklistBeingBroughtUp()) return;
  const std::string base = folder.back() == '/' ? folder : folder + "/";
  FolderSights& sights = TheFolderSights();
  std::lock_guard<std::mutex> lock(sights.mutex);
  if (sights.folder != base) {
    ReportCountedRefusals(sights, true);
    sights.folder = base;
    sights.identified = false;
    sights.files.clear();
    sights.stayingNamed.clear();
    sights.recordsToCheck = true;
  }
  if (!OpenMonitoredFolder(sights)) return;
  const auto now = std::chrono::steady_clock::now();
  const auto quiet = std::chrono::milliseconds(g_MonitoredFileQuietMs.load());
  const int opened = sights.open.Get();
  std::map<std::string, UnchangedFile> seen;
  for (const char* extension : {".txt", ".hl7"}) {
    for (const std::string& name : NamesWithExtension(opened, extension)) {
      if (LockWaitsEnded()) break;  // the process stops: the rest wait for its next start
      struct stat status {};
      if (::fstatat(opened, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // A link may point at anything the service may read and the folder's writers may not: it is
      // never followed, but refused itself (the link, not what it points at).
      if (S_ISLNK(status.st_mode)) {
        RefuseFile(sights, name, "is a link, which is not followed: ");
        continue;
      }
      if (!S_ISREG(status.st_mode)) continue;
      const FileSight sight = FileSight::Of(status);
      const auto before = sights.files.find(name);
      if (before == sights.files.end() || !(before->second.sight == sight)) {
        seen.emplace(name, UnchangedFile{sight, now});
        continue;
      }
      if (now - before->second.since < quiet) {
        seen.emplace(name, before->second);
        continue;
      }
      TakeMonitoredFile(sights, name, sight, erase);
      // A file that could not be renamed stays, and is tried again by the next pass.
      if (::fstatat(opened, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
        seen.emplace(name, UnchangedFile{FileSight::Of(status), now - quiet});
    }
  }
  // What this pass saw is what the next one compares with; a file taken or gone is forgotten.
  sights.files.swap(seen);
  std::erase_if(sights.stayingNamed, [&](const std::string& name) {
    struct stat status {};
    return ::fstatat(opened, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0;
  });
  MakeRenamesDurable(sights);
  sights.open.Reset();
  ReportCountedRefusals(sights, false);
}
