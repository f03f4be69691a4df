// The network-log database "Service.log" in ".Log Files/" beside the worklist database: one SERVICE
// row per finished association. This is its writer, reader and deleter; none ever creates the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One SERVICE row as read back; fields in table order.
struct ServiceLogRecord {
  std::int32_t SERVICE_PRKEY = 0;
  std::string SERVICE_ID;    // the association's sequence number, "%04XH"
  std::string SERVICE;       // "C-ECHO", "C-FIND" or empty
  std::string SERVICE_ROLE;  // "SCP" or "SCU"
  std::string AE_TITLE;      // the server's own AE title when written
  std::string PEER_AE_TITLE;
  std::string SERVICE_RESULT;          // "Succeeded", "Failed", ...
  std::string SERVICE_DATE;            // local YYYYMMDD
  std::string SERVICE_TIME;            // local HHMMSS
  std::int64_t SERVICE_DURATION = 0;   // whole seconds
  std::int64_t SERVICE_TEXT_SIZE = 0;  // characters of SERVICE_MESSAGE
  std::string SERVICE_MESSAGE;         // the association's whole log text
};

// The folder part of the worklist database path (server string 3) + ".Log Files/Service.log".
std::string ServiceLogPath();

// The rows of one role (empty: every role) with fromDate <= SERVICE_DATE <= toDate (both empty:
// every date), oldest first. Empty when the file is missing or unreadable.
void ReadServiceLog(const std::string& role, const std::string& fromDate, const std::string& toDate,
                    std::vector<ServiceLogRecord>& records);

// Deletes the row with that key; silently nothing when there is no file or no such row.
void DeleteServiceLogRecord(std::int32_t key);

// What a finished association leaves in the network log; the writer adds the rest of the row.
struct ServiceLogEntry {
  std::int32_t sequenceNumber = 0;
  std::string service;  // "C-ECHO", "C-FIND" or empty
  std::string role;     // "SCP" or "SCU"
  std::string peerAETitle;
  std::string result;
  std::uint64_t duration = 0;  // whole seconds
  std::string logText;
};

// Appends one SERVICE row: SERVICE_ID is the sequence number as "%04XH", AE_TITLE the server's own
// AE title (server string 2), SERVICE_DATE and SERVICE_TIME the local time of the writing and
// SERVICE_TEXT_SIZE the text's length in UTF-16 code units. Silently nothing when the file is missing
// or the row cannot be written.
void WriteServiceLogRecord(const ServiceLogEntry& entry);
// The same for several rows, in their order, in one transaction, on a connection kept open from
// call to call while the file at the path stays the same.
void WriteServiceLogRecords(const std::vector<ServiceLogEntry>& entries);
// Closes the writer's kept connection (at the end, so that the process leaves the file closed).
void CloseServiceLogWriter();
