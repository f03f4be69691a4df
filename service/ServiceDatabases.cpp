#include "service/ServiceDatabases.h"

#include "platform/Files.h"
#include "platform/ServerState.h"
#include "platform/ServiceDispatcher.h"
#include "worklist/DatabaseFiles.h"

void PrepareServiceDatabases(const std::string& databasePath, LongWork* work) {
  if (databasePath.empty()) return;
  bool made = true;
  if (!FileExists(databasePath)) {
    const std::string folder = DatabaseFolder(databasePath);
    if (!folder.empty()) MakePrivateFolders(folder);
    std::string why = "the new file could not be opened";
    made = CreateWorklistDatabaseFile(databasePath, &why);
    if (made)
      DebugTrace("Reraz Worklist Service: Main: Created worklist database " + databasePath);
    else
      DebugTrace("Reraz Worklist Service: Main: Could not create worklist database " + databasePath + ": " +
                 why);
  }
  // A file the service did not make (a site's existing database) is prepared too; a new one gains
  // today's columns here.
  if (made) PrepareWorklistDatabase(databasePath, work);
  if (StopRequested(work)) return;
  const std::string logFolder = LogFolder(databasePath);
  const std::string serviceLog = logFolder + "Service.log";
  if (!FileExists(serviceLog)) {
    // A log folder that is a link or another user's holds no network log of this service.
    std::string refusal;
    if (!MakePrivateFolder(logFolder, &refusal))
      JournalOnce("the log folder " + refusal + ": what would be kept there is not written");
    else if (std::string why; CreateServiceLogDatabaseFile(serviceLog, &why))
      DebugTrace("Reraz Worklist Service: Main: Created network log " + serviceLog);
    else
      DebugTrace("Reraz Worklist Service: Main: Could not create network log " + serviceLog + ": " + why);
  }
}
