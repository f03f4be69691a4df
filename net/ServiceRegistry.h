// The process-wide list of association records (g_ServiceRecords) and the list of live
// associations (g_LiveServices), with the operations the server, the periodic passes and the
// manager's windows use on them, and the writer of SERVICE rows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/MCServiceData.h"
#include "net/ServiceRecordList.h"

class MCService;

// Guarded by g_ServiceRecordsMutex; g_ServiceRecordsBusy counts the operations inside it, so that a
// periodic pass entered on a thread that is already inside one does nothing.
extern ServiceRecordList g_ServiceRecords;
extern int g_ServiceRecordsBusy;
// Guarded by g_LiveServicesMutex; the objects belong to their threads, never to the list.
extern std::vector<MCService*> g_LiveServices;

enum LiveServicesOperation : std::int32_t {
  LiveServicesAdd = 0,
  LiveServicesRemove = 1,
  LiveServicesCloseAll = 5,
  LiveServicesExitCleanup = 8,
  LiveServicesIsConnected = 9,
  LiveServicesInterrupt = 10,
};

// The exit clean-up waits this long for the owner threads after closing their connections.
extern int g_LiveServicesExitWaitMs;

std::int32_t ManageLiveServices(std::int32_t operation, MCService* service, std::int32_t sequenceNumber);

// Appends a record made from the association unless its sequence number is already listed.
void AddRecord(const MCService& service);
void UpdateRecord(const MCService* service);
// The association's record is final (its destructor has updated it, and the log writers have
// finished its text file, which `amend` may have its text say): from then on it waits for the
// periodic pass, within the bound below.
void FinishRecord(std::int32_t sequenceNumber, const std::function<void(std::string& logText)>& amend = {});
// In place of FinishRecord, for an association that leaves no row: its record leaves the list.
void DiscardRecord(const MCService* service);

// Finished records that have not reached "Service.log" (the file missing, locked by another writer,
// or slower than the associations) are kept up to these bounds; past them the oldest are dropped,
// with one line on standard error at most every g_DroppedRecordsReportMs.
extern std::size_t g_MaxFinishedRecords;
extern std::size_t g_MaxFinishedLogBytes;
extern int g_DroppedRecordsReportMs;
void GetServiceLogText(std::int32_t sequenceNumber, std::string& text);

// The association a SERVICE row stands for, as the manager's log windows name it. A sequence number
// alone may name another association: every run of a program numbers its associations from 1, and
// the service and the manager write rows into the same file. So the peer, the role and the service must
// agree as well, and the association must have started no later than the row was written.
struct AssociationIdentity {
  std::int32_t sequenceNumber = 0;
  std::string peerAETitle;
  std::string role;
  std::string service;
  std::string writtenAt;  // local "YYYYMMDDHHMMSS": SERVICE_DATE followed by SERVICE_TIME
};
// The current log text of the listed record of that association; false, with the text untouched,
// when no listed record is that association.
bool GetServiceLogText(const AssociationIdentity& identity, std::string& text);
// Whether that association is live with its connection open (ManageLiveServices 9).
bool IsAssociationConnected(const AssociationIdentity& identity);
// Interrupts that association (ManageLiveServices 10); false when it is not live.
bool InterruptAssociation(const AssociationIdentity& identity);
// Removes the listed record with the given record's sequence number and stores the given record
// as one row of SERVICE in "Service.log".
void SaveServiceRecord(MCServiceData record);
// One periodic pass: every record whose state is "Disconnected" is saved.
void SaveFinishedServiceRecords();
// Returns once an association's record has been finished since the last return (it then waits for
// a pass), WakeFinishedRecordsWaiter was called, or at `until`: the wait of the thread that runs the
// passes, which so sleeps while no association ends.
void WaitForFinishedRecords(std::chrono::steady_clock::time_point until);
void WakeFinishedRecordsWaiter();
// The last pass before the process ends (ShutdownServer): every finished record is stored, and
// the records dropped since the last report are told at once.
void FlushServiceRecords();
