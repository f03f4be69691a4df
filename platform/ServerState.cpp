/*
 * Holds the server's strings, counters and mutexes, and works out the database and log folders
 * from the stored database path. InitServer fills the empty mutex handles first, then replaces all
 * four strings in one locked step. The folder functions without an argument read the path afresh
 * at each call, so they follow a later SetAll.
 */
#include "platform/ServerState.h"

#include <utility>

ServerStrings g_ServerStrings;

ServerMutex g_LiveServicesMutex;
ServerMutex g_ServiceRecordsMutex;
ServerMutex g_SequenceMutex;
ServerMutex g_ServiceIdMutex;
ServerMutex g_UidMutex;

std::uint32_t g_SequenceCounter = 0;
std::uint16_t g_ServiceIdCounter = 0;

namespace {

std::atomic<std::uint64_t> g_LastMutexHandle{0};

constexpr std::array<ServerMutex*, 5> kServerMutexes = {
    &g_LiveServicesMutex, &g_ServiceRecordsMutex, &g_SequenceMutex, &g_ServiceIdMutex, &g_UidMutex,
};

}  // namespace

std::string ServerStrings::operator[](std::size_t index) const {
  std::lock_guard lock(mutex_);
  // An index past the last string gives an empty text instead of reading outside the array.
  return index < kCount ? strings_[index] : std::string();
}

std::array<std::string, ServerStrings::kCount> ServerStrings::GetAll() const {
  std::lock_guard lock(mutex_);
  return strings_;
}

void ServerStrings::SetAll(std::array<std::string, kCount> strings) {
  std::lock_guard lock(mutex_);
  strings_ = std::move(strings);
}

void ServerMutex::Create() {
  std::uint64_t empty = 0;
  // The exchange stores only over 0, so a set handle keeps its number. The counter rises either
  // way, so numbers may be skipped.
  handle_.compare_exchange_strong(empty, ++g_LastMutexHandle);
}

void ServerMutex::Close() { handle_.store(0); }

void CreateServerMutexes() {
  for (ServerMutex* mutex : kServerMutexes) mutex->Create();
}

void CloseServerMutexes() {
  for (ServerMutex* mutex : kServerMutexes) mutex->Close();
}

std::string DatabaseFolder(const std::string& databasePath) {
  const std::size_t slash = databasePath.rfind('/');
  // "/data/work.db" gives "/data/", with the slash kept so that a name can be appended directly.
  return slash == std::string::npos ? std::string() : databasePath.substr(0, slash + 1);
}

std::string DatabaseFolder() { return DatabaseFolder(g_ServerStrings[kServerDatabasePath]); }

std::string LogFolder(const std::string& databasePath) {
  return DatabaseFolder(databasePath) + ".Log Files/";
}

std::string LogFolder() { return LogFolder(g_ServerStrings[kServerDatabasePath]); }

bool InitServer(const std::string& name, const std::string& version, const std::string& aeTitle,
                const std::string& databasePath) {
  CreateServerMutexes();
  g_ServerStrings.SetAll({name, version, aeTitle, databasePath});
  return true;
}
