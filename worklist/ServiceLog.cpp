#include "worklist/ServiceLog.h"

#include <sys/stat.h>

#include "platform/ServerState.h"
#include "worklist/SqliteStatement.h"

namespace {

// Opens Service.log when it exists; null otherwise.
sqlite3* OpenServiceLog() {
  const std::string path = ServiceLogPath();
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return nullptr;
  return OpenExistingDatabase(path);
}

}  // namespace

std::string ServiceLogPath() {
  const std::string databasePath = g_ServerStrings[kServerDatabasePath];
  const std::size_t slash = databasePath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : databasePath.substr(0, slash + 1);
  return folder + ".Log Files/Service.log";
}

void ReadServiceLog(const std::string& role, const std::string& fromDate, const std::string& toDate,
                    std::vector<ServiceLogRecord>& records) {
  records.clear();
  sqlite3* db = OpenServiceLog();
  if (db == nullptr) return;
  {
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
    if (statement.IsPrepared()) {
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
  }
  CloseDatabase(db);
}

void DeleteServiceLogRecord(std::int32_t key) {
  sqlite3* db = OpenServiceLog();
  if (db == nullptr) return;
  {
    SqliteStatement statement(db, "DELETE FROM SERVICE WHERE SERVICE_PRKEY = ?");
    if (statement.IsPrepared()) {
      statement.BindInt64(1, key);
      statement.Step();
    }
  }
  CloseDatabase(db);
}
