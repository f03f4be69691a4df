#include "worklist/ServiceLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <mutex>

#include "platform/Files.h"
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

namespace {

// The writer's connection, kept from pass to pass: opening the file and reading its schema cost
// more than a lone association's row. It serves while the file at the path is the file it opened;
// one that was replaced or removed is let go, so that no row goes into a file nobody reads.
struct KeptServiceLog {
  std::mutex mutex;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  SqliteConnection db;
};

KeptServiceLog& TheKeptServiceLog() {
  static KeptServiceLog kept;
  return kept;
}

bool IdentityOf(const std::string& path, dev_t& device, ino_t& inode) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  device = info.st_dev;
  inode = info.st_ino;
  return true;
}

// The rows hold what associations said (names among them): they go only into a file of this
// process's user, never one another user put in its place.
bool IsOwnFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (info.st_uid == ::geteuid()) return true;
  JournalOnce(path + " is not a file of this service's user: no association is written into it");
  return false;
}

// The kept connection to the file at `path` now, opened anew when there is none or it holds another
// file; false when there is no file or it cannot be opened. Call with the mutex held.
bool OpenKept(KeptServiceLog& kept, const std::string& path) {
  dev_t device = 0;
  ino_t inode = 0;
  if (!IdentityOf(path, device, inode)) {
    kept.db.Close();
    return false;
  }
  if (kept.db.IsOpen() && kept.path == path && kept.device == device && kept.inode == inode) return true;
  if (!IsOwnFile(path)) {
    kept.db.Close();
    return false;
  }
  // The rollback journal stays: a write-ahead log beside a file that is removed or replaced while
  // it is open would carry the old file's rows into the new one.
  if (!kept.db.Open(path)) return false;
  // The journal file is kept between commits, its header cleared, rather than made and removed for
  // each: a lone association's row then costs its syncs and no new file. A cleared journal is no
  // hot journal to any reader, nor to a file that later replaces this one.
  SqliteStatement(kept.db, "PRAGMA journal_mode = PERSIST").Step();
  kept.db.KeepStatements();
  kept.path = path;
  // The file opened, which may have been replaced between the look and the open: the next pass
  // looks again.
  IdentityOf(path, kept.device, kept.inode);
  return true;
}

bool WriteRows(const SqliteConnection& db, const std::vector<ServiceLogEntry>& entries) {
  // One transaction, so one commit, however many associations ended since the last pass.
  if (SqliteStatement(db, "BEGIN IMMEDIATE").Step() != SQLITE_DONE) return false;
  // The time of the writing, not of the association's start.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string date = Format("%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  const std::string time = Format("%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
  bool inserted = true;
  {
    SqliteStatement insert(
        db,
        "INSERT INTO SERVICE (SERVICE_ID, SERVICE, SERVICE_ROLE, AE_TITLE, PEER_AE_TITLE, SERVICE_RESULT, "
        "SERVICE_DATE, SERVICE_TIME, SERVICE_DURATION, SERVICE_TEXT_SIZE, SERVICE_MESSAGE) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const std::string ownAETitle = g_ServerStrings[kServerAETitle];
    for (const ServiceLogEntry& entry : entries) {
      if (!insert.IsPrepared()) {
        inserted = false;
        break;
      }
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
      if (insert.Step() != SQLITE_DONE) inserted = false;
      insert.Reset();
    }
  }
  if (SqliteStatement(db, "COMMIT").Step() == SQLITE_DONE) return inserted;
  SqliteStatement(db, "ROLLBACK").Step();
  return false;
}

}  // namespace

void WriteServiceLogRecords(const std::vector<ServiceLogEntry>& entries) {
  if (entries.empty()) return;
  KeptServiceLog& kept = TheKeptServiceLog();
  std::lock_guard<std::mutex> lock(kept.mutex);
  if (!OpenKept(kept, ServiceLogPath())) return;
  // After an error the connection is opened anew for the next pass.
  if (!WriteRows(kept.db, entries)) kept.db.Close();
}

void CloseServiceLogWriter() {
  KeptServiceLog& kept = TheKeptServiceLog();
  std::lock_guard<std::mutex> lock(kept.mutex);
  kept.db.Close();
}
