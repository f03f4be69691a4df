#include "net/ServiceRegistry.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "net/MCService.h"
#include "net/ServerState.h"
#include "platform/Text.h"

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

MCService* FindLive(int32_t sequenceNumber)
{
    for (MCService* service : g_LiveServices) {
        if (service->sequenceNumber == sequenceNumber) return service;
    }
    return nullptr;
}

void SleepOneMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

std::string ServiceLogFile()
{
    return DatabaseFolder(g_ServerStrings[kServerDatabasePath]) + ".Log Files/Service.log";
}

bool FileExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void InsertServiceRow(const MCServiceData& record)
{
    const std::string path = ServiceLogFile();
    if (!FileExists(path)) return;

    sqlite3* db = nullptr;
    int rc;
    while ((rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr)) == SQLITE_BUSY) {
        sqlite3_close(db);
        db = nullptr;
        SleepOneMs();
    }
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }

    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    const std::string date = Format("%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const std::string time = Format("%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
    const std::string serviceId = Format("%04XH", static_cast<unsigned>(record.sequenceNumber));
    const std::string ownAETitle = g_ServerStrings[kServerAETitle];

    static const char* const kInsert =
        "INSERT INTO SERVICE (SERVICE_ID, SERVICE, SERVICE_ROLE, AE_TITLE, PEER_AE_TITLE, SERVICE_RESULT, "
        "SERVICE_DATE, SERVICE_TIME, SERVICE_DURATION, SERVICE_TEXT_SIZE, SERVICE_MESSAGE) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    sqlite3_stmt* statement = nullptr;
    while ((rc = sqlite3_prepare_v2(db, kInsert, -1, &statement, nullptr)) == SQLITE_BUSY) SleepOneMs();
    if (rc == SQLITE_OK && statement != nullptr) {
        auto bindText = [statement](int index, const std::string& text) {
            sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        };
        bindText(1, serviceId);
        bindText(2, record.serviceName);
        bindText(3, record.role);
        bindText(4, ownAETitle);
        bindText(5, record.peerAETitle);
        bindText(6, record.result);
        bindText(7, date);
        bindText(8, time);
        sqlite3_bind_int64(statement, 9, static_cast<sqlite3_int64>(record.duration));
        sqlite3_bind_int64(statement, 10, static_cast<sqlite3_int64>(Utf16Length(record.logText)));
        bindText(11, record.logText);
        while (sqlite3_step(statement) == SQLITE_BUSY) {
            SleepOneMs();
        }
    }
    while (sqlite3_finalize(statement) == SQLITE_BUSY) SleepOneMs();
    while (sqlite3_close(db) == SQLITE_BUSY) SleepOneMs();
}

}  // namespace

void AddRecord(const MCService& service)
{
    MCServiceData record(service);
    RecordsLock lock;
    for (const MCServiceData& listed : g_ServiceRecords) {
        if (listed.sequenceNumber == record.sequenceNumber) return;
    }
    g_ServiceRecords.push_back(std::move(record));
}

void UpdateRecord(const MCService* service)
{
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

void GetServiceLogText(int32_t sequenceNumber, std::string& text)
{
    RecordsLock lock;
    for (const MCServiceData& listed : g_ServiceRecords) {
        if (listed.sequenceNumber == sequenceNumber) {
            text = listed.logText;
            return;
        }
    }
}

void SaveServiceRecord(MCServiceData record)
{
    {
        RecordsLock lock;
        auto listed = std::find_if(g_ServiceRecords.begin(), g_ServiceRecords.end(),
            [&](const MCServiceData& r) { return r.sequenceNumber == record.sequenceNumber; });
        if (listed != g_ServiceRecords.end()) g_ServiceRecords.erase(listed);
    }
    InsertServiceRow(record);
}

void SaveFinishedServiceRecords()
{
    size_t count;
    {
        std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
        count = g_ServiceRecords.size();
    }
    for (size_t position = 0; position < count; ++position) {
        MCServiceData copy;
        bool copied = false;
        {
            std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
            if (g_ServiceRecordsBusy != 0) continue;
            if (position < g_ServiceRecords.size()) {
                copy = g_ServiceRecords[position];
                copied = true;
            }
        }
        if (copied && copy.state == "Disconnected") SaveServiceRecord(std::move(copy));
    }
}

int32_t ManageLiveServices(int32_t operation, MCService* service, int32_t sequenceNumber)
{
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
