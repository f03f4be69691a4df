// What the account a service runs as can reach of the files and folders it uses, and the handing of
// files to it. The service holds no capability over files (its unit grants none), so it meets the
// permission bits as any user does, root too; access control lists are not read.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ServiceAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // the primary group and every supplementary one
};

// Whether the name is a number, which systemd's User= takes as the uid it names (whether or not the
// account database has it); `uid` is that uid.
bool UserNameIsUid(const std::string& name, uid_t& uid);

// The account of a user name, or of the uid a number names; false when there is no such user. The
// empty name is root.
bool LookUpServiceAccount(const std::string& name, ServiceAccount& account);

enum class Reach {
  Pass,   // only the folders on the way to it
  Read,   // a file it reads
  Run,    // the program it runs
  Write,  // a file it writes, or a folder it creates, renames and removes in (and reads)
};

// Why the account cannot use the path so: a folder on the way it may not pass, the path missing, or
// the path itself without the rights; empty when it can.
std::string WhyCannotReach(const ServiceAccount& account, const std::string& path, Reach reach);

// Gives the account the entry at `path` and, for a folder with `withContents`, every entry below it,
// where root owns them. The tree is walked by descriptors from the entry down, each entry changed
// through the descriptor it was checked on, so that a folder the account swaps for a link while it
// is walked is not entered: a link, an entry of another owner, a file with other names (hard links)
// and anything that is no file or folder are left as they are and named on standard error. False,
// with `why`, when an entry could not be handed or `path` itself is a link.
bool HandOverToAccount(const ServiceAccount& account, const std::string& path, bool withContents,
                       std::string& why);
