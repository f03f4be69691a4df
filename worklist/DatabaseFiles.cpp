#include "worklist/DatabaseFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include "platform/Files.h"
#include "platform/ServerState.h"
#include "platform/ServiceDispatcher.h"
#include "platform/Text.h"
#include "resources/EmbeddedSql.h"
#include "worklist/SqliteStatement.h"
#include "worklist/WorklistUpgrade.h"

namespace {

// The script's statements, each whole (a ";" inside a literal or comment does not end one).
std::vector<std::string> SplitStatements(std::string_view sql) {
  std::vector<std::string> statements;
  std::size_t start = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != ';') continue;
    std::string candidate(sql.substr(start, i + 1 - start));
    if (sqlite3_complete(candidate.c_str())) {
      statements.push_back(std::move(candidate));
      start = i + 1;
    }
  }
  return statements;
}

// Runs every statement in order, each on its own; stops at the first failure when `stopOnFailure`.
bool RunScript(const SqliteConnection& db, std::string_view sql, bool stopOnFailure) {
  bool allSucceeded = true;
  for (const std::string& text : SplitStatements(sql)) {
    SqliteStatement statement(db, text);
    const bool succeeded = statement.IsPrepared() && statement.Step() == SQLITE_DONE;
    allSucceeded = allSucceeded && succeeded;
    if (!succeeded && stopOnFailure) break;
  }
  return allSucceeded;
}

}  // namespace

bool CreateDatabaseFromTemplate(const std::string& path, std::string_view sql) {
  if (FileExists(path)) return true;

  // Made new beside the target, in the folder found once: never a file or a link already there.
  std::string name;
  const FileDescriptor folder = SqliteConnection::OpenFolderOf(path, name);
  if (!folder.IsOpen()) return false;
  std::random_device random;
  std::string temporary = Format("%s.%08x", name.c_str(), static_cast<unsigned>(random()));
  std::string refusal;
  if (!CreateNewFileAt(folder.Get(), DatabaseFolder(path), temporary, refusal).IsOpen()) return false;
  const std::string folderPath = FolderPathOf(folder.Get());
  bool built = false;
  {
    SqliteConnection db(folderPath + "/" + temporary);
    built = !folderPath.empty() && db.IsOpen() && RunScript(db, sql, true);
  }
  if (built && RenameNoReplaceAt(folder.Get(), temporary, folder.Get(), name)) return true;
  const bool madeMeanwhile = built && errno == EEXIST;  // another program created it first
  unlinkat(folder.Get(), temporary.c_str(), 0);
  return madeMeanwhile;
}

bool CreateWorklistDatabaseFile(const std::string& path) {
  return CreateDatabaseFromTemplate(path, g_WorklistTemplateSql);
}

bool CreateServiceLogDatabaseFile(const std::string& path) {
  return CreateDatabaseFromTemplate(path, g_ServiceLogTemplateSql);
}

bool UpgradeWorklistDatabase(const std::string& path) {
  SqliteConnection db(path);
  if (!db.IsOpen()) return false;
  RunScript(db, g_WorklistUpgradeSql, false);
  db.Close();
  return PrepareWorklistDatabase(path);
}

bool PrepareWorklistDatabase(const std::string& path) {
  SqliteConnection db(path);
  if (!db.IsOpen()) return false;
  {
    // A file system without shared memory keeps the rollback journal; the file still works.
    SqliteStatement walMode(db, "PRAGMA journal_mode = WAL");
    walMode.Step();
  }
  RunScript(db, g_WorklistIndexesSql, false);
  // Before any search or order reads the rows: a database that cannot be upgraded now is used as
  // it is, and the next start tries again.
  WorklistUpgrade upgrade(db);
  const WorklistUpgrade::Result result = upgrade.Run();
  if (const std::string line = upgrade.JournalLine(path, result); !line.empty()) DebugTrace(line);
  return true;
}
