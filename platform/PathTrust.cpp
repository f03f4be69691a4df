#include "platform/PathTrust.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "platform/JournalQuote.h"
#include "platform/ServiceDispatcher.h"
#include "platform/Text.h"

namespace {

// The kernel's own bound on the links one lookup follows.
constexpr int kMostLinks = 40;

// The access control list as the kernel keeps it in the system.posix_acl_access attribute
// (linux/posix_acl_xattr.h): a version word, then entries of a tag, permissions and an id.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUser = 0x02;
constexpr std::uint16_t kAclGroupObject = 0x04;
constexpr std::uint16_t kAclGroup = 0x08;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kAclWrite = 0x02;
constexpr std::size_t kAclHeaderSize = 4;
constexpr std::size_t kAclEntrySize = 8;

struct AclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};

std::string UserName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? entry->gr_name : "gid " + std::to_string(gid);
}

std::uint32_t LittleEndianAt(const std::vector<unsigned char>& bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

// The entry's access control list: empty when it has none beyond its mode; false when it cannot be
// read or is not in the kernel's form.
bool ReadAccessAcl(const std::string& path, std::vector<AclEntry>& entries) {
  entries.clear();
  const char* name = "system.posix_acl_access";
  const ssize_t size = ::lgetxattr(path.c_str(), name, nullptr, 0);
  if (size < 0) return errno == ENODATA || errno == ENOTSUP;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  const ssize_t got = ::lgetxattr(path.c_str(), name, bytes.data(), bytes.size());
  if (got < 0) return false;
  bytes.resize(static_cast<std::size_t>(got));
  if (bytes.size() < kAclHeaderSize || (bytes.size() - kAclHeaderSize) % kAclEntrySize != 0 ||
      LittleEndianAt(bytes, 0, 4) != kAclVersion)
    return false;
  for (std::size_t at = kAclHeaderSize; at < bytes.size(); at += kAclEntrySize)
    entries.push_back({static_cast<std::uint16_t>(LittleEndianAt(bytes, at, 2)),
                       static_cast<std::uint16_t>(LittleEndianAt(bytes, at + 2, 2)),
                       LittleEndianAt(bytes, at + 4, 4)});
  return true;
}

// Who but root the access control list lets write the entry: the named users and groups and the
// owning group, each as far as the mask allows. Empty when nobody.
std::string AclWriter(const std::vector<AclEntry>& entries, gid_t owningGroup) {
  std::uint16_t mask = 7;
  for (const AclEntry& entry : entries)
    if (entry.tag == kAclMask) mask = entry.permissions;
  for (const AclEntry& entry : entries) {
    if ((entry.permissions & mask & kAclWrite) == 0) continue;
    if (entry.tag == kAclUser && entry.id != 0) return "the user " + UserName(entry.id);
    if (entry.tag == kAclGroup && entry.id != 0) return "the group " + GroupName(entry.id);
    if (entry.tag == kAclGroupObject && owningGroup != 0) return "the group " + GroupName(owningGroup);
  }
  return {};
}

// Why a user other than root may replace or change the entry at `path` (lstat: a link is judged as
// the link, which only its owner may change); empty when none may. A folder others may write lets
// them rename what it holds, unless it is sticky, where each may rename only their own, which is
// safe on the way (every entry on it must be root's) but not at the end, where root will add.
std::string WhyOthersMayChangeEntry(const std::string& path, bool atEnd) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0)
    return Format("%s cannot be examined: %s", path.c_str(), std::strerror(errno));
  if (entry.st_uid != 0) return Format("%s belongs to %s", path.c_str(), UserName(entry.st_uid).c_str());
  if (S_ISLNK(entry.st_mode)) return {};
  if (S_ISDIR(entry.st_mode) && (entry.st_mode & S_ISVTX) != 0 && !atEnd) return {};
  if ((entry.st_mode & S_IWOTH) != 0) return Format("%s may be changed by every user", path.c_str());
  std::vector<AclEntry> acl;
  if (!ReadAccessAcl(path, acl)) return Format("the access control list of %s cannot be read", path.c_str());
  if (acl.empty()) {
    if ((entry.st_mode & S_IWGRP) != 0 && entry.st_gid != 0)
      return Format("%s may be changed by the group %s", path.c_str(), GroupName(entry.st_gid).c_str());
    return {};
  }
  // With a list, the mode's group bits are its mask; the list says who holds them.
  if (const std::string writer = AclWriter(acl, entry.st_gid); !writer.empty())
    return Format("%s may be changed by %s", path.c_str(), writer.c_str());
  return {};
}

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> components;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) components.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return components;
}

std::string Joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string ParentOf(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

}  // namespace

std::string WhyOthersMayChangeTheWayTo(const std::string& path) {
  if (path.empty() || path[0] != '/') return Format("%s is no absolute path", path.c_str());
  std::deque<std::string> rest = Components(path);
  if (std::string why = WhyOthersMayChangeEntry("/", rest.empty()); !why.empty()) return why;
  // The way is walked as the kernel resolves it, so that a link, and the way to where it leads, are
  // judged too; `at` holds no link.
  std::string at = "/";
  for (int links = 0; !rest.empty();) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      at = ParentOf(at);
      continue;
    }
    const std::string next = Joined(at, name);
    struct stat entry {};
    if (::lstat(next.c_str(), &entry) != 0) {
      // Whoever may add to the folder may make what is missing; under what is no folder nobody can
      // but who may replace it, which its own check judged.
      if (errno != ENOENT && errno != ENOTDIR)
        return Format("%s cannot be examined: %s", next.c_str(), std::strerror(errno));
      return WhyOthersMayChangeEntry(at, true);
    }
    if (std::string why = WhyOthersMayChangeEntry(next, rest.empty()); !why.empty()) return why;
    if (!S_ISLNK(entry.st_mode)) {
      at = next;
      continue;
    }
    if (++links > kMostLinks) return Format("%s leads through too many links", path.c_str());
    std::vector<char> target(static_cast<std::size_t>(entry.st_size > 0 ? entry.st_size : PATH_MAX) + 1);
    const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size())
      return Format("%s cannot be read as a link", next.c_str());
    const std::string leadsTo(target.data(), static_cast<std::size_t>(length));
    std::deque<std::string> inner = Components(leadsTo);
    rest.insert(rest.begin(), inner.begin(), inner.end());
    if (!leadsTo.empty() && leadsTo[0] == '/') at = "/";
  }
  return {};
}

std::string EnvironmentPath(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return {};
  if (::geteuid() != 0) return value;
  const std::string why = WhyOthersMayChangeTheWayTo(value);
  if (why.empty()) return value;
  // Said once per value: the settings files are found afresh at every read.
  static std::mutex reportedLock;
  static std::set<std::string> reported;
  const std::string line =
      Format("%s=%s is ignored: run as root, the program takes no path that another user may change, and %s",
             variable, JournalQuote(value).c_str(), JournalQuote(why).c_str());
  const std::lock_guard<std::mutex> hold(reportedLock);
  if (reported.insert(line).second) DebugTrace(line);
  return {};
}

std::string HomeFolder() {
  if (std::string home = EnvironmentPath("HOME"); !home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return "/root";
}
