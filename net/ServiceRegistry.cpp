#include "net/ServiceRegistry.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "net/LogWriteQueue.h"
#include "net/MCService.h"
#include "net/RefusalTrace.h"
#include "platform/ServerState.h"
#include "platform/Text.h"
#include "worklist/ServiceLog.h"

ServiceRecordList g_ServiceRecords;
int g_ServiceRecordsBusy = 0;
// A site makes a few associations a minute: 20,000 records outlast a day of a missing or locked
// file there, while a flood of associations stays within some tens of megabytes.
std::size_t g_MaxFinishedRecords = 20000;
std::size_t g_MaxFinishedLogBytes = 64u << 20;
int g_DroppedRecordsReportMs = 10000;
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

// Dropped records are counted and told on standard error at most once per report period, so that
// a flood says so in a few lines. `dropped` is added to the count first.
void ReportDroppedRecords(std::size_t dropped, bool now) {
  static std::mutex mutex;
  static std::size_t pending = 0;
  static std::chrono::steady_clock::time_point last{};
  std::lock_guard<std::mutex> lock(mutex);
  pending += dropped;
  const auto time = std::chrono::steady_clock::now();
  if (pending == 0 || (!now && last != std::chrono::steady_clock::time_point{} &&
                       time - last < std::chrono::milliseconds(g_DroppedRecordsReportMs)))
    return;
  std::fprintf(stderr,
               "%s: %zu association record(s) dropped without a row in Service.log: more than %zu finished "
               "records or %zu MB of their logs were waiting\n",
               g_ServerStrings[kServerName].c_str(), pending, g_MaxFinishedRecords,
               g_MaxFinishedLogBytes >> 20);
  pending = 0;
  last = time;
}

// Wakes the thread that waits for finished records (WaitForFinishedRecords).
struct FinishedRecordsSignal {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
};

FinishedRecordsSignal& TheFinishedRecordsSignal() {
  static FinishedRecordsSignal signal;
  return signal;
}

}  // namespace

void WakeFinishedRecordsWaiter() {
  FinishedRecordsSignal& signal = TheFinishedRecordsSignal();
  {
    std::lock_guard<std::mutex> lock(signal.mutex);
    signal.signalled = true;
  }
  signal.changed.notify_all();
}

void WaitForFinishedRecords(std::chrono::steady_clock::time_point until) {
  FinishedRecordsSignal& signal = TheFinishedRecordsSignal();
  std::unique_lock<std::mutex> lock(signal.mutex);
  signal.changed.wait_until(lock, until, [&] { return signal.signalled; });
  signal.signalled = false;
}

void AddRecord(const MCService& service) {
  MCServiceData record(service);
  RecordsLock lock;
  g_ServiceRecords.Add(std::move(record), true);
}

void UpdateRecord(const MCService* service) {
  if (service == nullptr) return;
  // Copied in place: the listed log text only receives what the association appended since the
  // last update. Lock order: records, then the association's own lock, never the other way.
  RecordsLock lock;
  MCServiceData* listed = g_ServiceRecords.Find(service->sequenceNumber);
  if (listed != nullptr) listed->Assign(*service);
}

void FinishRecord(std::int32_t sequenceNumber, const std::function<void(std::string& logText)>& amend) {
  {
    RecordsLock lock;
    MCServiceData* listed = g_ServiceRecords.Find(sequenceNumber);
    if (listed == nullptr) return;
    if (amend) amend(listed->logText);
    g_ServiceRecords.Release(sequenceNumber);
    const std::size_t dropped =
        g_ServiceRecords.DropOldestFinished(g_MaxFinishedRecords, g_MaxFinishedLogBytes);
    if (dropped != 0) ReportDroppedRecords(dropped, false);
  }
  WakeFinishedRecordsWaiter();
}

void DiscardRecord(const MCService* service) {
  if (service == nullptr) return;
  RecordsLock lock;
  g_ServiceRecords.Erase(service->sequenceNumber);
}

void GetServiceLogText(std::int32_t sequenceNumber, std::string& text) {
  RecordsLock lock;
  const MCServiceData* listed = g_ServiceRecords.Find(sequenceNumber);
  if (listed != nullptr) text = listed->logText;
}

namespace {

std::string StartedAt(const std::tm& start) {
  return Format("%04d%02d%02d%02d%02d%02d", start.tm_year + 1900, start.tm_mon + 1, start.tm_mday,
                start.tm_hour, start.tm_min, start.tm_sec);
}

// The listed record of that association; null when none is. Call with the records lock held.
const MCServiceData* FindIdentifiedRecord(const AssociationIdentity& identity) {
  const MCServiceData* listed = g_ServiceRecords.Find(identity.sequenceNumber);
  if (listed == nullptr || listed->peerAETitle != identity.peerAETitle || listed->role != identity.role ||
      listed->serviceName != identity.service || StartedAt(listed->startTime) > identity.writtenAt)
    return nullptr;
  return listed;
}

bool IsIdentifiedRecordListed(const AssociationIdentity& identity) {
  RecordsLock lock;
  return FindIdentifiedRecord(identity) != nullptr;
}

}  // namespace

bool GetServiceLogText(const AssociationIdentity& identity, std::string& text) {
  RecordsLock lock;
  const MCServiceData* listed = FindIdentifiedRecord(identity);
  if (listed == nullptr) return false;
  text = listed->logText;
  return true;
}

// Sequence numbers never repeat within the process, so once the record proved the number to be
// that association's, the live association with the number is that association.
bool IsAssociationConnected(const AssociationIdentity& identity) {
  return IsIdentifiedRecordListed(identity) &&
         ManageLiveServices(LiveServicesIsConnected, nullptr, identity.sequenceNumber) == 1;
}

bool InterruptAssociation(const AssociationIdentity& identity) {
  return IsIdentifiedRecordListed(identity) &&
         ManageLiveServices(LiveServicesInterrupt, nullptr, identity.sequenceNumber) == 1;
}

void SaveServiceRecord(MCServiceData record) {
  {
    RecordsLock lock;
    g_ServiceRecords.Erase(record.sequenceNumber);
  }
  WriteServiceLogRecord({record.sequenceNumber, record.serviceName, record.role, record.peerAETitle,
                         record.result, record.duration, record.logText});
}

void SaveFinishedServiceRecords() {
  std::vector<MCServiceData> finished;
  {
    std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
    // Entered on a thread that is inside another operation on the list: nothing to do now.
    if (g_ServiceRecordsBusy != 0) return;
    finished = g_ServiceRecords.TakeDisconnected();
  }
  ReportDroppedRecords(0, false);
  RefusalTrace::ReportCounted(false);
  LogWriteQueue::ReportLeftOut(false);
  std::vector<ServiceLogEntry> rows;
  rows.reserve(finished.size());
  for (MCServiceData& record : finished) {
    rows.push_back({record.sequenceNumber, std::move(record.serviceName), std::move(record.role),
                    std::move(record.peerAETitle), std::move(record.result), record.duration,
                    std::move(record.logText)});
  }
  WriteServiceLogRecords(rows);
}

void FlushServiceRecords() {
  SaveFinishedServiceRecords();
  ReportDroppedRecords(0, true);
  RefusalTrace::ReportCounted(true);
  LogWriteQueue::ReportLeftOut(true);
  CloseServiceLogWriter();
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
