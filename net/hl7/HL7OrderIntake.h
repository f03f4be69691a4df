// Applying HL7 orders to the worklist: the three record operations on the worklist database, the
// order control codes that choose between them, the import of one order file and one pass over the
// monitored folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "worklist/HL7CharacterSet.h"
#include "worklist/HL7Message.h"
#include "worklist/WorklistItem.h"

// An update that finds no row inserts instead ("Create New Record If Update Failed").
extern std::atomic<bool> g_CreateNewRecordIfUpdateFailed;
// The service program's form of the order-file intake: a file's update never falls back to an
// insert, and the already-applied search looks only at rows with the file's start date.
extern std::atomic<bool> g_ServiceFileIntake;

// Each opens the worklist database at the server's database path for the one operation (false when
// the file is missing or cannot be opened) and closes it again.
// Inserts the item, changing it as the insertion does (priority, Study Instance UID, key).
bool InsertWorklistRecord(WorklistItem& item);
// Updates the row of the item; inserts it instead when there is none and the setting asks for it.
bool UpdateWorklistRecord(WorklistItem& item);
// The manager's edit of a record: writes the texts the operator changed from `opened` to `edited`
// into the row with the record's own key (WorklistDatabase::UpdateItemByKey), after which `edited`
// is the row as stored. Never an insert: a row gone meanwhile (a cancel, the clean-up, a delete)
// stays gone and the result is false, whatever "Create New Record If Update Failed" says, which is
// the orders' setting.
bool UpdateWorklistRecordByKey(const WorklistItem& opened, WorklistItem& edited);
// Deletes the rows of the cancelled order (WorklistDatabase::DeleteItem). True whether or not a row
// matched.
bool DeleteWorklistRecord(const WorklistItem& item);

// The longest a group of orders about to commit waits for orders that have been received and are
// still being read, in milliseconds, beside the bound of the last commit's duration: far above the
// reading of an order. Benchmarks set 0 to compare.
inline constexpr int kHL7OrderGatherMs = 2;
extern std::atomic<int> g_HL7OrderGatherMs;

// An order received on an HL7 connection, from its receipt to its commit: meanwhile a group about
// to commit waits for it, when no more orders have queued than are on their way (as long as the
// last commit took, g_HL7OrderGatherMs at most), rather than commit without it. An order that
// is dropped unapplied stops that wait when it is destroyed.
class ReceivedHL7Order {
 public:
  ReceivedHL7Order();
  ~ReceivedHL7Order();
  ReceivedHL7Order(const ReceivedHL7Order&) = delete;
  ReceivedHL7Order& operator=(const ReceivedHL7Order&) = delete;

  // Applies the orders of one message, once, each by its order control code: "NW" or empty
  // insert (an order that has a row already changes nothing); "SC", "XO" and "RE" update what
  // they carry; "CA" deletes; any other code fails. They are applied all
  // or none. Orders applied at the same time from several connections share one transaction. Null
  // only once every order's commit is on the disk; else why they were not applied.
  const HL7Refusal* Apply(std::vector<HL7Order>& orders);

 private:
  bool pending_ = true;
};

// Whether the orders were refused because the worklist's volume is full.
bool RefusedForWantOfDisk(const HL7Refusal* refusal);

// Messages whose orders are being applied now (ReceivedHL7Order::Apply): waiting for their
// group's commit, or in the group that commits.
std::size_t HL7MessagesBeingApplied();

// The character set of a received message's bytes (HL7CharacterSet::Of under the default set); an
// MSH-18 that names no set known here leaves a line in the service's log.
HL7CharacterSet ReceivedCharacterSet(std::string_view bytes);

// One received HL7 message, the payload of an MLLP frame or the bytes of an order file, read as
// every intake reads one: in its ReceivedCharacterSet; a byte-order mark before a segment, and
// whatever comes before the first header, are no part of it; NUL padding behind it is dropped,
// and a NUL inside refuses it whole (its header is still read, for the answer). `decoded`, when
// given, is called once the bytes have been decoded and are read no more, before the parse: the
// caller may then let them go.
HL7Message ReadReceivedHL7Message(std::string_view bytes, HL7Message::Lists lists = HL7Message::Lists::Kept,
                                  const std::function<void()>& decoded = nullptr);

// Applies the orders of one HL7 file (ReadReceivedHL7Message), all or none. True when they were
// applied, or had been applied before (a row of each holds the very same message); false for a
// message that is no order message, with why in `why` when it is given.
bool ImportHL7File(const std::string& path, std::string_view* why = nullptr);

// Applies the orders of one message, all or none, each by its order control code, in one
// transaction on a kept connection; an update that finds no row inserts as a file's does. Null when
// every one was applied; else why none was. The manager's one-file import applies what its
// preview showed through it.
const HL7Refusal* ApplyHL7Orders(std::vector<HL7Order>& orders);

// A monitored-folder file is taken once the passes have found it unchanged (the same file, size
// and modification time) for this long, two pass periods, and at least since the previous pass:
// its writer is then done with it. Tests may set 0.
inline constexpr int kMonitoredFileQuietMs = 10000;
extern std::atomic<int> g_MonitoredFileQuietMs;

// One pass over the monitored folder: each *.txt, then each *.hl7 file (extensions in any case) is
// imported once its writer is done with it (kMonitoredFileQuietMs); an applied file is erased or
// gets ".DON" appended to its name, one that was not gets ".ERR", with a line on standard error
// that names it and says why. A link is never followed and a file larger than an HL7 message is
// never read: each gets ".ERR" too.
// A file's orders are applied once, whenever the process ends or the power goes: they are stored
// with the record of the file (worklist/TakenOrderFiles.h) in one transaction; a file found while
// its record is there is not applied again (it gets its end, and the journal a line); the folder is
// synced once after the pass's renames and erasures, and only then are the records dropped whose
// files are gone under their names.
// Passes of one process take turns, and each remembers what the previous one saw. Works with full
// paths only: the process's current folder is never changed.
void ScanMonitoringFolder(const std::string& folder, bool erase);

// How many times the passes of this process have synced the monitored folder.
std::uint64_t MonitoredFolderSyncs();

// Test programs only: called with the file's name once a monitored file's orders and record have
// committed, before its rename, so that a test can end the process there.
extern std::atomic<void (*)(const std::string& name)> g_AfterMonitoredFileCommit;
