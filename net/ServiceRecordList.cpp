/*
 * Pairs a linked list with a hash map of list iterators, which stay valid while other records come
 * and go. A record is owned or finished, and the finished totals cover only the latter:
 * MarkFinished adds to them, Remove subtracts the same amount. Both bulk removals walk from the
 * oldest record and go through Remove, keeping list, index and totals in step.
 */
#include "net/ServiceRecordList.h"

#include <utility>

bool ServiceRecordList::Add(MCServiceData record, bool owned) {
  const std::int32_t sequenceNumber = record.sequenceNumber;
  if (index_.count(sequenceNumber) != 0) return false;
  records_.push_back(std::move(record));
  Slot& slot = index_[sequenceNumber];
  slot.record = std::prev(records_.end());
  if (!owned) MarkFinished(slot);
  slot.owned = owned;
  return true;
}

MCServiceData* ServiceRecordList::Find(std::int32_t sequenceNumber) {
  auto slot = index_.find(sequenceNumber);
  return slot == index_.end() ? nullptr : &*slot->second.record;
}

bool ServiceRecordList::Erase(std::int32_t sequenceNumber) {
  auto slot = index_.find(sequenceNumber);
  if (slot == index_.end()) return false;
  Remove(slot);
  return true;
}

void ServiceRecordList::Release(std::int32_t sequenceNumber) {
  auto slot = index_.find(sequenceNumber);
  // A second call finds the record no longer owned, so it is counted once.
  if (slot == index_.end() || !slot->second.owned) return;
  slot->second.owned = false;
  MarkFinished(slot->second);
}

void ServiceRecordList::MarkFinished(Slot& slot) {
  // Remembered because TakeDisconnected moves the text out before Remove subtracts its size.
  slot.finishedLogBytes = slot.record->logText.size();
  ++finishedCount_;
  finishedLogBytes_ += slot.finishedLogBytes;
}

void ServiceRecordList::Remove(std::unordered_map<std::int32_t, Slot>::iterator slot) {
  if (!slot->second.owned) {
    --finishedCount_;
    finishedLogBytes_ -= slot->second.finishedLogBytes;
  }
  records_.erase(slot->second.record);
  index_.erase(slot);
}

std::vector<MCServiceData> ServiceRecordList::TakeDisconnected() {
  std::vector<MCServiceData> taken;
  if (finishedCount_ == 0) return taken;
  for (auto record = records_.begin(); record != records_.end();) {
    auto slot = index_.find(record->sequenceNumber);
    // Steps on first, since Remove invalidates the iterator of the erased record.
    ++record;
    if (slot->second.owned || slot->second.record->state != "Disconnected") continue;
    taken.push_back(std::move(*slot->second.record));
    Remove(slot);
  }
  return taken;
}

std::size_t ServiceRecordList::DropOldestFinished(std::size_t maxRecords, std::size_t maxLogBytes) {
  std::size_t dropped = 0;
  for (auto record = records_.begin();
       record != records_.end() && (finishedCount_ > maxRecords || finishedLogBytes_ > maxLogBytes);) {
    auto slot = index_.find(record->sequenceNumber);
    ++record;
    // Owned records are passed over and kept: with maxRecords 1 and the list owned, finished,
    // finished, only the second goes.
    if (slot->second.owned) continue;
    Remove(slot);
    ++dropped;
  }
  return dropped;
}

void ServiceRecordList::clear() {
  records_.clear();
  index_.clear();
  finishedCount_ = 0;
  finishedLogBytes_ = 0;
}
