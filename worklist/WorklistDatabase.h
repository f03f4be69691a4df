// One connection to the worklist database, with the operations that read and write WORKLIST rows.
// Callers make it on their stack for one operation; SQLite's locking and the busy rule keep
// concurrent connections (threads of one program, the manager and the service) apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/LockedValue.h"
#include "worklist/SqliteConnection.h"
#include "worklist/WorklistItem.h"

class MCNetFieldArray;

// 1: a missing Study Instance UID is generated on insertion ("Create Study UI").
extern std::atomic<std::int32_t> g_CreateStudyUID;
// Root of generated Study Instance UIDs.
extern LockedValue<std::string> g_StudyUIDRoot;
// The stations for which Study Instance UIDs are generated; empty: every station.
extern LockedValue<std::vector<std::string>> g_AutoStudyUIDAETitles;

// The automatic Study UID rule of every insert: an item without a Study Instance UID gets one when
// "Create Study UI" is 1 and its station is empty, the station list is empty or lists it exactly.
bool ShouldGenerateStudyUID(const WorklistItem& item);

// What a search reads of each row: every column, or every one but the text of MESSAGE (the raw
// order, which the manager's reads show and send and no search answers), whose first character
// alone it reads, so that an item tells whether its row came in an order.
enum class WorklistColumns { All, WithoutMessage };

// One search statement on WORKLIST with the texts bound to its parameters, in order.
struct WorklistSelect {
  std::string sql;
  std::vector<std::string> parameters;
};

// The keys of one search; each that is empty once trimmed, or only "*", restricts nothing.
struct WorklistKeys {
  std::string patientName, patientId, birthDate, accessionNumber;
  std::string modality, stationAETitle, stationName;
  std::string startDate;  // YYYYMMDD, or a from-to range with either side optional
  std::string startTime;  // HHMMSS (HH and HHMM too), or a from-to range with either side optional
  // The station name key begins the name rather than being all of it: the calling AE title that
  // "Use Client AE Title" puts there is no station name, only as much of one as fits in an AE title.
  bool stationNameIsPrefix = false;
  // The station keys are a name, not a pattern: the calling AE title that "Use Client AE Title"
  // puts there, whose "*" and "?" are characters of the title like any other.
  bool stationKeysAreLiteral = false;
};

// The search of the manager's record list (a person typing). Texts are trimmed; each that is
// neither empty nor only "*" restricts the rows. In the six keys other than the birth date, "*"
// stands for any run of characters and "?" for exactly one, and a key with either matches the
// whole value; one without is a prefix. "%", "_" and "\" match themselves. Case is ignored for
// every letter in the patient name, patient ID and modality, for ASCII letters in the accession
// number and the station keys, which also match an empty column. The birth date is compared whole,
// its "*" removed. dateRange is YYYYMMDD or a from-to range with either side optional, and never
// takes a row without a date. Rows come in ascending key order.
WorklistSelect BuildWorklistSelect(std::string patientName, std::string patientId, std::string birthDate,
                                   std::string accessionNumber, std::string modality,
                                   std::string stationAETitle, std::string stationName,
                                   std::string dateRange);

// The search of a modality's C-FIND: as BuildWorklistSelect, but the patient ID, accession number
// and station keys without a wildcard match the whole value (the station keys or an empty column),
// and the start time is matched with the start date as one moment, from the first date and time
// to the last; a row without a time is matched by its date alone; a start date or time of "*"
// alone restricts nothing. A "/" in a key of a value answered in one (the patient's name and ID,
// the accession number, the modality, the station name) finds the "\" that the answer turns into
// "/", and a patient's name key finds the name as it is stored and as it is answered (an HL7 name
// in DICOM's component order, AnsweredPersonName), so a modality finds a row again by the value it
// was shown. It reads the rows without their message (WorklistColumns::WithoutMessage).
WorklistSelect BuildWorklistQuerySelect(WorklistKeys keys);

// The keys of the rows of that search, in no order: what a C-FIND's first turns collect
// (SearchProgress), read from the indexes the search uses, the rows' texts untouched.
WorklistSelect BuildWorklistQueryKeys(WorklistKeys keys);

// One row by its key (bound to the one parameter), read as SelectEachItem reads it but with only
// the columns in `answered`, the others empty, and of MESSAGE its first character alone (whether
// the row came in an order), never its text.
std::string SelectRowByKey(const std::vector<WorklistItem::TextField>& answered);

