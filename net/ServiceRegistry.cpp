#include "net/ServiceRegistry.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "net/MCService.h"
#include "platform/ServerState.h"
#include "platform/Text.h"
#include "worklist/ServiceLog.h"
#include "worklist/SqliteStatement.h"

std::vector<MCServiceData> g_ServiceRecords;
int g_ServiceRecordsBusy = 0;
std::vector<MCService*> g_LiveServices;
int g_LiveServicesExitWaitMs = 3000;

namespace {

// Holds a server mutex for one operation on its list; the records lock also keeps the busy count.
class RecordsLock {
 public:
  RecordsLock() : lock_(g_ServiceRecordsMutex) { ++g_ServiceRecordsBusy; }
  ~RecordsLock() { --g_ServiceRecordsBusy; }

 private:
  std::lock_guard<ServerMutex> lock_;
};

using LiveLock = std::lock_guard<ServerMutex>;

MCService* FindLive(std::int32_t sequenceNumber) {
  for (MCService* service : g_LiveServices) {
    if (service->sequenceNumber == sequenceNumber) return service;
  }
  return nullptr;
}

void InsertServiceRow(const MCServiceData& record) {
  const std::string path = ServiceLogPath();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  sqlite3* db = OpenExistingDatabase(path);
  if (db == nullptr) return;

  // The time of the writing, not of the association's start.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  {
    SqliteStatement insert(
        db,
        "INSERT INTO SERVICE (SERVICE_ID, SERVICE, SERVICE_ROLE, AE_TITLE, PEER_AE_TITLE, SERVICE_RESULT, "
        "SERVICE_DATE, SERVICE_TIME, SERVICE_DURATION, SERVICE_TEXT_SIZE, SERVICE_MESSAGE) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (insert.IsPrepared()) {
      insert.BindText(1, Format("%04XH", static_cast<unsigned>(record.sequenceNumber)));
      insert.BindText(2, record.serviceName);
      insert.BindText(3, record.role);
      insert.BindText(4, g_ServerStrings[kServerAETitle]);
      insert.BindText(5, record.peerAETitle);
      insert.BindText(6, record.result);
      insert.BindText(7, Format("%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
      insert.BindText(8, Format("%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec));
      insert.BindInt64(9, static_cast<std::int64_t>(record.duration));
      insert.BindInt64(10, static_cast<std::int64_t>(Utf16Length(record.logText)));
      insert.BindText(11, record.logText);
      insert.Step();
    }
  }
  CloseDatabase(db);
}

}  // namespace

void AddRecord(const MCService& service) {
  MCServiceData record(service);
  RecordsLock lock;
  for (const MCServiceData& listed : g_ServiceRecords) {
    if (listed.sequenceNumber == record.sequenceNumber) return;
  }
  g_ServiceRecords.push_back(std::move(record));
}

void UpdateRecord(const MCService* service) {
  if (service == nullptr) return;
  // The snapshot is taken under the association's own lock, before the records lock, so that the
  // two are never held together in the order records, association.
  MCServiceData record(*service);
  RecordsLock lock;
  for (MCServiceData& listed : g_ServiceRecords) {
    if (listed.sequenceNumber == record.sequenceNumber) {
      listed = std::move(record);
      return;
    }
  }
}

void GetServiceLogText(std::int32_t sequenceNumber, std::string& text) {
  RecordsLock lock;
  for (const MCServiceData& listed : g_ServiceRecords) {
    if (listed.sequenceNumber == sequenceNumber) {
      text = listed.logText;
      return;
    }
  }
}

void SaveServiceRecord(MCServiceData record) {
  {
    RecordsLock lock;
    auto listed = std::find_if(g_ServiceRecords.begin(), g_ServiceRecords.end(), [&](const MCServiceData& r) {
      return r.sequenceNumber == record.sequenceNumber;
    });
    if (listed != g_ServiceRecords.end()) g_ServiceRecords.erase(listed);
  }
  InsertServiceRow(record);
}

void SaveFinishedServiceRecords() {
  std::size_t count;
  {
    std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
    count = g_ServiceRecords.size();
  }
  for (std::size_t position = 0; position < count; ++position) {
    std::int32_t sequenceNumber;
    {
      std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
      if (g_ServiceRecordsBusy != 0 || position >= g_ServiceRecords.size()) continue;
      sequenceNumber = g_ServiceRecords[position].sequenceNumber;
    }
    // A connection that failed is "Disconnected" before its association has written its last
    // lines; its record waits until the object is gone, which writes the final record first.
    {
      std::lock_guard<ServerMutex> lock(g_LiveServicesMutex);
      if (FindLive(sequenceNumber) != nullptr) continue;
    }
    MCServiceData copy;
    bool copied = false;
    {
      std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
      if (g_ServiceRecordsBusy != 0) continue;
      for (const MCServiceData& listed : g_ServiceRecords) {
        if (listed.sequenceNumber == sequenceNumber) {
          copy = listed;
          copied = true;
          break;
        }
      }
    }
    if (copied && copy.state == "Disconnected") SaveServiceRecord(std::move(copy));
  }
}

std::int32_t ManageLiveServices(std::int32_t operation, MCService* service, std::int32_t sequenceNumber) {
  switch (operation) {
    case LiveServicesAdd: {
      LiveLock lock(g_LiveServicesMutex);
      if (std::find(g_LiveServices.begin(), g_LiveServices.end(), service) == g_LiveServices.end())
        g_LiveServices.push_back(service);
      return 0;
    }
    case LiveServicesRemove: {
      if (service == nullptr) return 0;
      LiveLock lock(g_LiveServicesMutex);
      auto listed = std::find(g_LiveServices.begin(), g_LiveServices.end(), service);
      if (listed != g_LiveServices.end()) g_LiveServices.erase(listed);
      return 0;
    }
    case LiveServicesCloseAll: {
      LiveLock lock(g_LiveServicesMutex);
      for (MCService* live : g_LiveServices) live->Close();
      return 0;
    }
    case LiveServicesExitCleanup: {
      {
        LiveLock lock(g_LiveServicesMutex);
        if (g_LiveServices.empty()) return 0;
        for (MCService* live : g_LiveServices) live->Close();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(g_LiveServicesExitWaitMs));
      LiveLock lock(g_LiveServicesMutex);
      g_LiveServices.clear();
      return 1;
    }
    case LiveServicesIsConnected: {
      LiveLock lock(g_LiveServicesMutex);
      MCService* live = FindLive(sequenceNumber);
      return live != nullptr && live->IsConnected() ? 1 : 0;
    }
    case LiveServicesInterrupt: {
      LiveLock lock(g_LiveServicesMutex);
      MCService* live = FindLive(sequenceNumber);
      if (live == nullptr) return 0;
      live->Interrupt();
      return 1;
    }
    default:
      return 0;
  }
}
