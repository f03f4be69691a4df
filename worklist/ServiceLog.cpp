#include "worklist/ServiceLog.h"

#include <ctime>

#include "platform/ServerState.h"
#include "platform/Text.h"
#include "worklist/SqliteStatement.h"

std::string ServiceLogPath() { return LogFolder() + "Service.log"; }

void ReadServiceLog(const std::string& role, const std::string& fromDate, const std::string& toDate,
                    std::vector<ServiceLogRecord>& records) {
  records.clear();
  const SqliteConnection db(ServiceLogPath());
  if (!db.IsOpen()) return;
  std::string sql =
      "SELECT SERVICE_PRKEY, SERVICE_ID, SERVICE, SERVICE_ROLE, AE_TITLE, PEER_AE_TITLE, SERVICE_RESULT, "
      "SERVICE_DATE, SERVICE_TIME, SERVICE_DURATION, SERVICE_TEXT_SIZE, SERVICE_MESSAGE FROM SERVICE";
  std::vector<std::string> parameters;
  const bool byDate = !fromDate.empty() || !toDate.empty();
  if (!role.empty()) {
    sql += " WHERE SERVICE_ROLE = ?";
    parameters.push_back(role);
  }
  if (byDate) {
    sql += role.empty() ? " WHERE " : " AND ";
    sql += "SERVICE_DATE >= ? AND SERVICE_DATE <= ?";
    parameters.push_back(fromDate);
    parameters.push_back(toDate);
  }
  sql += " ORDER BY SERVICE_PRKEY";

  SqliteStatement statement(db, sql);
  if (!statement.IsPrepared()) return;
  for (std::size_t i = 0; i < parameters.size(); ++i)
    statement.BindText(static_cast<int>(i + 1), parameters[i]);
  while (statement.Step() == SQLITE_ROW) {
    ServiceLogRecord record;
    record.SERVICE_PRKEY = static_cast<std::int32_t>(statement.ColumnTextAsInt64(0));
    record.SERVICE_ID = statement.ColumnText(1);
    record.SERVICE = statement.ColumnText(2);
    record.SERVICE_ROLE = statement.ColumnText(3);
    record.AE_TITLE = statement.ColumnText(4);
    record.PEER_AE_TITLE = statement.ColumnText(5);
    record.SERVICE_RESULT = statement.ColumnText(6);
    record.SERVICE_DATE = statement.ColumnText(7);
    record.SERVICE_TIME = statement.ColumnText(8);
    record.SERVICE_DURATION = statement.ColumnTextAsInt64(9);
    record.SERVICE_TEXT_SIZE = statement.ColumnTextAsInt64(10);
    record.SERVICE_MESSAGE = statement.ColumnText(11);
    records.push_back(std::move(record));
  }
}

void DeleteServiceLogRecord(std::int32_t key) {
  const SqliteConnection db(ServiceLogPath());
  SqliteStatement statement(db, "DELETE FROM SERVICE WHERE SERVICE_PRKEY = ?");
  if (!statement.IsPrepared()) return;
  statement.BindInt64(1, key);
  statement.Step();
}

void WriteServiceLogRecord(const ServiceLogEntry& entry) { WriteServiceLogRecords({entry}); }

void WriteServiceLogRecords(const std::vector<ServiceLogEntry>& entries) {
  if (entries.empty()) return;
  const SqliteConnection db(ServiceLogPath());
  if (!db.IsOpen()) return;
  // One transaction, so one commit, however many associations ended since the last pass.
  if (SqliteStatement(db, "BEGIN IMMEDIATE").Step() != SQLITE_DONE) return;
  // The time of the writing, not of the association's start.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string date = Format("%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  const std::string time = Format("%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
  {
    SqliteStatement insert(
        db,
        "INSERT INTO SERVICE (SERVICE_ID, SERVICE, SERVICE_ROLE, AE_TITLE, PEER_AE_TITLE, SERVICE_RESULT, "
        "SERVICE_DATE, SERVICE_TIME, SERVICE_DURATION, SERVICE_TEXT_SIZE, SERVICE_MESSAGE) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const std::string ownAETitle = g_ServerStrings[kServerAETitle];
    for (const ServiceLogEntry& entry : entries) {
      if (!insert.IsPrepared()) break;
      insert.BindText(1, Format("%04XH", static_cast<unsigned>(entry.sequenceNumber)));
      insert.BindText(2, entry.service);
      insert.BindText(3, entry.role);
      insert.BindText(4, ownAETitle);
      insert.BindText(5, entry.peerAETitle);
      insert.BindText(6, entry.result);
      insert.BindText(7, date);
      insert.BindText(8, time);
      insert.BindInt64(9, static_cast<std::int64_t>(entry.duration));
      insert.BindInt64(10, static_cast<std::int64_t>(Utf16Length(entry.logText)));
      insert.BindText(11, entry.logText);
      insert.Step();
      insert.Reset();
    }
  }
  if (SqliteStatement(db, "COMMIT").Step() != SQLITE_DONE) SqliteStatement(db, "ROLLBACK").Step();
}
