#include "net/ServiceRegistry.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "net/MCService.h"
#include "platform/ServerState.h"
#include "worklist/ServiceLog.h"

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
  WriteServiceLogRecord({record.sequenceNumber, record.serviceName, record.role, record.peerAETitle,
                         record.result, record.duration, record.logText});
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
