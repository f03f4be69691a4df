#include "manager/app/ServiceAccountFiles.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "manager/app/CRerazWorklistServerApp.h"
#include "manager/app/ManagerSettings.h"
#include "net/ServerAccess.h"
#include "platform/AccountAccess.h"
#include "platform/Files.h"
#include "platform/ServerState.h"
#include "platform/Text.h"

namespace {

std::string Unslashed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

struct Use {
  std::string path;
  Reach reach;
  bool handed;                // given to the account before it is checked whole
  bool withContents = false;  // handed with all it holds
};

// What the service uses. What the manager made as root and the service writes is handed: only the
// data folder itself, never another folder the database was put in, which is the site's.
std::vector<Use> ServiceUses(const ServiceDefinition& definition, const std::string& databasePath) {
  std::vector<Use> uses = {{definition.executablePath, Reach::Run, false},
                           {ServiceKeyFile(), Reach::Read, false}};
  std::string dataFolder;
  const bool haveDataFolder = GetDataFolder(dataFolder);
  if (!databasePath.empty()) {
    const std::string databaseFolder = Unslashed(DatabaseFolder(databasePath));
    uses.push_back({databaseFolder, Reach::Write, haveDataFolder && Unslashed(dataFolder) == databaseFolder});
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      if (FileExists(databasePath + suffix)) uses.push_back({databasePath + suffix, Reach::Write, true});
    uses.push_back({databasePath, Reach::Write, true});
    uses.push_back({Unslashed(LogFolder(databasePath)), Reach::Write, true, true});
  }
  if (!definition.monitoringFolder.empty())
    uses.push_back({definition.monitoringFolder, Reach::Write, false});
  const ServerAccessSettings access = ReadProfileAccessSettings();
  for (const std::string* file : {&access.certificateFile, &access.privateKeyFile, &access.caFile})
    if (!Trim(*file).empty()) uses.push_back({Trim(*file), Reach::Read, false});
  if (haveDataFolder)
    for (const char* file : {"Worklist.hfm", "AETitles.cfg"})
      if (FileExists(dataFolder + file)) uses.push_back({dataFolder + file, Reach::Read, false});
  return uses;
}

}  // namespace

bool PrepareServiceAccountFiles(const ServiceDefinition& definition, std::string& refusal) {
  std::string name = definition.account;
  if (name.rfind(".\\", 0) == 0) name.erase(0, 2);
  ServiceAccount account;
  if (!LookUpServiceAccount(name, account)) {
    refusal = "The user account name specified in the lpServiceStartName parameter does not exist.";
    return false;
  }
  const std::vector<Use> uses =
      ServiceUses(definition, GetProfileString(kSettingsSection, "Database File", ""));
  // Root hands nothing: what it made is its own. Nothing is handed before all that is not handed
  // has been found in reach, and the way to what is.
  const bool handing = account.uid != 0;
  const auto refuse = [&](const std::string& why) {
    refusal = Format("The service cannot run as %s: %s.", account.name.c_str(), why.c_str());
    return false;
  };
  const auto insideHanded = [&](const Use& inner) {
    return std::any_of(uses.begin(), uses.end(), [&](const Use& outer) {
      return outer.handed && inner.path.rfind(outer.path + "/", 0) == 0;
    });
  };
  for (const Use& use : uses) {
    if (handing && use.handed && insideHanded(use)) continue;  // its way is checked with the folder
    if (std::string why = WhyCannotReach(account, use.path, handing && use.handed ? Reach::Pass : use.reach);
        !why.empty())
      return refuse(why);
  }
  if (!handing) return true;
  for (const Use& use : uses) {
    if (!use.handed) continue;
    std::string why;
    if (!HandOverToAccount(account, use.path, use.withContents, why)) return refuse(why);
    if (why = WhyCannotReach(account, use.path, use.reach); !why.empty()) return refuse(why);
  }
  return true;
}