// Where a C-FIND's search stands between two of its turns (WorklistDatabase::FindMatches). Its
// first turns find the keys of its matches, eight bytes a row, and its later ones read the rows by
// key in answer order, so that no turn sorts or searches again what the ones before it found, and
// the answer holds the rows that matched when it began, each once: a row written since is not in
// it (an order cancelled and placed again meanwhile is answered once), a row removed is left out.
// It holds the keys of g_MostSearchKeysHeld matches at most: a larger answer finds the next ones,
// after the last it holds, once those are answered, so that a peer that leaves a universal search
// unread holds a bounded part of memory however large the file.
inline constexpr std::size_t kMostSearchKeysHeld = 65536;
extern std::atomic<std::size_t> g_MostSearchKeysHeld;  // tests may lower it

struct SearchProgress {
  // The keys of the matches found so far; once all of this part are, in answer (ascending) order.
  std::vector<std::int64_t> keys;
  bool found = false;
  // Whether the keys held are the last part of the answer; else the next part follows the keys
  // after `foundUpTo`.
  bool last = true;
  std::int64_t foundUpTo = 0;
  // A search that reads the whole table reads it in spans of keys, a turn's slice able to end
  // between two, up to the last row there was when it began.
  bool planned = false, scanning = false;
  std::int64_t scannedTo = 0, lastRow = 0, span = 4096;
  // keys[answered] is the next row to answer.
  std::size_t answered = 0;
  // What a table scan met part way: the rows it found before are answered first, as a search that
  // reads its rows as it finds them answers them, and the search then ends with it.
  SqliteFailure scanFailure;

  bool Done() const { return found && last && answered >= keys.size(); }
  // Once every key held is answered and more follow: the next part is to be found.
  void BeginNextPart() {
    keys.clear();
    answered = 0;
    found = false;
  }
  // What the search holds of memory between its turns.
  std::uint64_t HeldBytes() const { return keys.capacity() * sizeof(std::int64_t); }
};

// The rows an insertion compares the item with before it inserts: the patient's name and, in any
// case of its letters, the patient's id (the comparison itself is exact). Served by the index; the
// rows are read without their message, which the comparison leaves out.
WorklistSelect BuildSamePatientSelect(const WorklistItem& item);

// What an order does to the rows it names: an update (SC, XO, RE) or a cancel (CA).
enum class OrderChange { Update, Cancel };

// The rows of the one order that an update or a cancel changes, its texts compared exactly (case,
// "*", "%" and "_" as they stand), trimmed as orders store them or in the form they came in. For
// an order with an accession number: the rows with its patient ID and accession number and, when
// it names a procedure, that requested procedure ID or none (a row stored without one is any
// procedure of its accession; a row of another procedure is never the order's); an order that
// names no procedure is all of them. For one without: an update's rows are those whose patient
// name, patient id, birth date, modality, station AE title and station name equal each of its texts
// that is not empty (with none, no row); a cancel's those whose patient name, patient id, requested
// procedure id, station AE title, start date and start time each equal the order's, empty or not.
// Served by the indexes of the patient searches. Rows come in ascending key order, without their
// message unless `columns` asks for it.
WorklistSelect BuildOrderIdentitySelect(const WorklistItem& item, OrderChange change = OrderChange::Update,
                                        WorklistColumns columns = WorklistColumns::WithoutMessage);

// Closed when it goes out of scope.
class WorklistDatabase {
 public:
  // Opens the existing file at `path` (closing an open one first); false, creating nothing, when
  // there is none or it cannot be opened.
  bool Open(std::string path) { return db_.Open(path); }
  void Close() { db_.Close(); }
  bool IsOpen() const { return db_.IsOpen(); }
  // For a connection that serves many operations: its prepared statements are kept for the next.
  void KeepStatements() { db_.KeepStatements(); }
  // The connection itself, for the tables beside WORKLIST whose writes share its transactions
  // (TakenOrderFiles).
  const SqliteConnection& Connection() const { return db_; }

