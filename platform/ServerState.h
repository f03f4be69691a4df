// The state the parts of the server core share: the four server strings and the five server mutexes
// with the counters they guard. It lies below the worklist store, which reads the database path.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// Indexes into g_ServerStrings.
enum ServerStringIndex : std::size_t {
  kServerName = 0,          // the program's name
  kServerVersion = 1,       // its version text
  kServerAETitle = 2,       // the server's own AE title
  kServerDatabasePath = 3,  // the worklist database file; ".Log Files/" lies beside it
};

// Four texts replaced as a whole; connection threads read them while the settings are applied, so
// every read and write takes a lock and no reader sees a torn text.
class ServerStrings {
 public:
  static constexpr std::size_t kCount = 4;

  std::string operator[](std::size_t index) const;
  std::array<std::string, kCount> GetAll() const;
  void SetAll(std::array<std::string, kCount> strings);

 private:
  mutable std::mutex mutex_;
  std::array<std::string, kCount> strings_;
};

extern ServerStrings g_ServerStrings;

// The folder of a worklist database path, with its final "/"; empty for a bare file name, so that
// what lies beside the database lies in the current folder.
std::string DatabaseFolder(const std::string& databasePath);
// The folder of the server's worklist database (server string 3).
std::string DatabaseFolder();
// ".Log Files/" in the database folder: the network log and the dated log folders live there.
std::string LogFolder(const std::string& databasePath);
std::string LogFolder();

// A server mutex: a handle that InitServer and StartServer create when it is empty and
// ShutdownServer closes. Re-entrant for its owner, as the design's mutexes are. Locking never
// depends on the handle: a mutex that was closed (or not yet created) still locks, so no caller
// can run unguarded or on a freed object.
class ServerMutex {
 public:
  // Gives the handle a new mutex when it is empty; a set handle stays as it is.
  void Create();
  // Empties the handle; the next Create makes a new one.
  void Close();
  // 0 while empty, else a number that is new with every creation.
  std::uint64_t Handle() const { return handle_.load(); }

  // Lockable, for std::lock_guard and std::unique_lock.
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::uint64_t> handle_{0};
};

extern ServerMutex g_LiveServicesMutex;    // g_LiveServices, the live associations
extern ServerMutex g_ServiceRecordsMutex;  // g_ServiceRecords, the association records
extern ServerMutex g_SequenceMutex;        // g_SequenceCounter
extern ServerMutex g_ServiceIdMutex;       // g_ServiceIdCounter
extern ServerMutex g_UidMutex;             // the film-box SOP instance UID counter

// Shared by association names and HL7 message files; pre-incremented under g_SequenceMutex.
extern std::uint32_t g_SequenceCounter;
// Message ids; pre-incremented under g_ServiceIdMutex, wrapping from 65535 to 0.
extern std::uint16_t g_ServiceIdCounter;

// Creates the server mutexes whose handles are empty (the first step of InitServer and StartServer).
void CreateServerMutexes();
// Closes all five and empties their handles (ShutdownServer, once the listeners have ended).
void CloseServerMutexes();

// Sets up the server state without starting a listener; the manager calls it when the installed
// service does the serving. Leaves g_AlwaysAcknowledge alone. Always true.
bool InitServer(const std::string& name, const std::string& version, const std::string& aeTitle,
                const std::string& databasePath);
