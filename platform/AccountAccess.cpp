#include "platform/AccountAccess.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Text.h"

namespace {

std::string OwnerName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(uid);
}

// The permission bits that apply to the account: the owner's, else the group's, else the others'.
mode_t BitsFor(const ServiceAccount& account, const struct stat& entry) {
  if (entry.st_uid == account.uid) return (entry.st_mode >> 6) & 7;
  if (std::find(account.groups.begin(), account.groups.end(), entry.st_gid) != account.groups.end())
    return (entry.st_mode >> 3) & 7;
  return entry.st_mode & 7;
}

std::string Whose(const struct stat& entry) {
  return Format("mode %04o, owner %s", static_cast<unsigned>(entry.st_mode & 07777),
                OwnerName(entry.st_uid).c_str());
}

// The handing runs over one tree at a time, on the manager's one thread.
const ServiceAccount* g_HandedTo = nullptr;
std::string* g_HandingFailure = nullptr;

int HandOverEntry(const char* path, const struct stat* entry, int, FTW*) {
  if (entry->st_uid != 0 || entry->st_uid == g_HandedTo->uid) return 0;
  if (::lchown(path, g_HandedTo->uid, g_HandedTo->gid) == 0) return 0;
  *g_HandingFailure =
      Format("%s could not be given to %s: %s", path, g_HandedTo->name.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

bool LookUpServiceAccount(const std::string& name, ServiceAccount& account) {
  const passwd* entry = ::getpwnam(name.empty() ? "root" : name.c_str());
  if (entry == nullptr) return false;
  account.name = entry->pw_name;
  account.uid = entry->pw_uid;
  account.gid = entry->pw_gid;
  int count = 16;
  account.groups.assign(static_cast<std::size_t>(count), 0);
  while (::getgrouplist(entry->pw_name, entry->pw_gid, account.groups.data(), &count) < 0)
    account.groups.assign(static_cast<std::size_t>(count), 0);
  account.groups.resize(static_cast<std::size_t>(count));
  return true;
}

std::string WhyCannotReach(const ServiceAccount& account, const std::string& path, Reach reach) {
  if (path.empty() || path[0] != '/') return Format("\"%s\" is no absolute path", path.c_str());
  // Every folder on the way must let it pass (search), as the kernel walks the path.
  for (std::size_t slash = 0; slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (folder.size() > 1 && folder.back() == '/') continue;
    if (folder.size() == path.size()) break;
    struct stat entry {};
    if (::stat(folder.c_str(), &entry) != 0) return Format("%s: %s", folder.c_str(), std::strerror(errno));
    if (S_ISDIR(entry.st_mode) && (BitsFor(account, entry) & 1) == 0)
      return Format("it may not pass through %s (%s)", folder.c_str(), Whose(entry).c_str());
  }
  struct stat entry {};
  if (::stat(path.c_str(), &entry) != 0) return Format("%s: %s", path.c_str(), std::strerror(errno));
  if (reach == Reach::Pass) return {};
  const mode_t bits = BitsFor(account, entry);
  mode_t needed = 4;
  if (reach == Reach::Run) needed = 1;
  if (reach == Reach::Write) needed = S_ISDIR(entry.st_mode) ? 7 : 6;
  if ((bits & needed) == needed) return {};
  const char* use = reach == Reach::Read ? "read" : reach == Reach::Run ? "run" : "write";
  return Format("it may not %s %s (%s)", use, path.c_str(), Whose(entry).c_str());
}

bool HandOverToAccount(const ServiceAccount& account, const std::string& path, bool withContents,
                       std::string& why) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    why = Format("%s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  g_HandedTo = &account;
  g_HandingFailure = &why;
  const bool handed = withContents && S_ISDIR(entry.st_mode)
                          ? ::nftw(path.c_str(), HandOverEntry, 16, FTW_PHYS | FTW_MOUNT) == 0
                          : HandOverEntry(path.c_str(), &entry, 0, nullptr) == 0;
  g_HandedTo = nullptr;
  g_HandingFailure = nullptr;
  return handed;
}
