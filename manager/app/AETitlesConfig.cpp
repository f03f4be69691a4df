#include "manager/app/AETitlesConfig.h"

#include <string>

#include "manager/app/CRerazWorklistServerApp.h"
#include "worklist/AETitlesFile.h"

namespace {

// The file's path; empty, after telling the user, when there is no data folder.
std::string AETitlesConfigPath() {
  std::string folder;
  if (!GetDataFolder(folder)) {
    ShowTranslatedMessage("The configuration folder could not be found", MessageIcon::Error);
    return {};
  }
  return folder + "AETitles.cfg";
}

}  // namespace

void LoadAETitlesConfig() {
  const std::string path = AETitlesConfigPath();
  if (!path.empty()) LoadAETitlesFile(path);
}

void SaveAETitlesConfig() {
  const std::string path = AETitlesConfigPath();
  if (!path.empty()) SaveAETitlesFile(path);
}
