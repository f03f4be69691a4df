#include "platform/AccountAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Files.h"
#include "platform/ServiceDispatcher.h"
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

// One handing over: what it gives to whom, and the first entry that could not be given.
struct HandOver {
  const ServiceAccount& account;
  std::string& failure;
};

// Leaves the entry as it is, and says so: the manager's journal (standard error) names it.
void LeaveNamed(const HandOver& handing, const std::string& path, const std::string& why) {
  DebugTrace(Format("%s %s: left as it is, not given to %s", path.c_str(), why.c_str(),
                    handing.account.name.c_str()));
}

// Gives the opened entry to the account where root owns it; what another user owns stays theirs.
bool GiveOpened(const HandOver& handing, int entry, const struct stat& status, const std::string& path) {
  if (status.st_uid == handing.account.uid) return true;
  if (status.st_uid != 0) {
    LeaveNamed(handing, path, "belongs to " + OwnerName(status.st_uid));
    return true;
  }
  // On the descriptor: what was checked is what changes owner, whatever holds the name by now.
  if (::fchownat(entry, "", handing.account.uid, handing.account.gid, AT_EMPTY_PATH) == 0) return true;
  handing.failure = Format("%s could not be given to %s: %s", path.c_str(), handing.account.name.c_str(),
                           std::strerror(errno));
  return false;
}

bool HandOverEntryAt(const HandOver& handing, int folder, const std::string& name, const std::string& path,
                     bool withContents);

// Every entry of the opened folder, by descriptor from it: a folder is entered only as it was opened,
// never by a name that may since have become a link.
bool HandOverContents(const HandOver& handing, int folder, const std::string& path) {
  DIR* listing = ::fdopendir(::dup(folder));
  if (listing == nullptr) {
    handing.failure = Format("%s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  bool handed = true;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!HandOverEntryAt(handing, folder, name, path + "/" + name, true)) {
      handed = false;
      break;
    }
  }
  ::closedir(listing);
  return handed;
}

bool HandOverEntryAt(const HandOver& handing, int folder, const std::string& name, const std::string& path,
                     bool withContents) {
  // O_PATH opens without reading, so a device or a FIFO is looked at and never opened for real.
  const FileDescriptor entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!entry.IsOpen() || ::fstat(entry.Get(), &status) != 0) {
    if (errno == ENOENT) return true;  // gone meanwhile: nothing to give
    handing.failure = Format("%s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  if (S_ISLNK(status.st_mode)) {
    LeaveNamed(handing, path, "is a link, which is not followed");
    return true;
  }
  if (S_ISREG(status.st_mode)) {
    // Another name of the same file may lie outside the tree: its owner would change there too.
    if (status.st_nlink > 1 && status.st_uid == 0) {
      LeaveNamed(handing, path, "has other names (hard links)");
      return true;
    }
    return GiveOpened(handing, entry.Get(), status, path);
  }
  if (!S_ISDIR(status.st_mode)) {
    LeaveNamed(handing, path, "is no file or folder");
    return true;
  }
  const FileDescriptor opened(
      ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat now {};
  if (!opened.IsOpen() || ::fstat(opened.Get(), &now) != 0 || now.st_dev != status.st_dev ||
      now.st_ino != status.st_ino) {
    // Swapped for a link or another folder between the look and the open: not entered.
    LeaveNamed(handing, path, "changed while it was handed");
    return true;
  }
  if (now.st_uid != 0 && now.st_uid != handing.account.uid) {
    LeaveNamed(handing, path, "belongs to " + OwnerName(now.st_uid));
    return true;
  }
  if (withContents && !HandOverContents(handing, opened.Get(), path)) return false;
  return GiveOpened(handing, opened.Get(), now, path);
}

}  // namespace

bool UserNameIsUid(const std::string& name, uid_t& uid) {
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long number = std::strtoull(name.c_str(), nullptr, 10);
  // (uid_t)-1 is no uid, and above it none either; systemd refuses both.
  if (number >= static_cast<uid_t>(-1)) return false;
  uid = static_cast<uid_t>(number);
  return true;
}

bool LookUpServiceAccount(const std::string& name, ServiceAccount& account) {
  uid_t uid = 0;
  const bool isUid = UserNameIsUid(name, uid);
  const passwd* entry = isUid ? ::getpwuid(uid) : ::getpwnam(name.empty() ? "root" : name.c_str());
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
  std::string entry = path;
  while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
  const std::size_t slash = entry.rfind('/');
  if (entry.empty() || slash == std::string::npos || slash + 1 == entry.size()) {
    why = Format("\"%s\" is no absolute path", path.c_str());
    return false;
  }
  // The folders above it are the site's, taken as they stand; from it down nothing is followed.
  const FileDescriptor parent(
      ::open(slash == 0 ? "/" : entry.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (!parent.IsOpen() ||
      ::fstatat(parent.Get(), entry.c_str() + slash + 1, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    why = Format("%s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  if (S_ISLNK(status.st_mode)) {
    why = Format("%s is a link, which is not followed", path.c_str());
    return false;
  }
  const HandOver handing{account, why};
  return HandOverEntryAt(handing, parent.Get(), entry.substr(slash + 1), entry, withContents);
}
