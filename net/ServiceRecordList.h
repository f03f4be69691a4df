// The list of association records, in the order of addition, with an index by sequence number: an
// update, a look-up or a removal costs the same however many records wait and however long their
// logs are. Not locked itself: g_ServiceRecordsMutex guards it (ServiceRegistry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "net/MCServiceData.h"

class ServiceRecordList {
 public:
  using iterator = std::list<MCServiceData>::iterator;
  using const_iterator = std::list<MCServiceData>::const_iterator;

  // Appends the record unless one with its sequence number is listed. `owned`: its association
  // object still exists and will update it; a record that is not owned is finished.
  bool Add(MCServiceData record, bool owned);
  // A finished record (one whose association is gone), as the periodic pass finds them.
  void push_back(const MCServiceData& record) { Add(record, false); }

  // Null when no record has that sequence number.
  MCServiceData* Find(std::int32_t sequenceNumber);
  bool Erase(std::int32_t sequenceNumber);
  // The association is gone: its record is finished from now on.
  void Release(std::int32_t sequenceNumber);

  // Removes and returns, oldest first, the finished records whose state is "Disconnected".
  std::vector<MCServiceData> TakeDisconnected();
  // Removes the oldest finished records while more than maxRecords of them wait or their log texts
  // hold more than maxLogBytes; the number removed.
  std::size_t DropOldestFinished(std::size_t maxRecords, std::size_t maxLogBytes);
  std::size_t FinishedCount() const { return finishedCount_; }
  std::size_t FinishedLogBytes() const { return finishedLogBytes_; }

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  void clear();
  MCServiceData& front() { return records_.front(); }
  iterator begin() { return records_.begin(); }
  iterator end() { return records_.end(); }
  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }

 private:
  struct Slot {
    iterator record;
    bool owned = false;
    // The log size counted in finishedLogBytes_ while the record is finished.
    std::size_t finishedLogBytes = 0;
  };

  void MarkFinished(Slot& slot);
  // Removes the record at `slot` from the list, the index and the finished counts.
  void Remove(std::unordered_map<std::int32_t, Slot>::iterator slot);

  std::list<MCServiceData> records_;
  std::unordered_map<std::int32_t, Slot> index_;
  std::size_t finishedCount_ = 0;
  std::size_t finishedLogBytes_ = 0;
};
