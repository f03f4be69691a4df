#include "service/ServiceDatabases.h"

#include <filesystem>
#include <system_error>

#include "platform/ServiceDispatcher.h"
#include "worklist/DatabaseFiles.h"

void PrepareServiceDatabases(const std::string& databasePath) {
  if (databasePath.empty()) return;
  std::error_code error;
  const std::filesystem::path database(databasePath);
  if (!std::filesystem::exists(database, error)) {
    if (database.has_parent_path()) std::filesystem::create_directories(database.parent_path(), error);
    if (CreateWorklistDatabaseFile(databasePath) && UpgradeWorklistDatabase(databasePath))
      DebugTrace("Reraz Worklist Service: Main: Created worklist database " + databasePath);
    else
      DebugTrace("Reraz Worklist Service: Main: Could not create worklist database " + databasePath);
  }
  const std::filesystem::path logFolder = database.parent_path() / ".Log Files";
  const std::filesystem::path serviceLog = logFolder / "Service.log";
  if (!std::filesystem::exists(serviceLog, error)) {
    std::filesystem::create_directories(logFolder, error);
    if (CreateServiceLogDatabaseFile(serviceLog.string()))
      DebugTrace("Reraz Worklist Service: Main: Created network log " + serviceLog.string());
    else
      DebugTrace("Reraz Worklist Service: Main: Could not create network log " + serviceLog.string());
  }
}
