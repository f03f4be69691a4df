#include "worklist/WorklistPreparation.h"

#include <atomic>
#include <map>
#include <mutex>

namespace WorklistPreparation {

namespace {

struct Record {
  std::mutex mutex;
  std::map<std::string, Left> left;
  // How many files have something left: every search and order asks, and almost always none has.
  std::atomic<std::size_t> count{0};
};

Record& TheRecord() {
  static Record* record = new Record;  // never destroyed: a connection thread may ask while the process ends
  return *record;
}

}  // namespace

void Note(const std::string& path, Left left) {
  Record& record = TheRecord();
  const std::lock_guard lock(record.mutex);
  if (left == Left::Nothing)
    record.left.erase(path);
  else
    record.left[path] = left;
  record.count = record.left.size();
}

Left Of(const std::string& path) {
  Record& record = TheRecord();
  if (record.count.load() == 0) return Left::Nothing;
  const std::lock_guard lock(record.mutex);
  const auto found = record.left.find(path);
  return found != record.left.end() ? found->second : Left::Nothing;
}

bool BeingBroughtUp(const std::string& path) { return Of(path) == Left::WholeOfIt; }

}  // namespace WorklistPreparation