  // Appends one item per row the statement yields; does not empty `items` first.
  void SelectItems(WorklistSelect select, std::vector<WorklistItem>& items);
  // Hands each row the statement yields to `each` as it is read, until `each` returns false. What
  // SQLite answered when the statement could not be prepared or a step failed (the rows before it
  // were handed on); nothing failed (SQLITE_OK) otherwise, and on a closed connection.
  SqliteFailure SelectEachItem(WorklistSelect select, const std::function<bool(WorklistItem&)>& each);
  // Whether a search on this connection met such a failure: a connection to a file that could not
  // be read is not kept for the next request, which opens the file as it is then.
  bool MetAFailure() const { return metAFailure_; }
  // Inserts the item unless an equal row exists (then true, nothing inserted, keys untouched); an
  // item without a Study Instance UID equals a row that differs from it only by the row's UID.
  // The item is normalised in place: priority, its texts but the message and its UID trimmed, a
  // generated Study UID.
  bool InsertItem(WorklistItem& item, std::int64_t& key);
  // A new order (NW): as InsertItem, but an order with an accession number that has a row already
  // (BuildOrderIdentitySelect) is a resend or comes after its update, and adds and changes nothing
  // (true, keys untouched).
  bool InsertOrder(WorklistItem& item, std::int64_t& key);
  // An order's update (SC, XO, RE): writes what the item carries into the rows it identifies (for an
  // order with an accession number every row of BuildOrderIdentitySelect, without one the first;
  // else the row with the item's own key, when it is not 0). Its texts are trimmed as an insert
  // stores them; an empty text keeps the row's value unless the item empties it
  // (WorklistItem::emptied), and the patient ID, accession number and requested procedure ID, who
  // the order is, are never written. False when no row is identified.
  bool UpdateItem(WorklistItem& item);
  // The operator's save of a record read from its row (`opened`) and changed in the editor
  // (`edited`): writes into the row with the record's own key the texts the operator changed, as an
  // insert stores them (trimmed; one emptied stays empty), and nothing else, so that what an order
  // wrote into the row since it was read stays where the operator left it alone, and the message
  // stays the row's. Another row of the same patient is never the one written, and a row that is
  // gone is not made again. Then `edited` is the row as it stands. False for key 0, when no row has
  // the key, or when the row cannot be written.
  bool UpdateItemByKey(const WorklistItem& opened, WorklistItem& edited);
  // Deletes the rows of a cancelled order (BuildOrderIdentitySelect, OrderChange::Cancel). True
  // whether or not a row matched; false when the connection is closed or the statement fails.
  bool DeleteItem(const WorklistItem& item);
  // Deletes the one row with that key; false when the statement cannot be prepared or run.
  bool DeleteItemByKey(std::int64_t key);

  // Runs `steps` (operations of this connection) in one transaction, so that their writes share one
  // commit and one sync of the disk. True when it committed: every write of the steps is then on the
  // disk. False when the transaction could not begin (nothing run) or commit (then rolled back).
  bool InOneTransaction(const std::function<void()>& steps);
  // Whether the last InOneTransaction failed because the disk is full (at its begin, where the
  // write-ahead log's shared memory is made, or at its commit, where the log is written).
  bool FoundTheDiskFull() const { return foundTheDiskFull_; }
  // The same, but the commit leaves the write-ahead log as it is however far it has grown; then
  // `checkpointDue` tells whether it has grown past the point where a commit would have copied it
  // into the file. That copy writes the transaction once more and syncs the file: a caller whose
  // transactions may be large runs it with CheckpointLog once it has let the next writer go.
  bool InOneTransactionCheckpointLater(const std::function<void()>& steps, bool& checkpointDue);
  // Copies what the write-ahead log holds into the file, as far as no reader still needs it, without
  // waiting for readers or writers.
  void CheckpointLog();
  // Runs `steps` so that their writes stand or fall together (the orders of one message): when they
  // return false, or cannot be begun, every write they made is undone and the result is false.
  // Inside InOneTransaction the other steps' writes stay.
  bool AllOrNone(const std::function<bool()>& steps);
  // Hands `each` one response identifier per row that matches the C-FIND request, as the row is
  // read, so that no answer is held whole. Goes on from where `progress` stands, and stops when
  // `each` returns false, once *socket becomes -1 (the association was closed), or when
  // `sliceOver` says so between two rows or two spans of a table scan; `progress` then tells where
  // to go on. What SQLite answered when the search could not be prepared or read to its end (the
  // responses before it were handed on).
  SqliteFailure FindMatches(bool explicitVR, std::string callingAETitle, const MCNetFieldArray& request,
                            const std::function<bool(MCNetFieldArray&)>& each, const std::atomic<int>* socket,
                            SearchProgress& progress, const std::function<bool()>& sliceOver);

 private:
  // The key when a row has it, else 0.
  std::int64_t RowWithKey(std::int64_t key);

  // The keys of the rows `keys` (BuildWorklistQueryKeys) selects, into `progress`, until all are
  // found or `stop` says so between two spans of a table scan.
  SqliteFailure CollectKeys(const WorklistSelect& keys, SearchProgress& progress,
                            const std::function<bool()>& stop);
  // Hands `each` the rows of progress.keys from progress.answered on, read by `byKey` (one key
  // bound), until `each` returns false; a key whose row is gone is passed over.
  SqliteFailure SelectEachByKey(const std::string& byKey, SearchProgress& progress,
                                const std::function<bool(WorklistItem&)>& each);

  SqliteConnection db_;
  bool foundTheDiskFull_ = false;
  bool metAFailure_ = false;
};
