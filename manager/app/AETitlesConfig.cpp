/*
 * Loads and saves AETitles.cfg in the data folder through the worklist file functions, and turns
 * their failures into messages for the user.
 */
#include "manager/app/AETitlesConfig.h"

#include <cerrno>
#include <cstring>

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

bool LoadAETitlesConfig(std::string& fault) {
  const std::string path = AETitlesConfigPath();
  // With no folder the user has already been told, so this counts as success and fault stays
  // untouched; saving returns false in the same case.
  if (path.empty()) return true;
  std::string note;
  if (LoadAETitlesFile(path, &fault, &note) == AETitlesFileLoad::Unusable) return false;
  // A note can accompany a load that succeeded, so it only warns.
  if (!note.empty()) WarnOfSiteFile(note);
  return true;
}

bool LoadAETitlesConfig() {
  std::string fault;
  if (LoadAETitlesConfig(fault)) return true;
  ShowFileMessage("The file could not be read", fault);
  return false;
}

bool SaveAETitlesConfig() {
  const std::string path = AETitlesConfigPath();
  if (path.empty()) return false;
  if (SaveAETitlesFile(path)) return true;
  ShowFileMessage("The file could not be written", path + ": " + std::strerror(errno));
  return false;
}
