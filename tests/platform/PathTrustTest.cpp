// Whether another user could redirect a path root acts on, judged on real folders of the test's own
// with an account of its own playing that user (root only: skipped otherwise).
#include "platform/PathTrust.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestAccount.h"

namespace {

struct AclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
};
constexpr std::uint16_t kUserObject = 0x01, kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08, kMask = 0x10,
                        kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

// Sets the access control list as setfacl does, through the attribute the kernel keeps it in; the
// entries in the kernel's order (owner, users, owning group, groups, mask, others).
void SetAccessAcl(const std::string& path, const std::vector<AclEntry>& entries) {
  std::vector<unsigned char> bytes = {2, 0, 0, 0};
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
  };
  for (const AclEntry& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  ASSERT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0), 0)
      << path << ": " << std::strerror(errno);
}

// A folder of root's with the mode, made with the folders to it.
std::string Folder(const std::string& path, mode_t mode = 0755) {
  std::filesystem::create_directories(path);
  ::chmod(path.c_str(), mode);
  return path;
}

class PathTrustTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!account_.Made()) GTEST_SKIP() << TestAccount::WhyNotMade();
  }

  std::string Group() const { return ::getgrgid(account_.Gid())->gr_name; }

  TestAccount account_{"rerazt63b"};
  TemporaryFolder folder_{"reraz-trust"};
  const std::string root_ = folder_.Path();
};

// A root unit was accepted over a folder that another user could write through an access control
// list, or whose owning group was not root's: that user then replaced the program root ran.
TEST_F(PathTrustTest, NamesWhoElseMayChangeTheWayToAPath) {
  const uid_t uid = account_.Uid();
  const gid_t gid = account_.Gid();
  std::ofstream(Folder(root_ + "/private") + "/file") << "x";
  ASSERT_EQ(::chown(Folder(root_ + "/theirs").c_str(), uid, gid), 0);
  ASSERT_EQ(::chown(Folder(root_ + "/group", 0775).c_str(), 0, gid), 0);
  Folder(root_ + "/rootgroup", 0775);
  SetAccessAcl(Folder(root_ + "/acluser"), {{kUserObject, 7, kNoId},
                                            {kUser, 7, uid},
                                            {kGroupObject, 5, kNoId},
                                            {kMask, 7, kNoId},
                                            {kOther, 5, kNoId}});
  SetAccessAcl(Folder(root_ + "/aclgroup"), {{kUserObject, 7, kNoId},
                                             {kGroupObject, 5, kNoId},
                                             {kGroup, 7, gid},
                                             {kMask, 7, kNoId},
                                             {kOther, 5, kNoId}});
  SetAccessAcl(Folder(root_ + "/aclmasked"), {{kUserObject, 7, kNoId},
                                              {kUser, 7, uid},
                                              {kGroupObject, 5, kNoId},
                                              {kMask, 5, kNoId},
                                              {kOther, 5, kNoId}});
  SetAccessAcl(Folder(root_ + "/aclroot"), {{kUserObject, 7, kNoId},
                                            {kUser, 7, 0},
                                            {kGroupObject, 5, kNoId},
                                            {kMask, 7, kNoId},
                                            {kOther, 5, kNoId}});
  // The mode's group bits show the mask (rwx); the owning group itself may only read.
  ASSERT_EQ(::chown(Folder(root_ + "/aclmaskisnotgroup").c_str(), 0, gid), 0);
  SetAccessAcl(root_ + "/aclmaskisnotgroup", {{kUserObject, 7, kNoId},
                                              {kUser, 7, 0},
                                              {kGroupObject, 5, kNoId},
                                              {kMask, 7, kNoId},
                                              {kOther, 5, kNoId}});
  std::ofstream(root_ + "/private/aclfile") << "x";
  SetAccessAcl(root_ + "/private/aclfile", {{kUserObject, 6, kNoId},
                                            {kUser, 6, uid},
                                            {kGroupObject, 4, kNoId},
                                            {kMask, 6, kNoId},
                                            {kOther, 4, kNoId}});
  Folder(Folder(root_ + "/sticky", 01777) + "/ours");
  ::chmod((root_ + "/sticky").c_str(), 01777);
  Folder(root_ + "/open", 0777);
  Folder(root_ + "/links");
  std::filesystem::create_symlink(root_ + "/theirs", root_ + "/links/theirs");
  std::filesystem::create_symlink(root_ + "/private", root_ + "/open/private");
  std::filesystem::create_symlink(root_ + "/open/private", root_ + "/links/viaopen");
  std::filesystem::create_symlink(root_ + "/private", root_ + "/links/lent");
  ASSERT_EQ(::lchown((root_ + "/links/lent").c_str(), uid, gid), 0);

  const std::string user = account_.Name();
  const struct {
    const char* what;
    std::string path;
    std::string why;  // empty: only root may change it
  } cases[] = {
      {"root's own", root_ + "/private/file", ""},
      {"a folder of another user", root_ + "/theirs/file", root_ + "/theirs belongs to " + user},
      {"a folder its group may write", root_ + "/group/file",
       root_ + "/group may be changed by the group " + Group()},
      {"a folder root's group may write", root_ + "/rootgroup/file", ""},
      {"a user's write in the list", root_ + "/acluser/file",
       root_ + "/acluser may be changed by the user " + user},
      {"a group's write in the list", root_ + "/aclgroup/file",
       root_ + "/aclgroup may be changed by the group " + Group()},
      {"a write the mask takes away", root_ + "/aclmasked/file", ""},
      {"a write for root alone", root_ + "/aclroot/file", ""},
      {"a mask that is not the owning group's right", root_ + "/aclmaskisnotgroup/file", ""},
      {"a file a user may write by the list", root_ + "/private/aclfile",
       root_ + "/private/aclfile may be changed by the user " + user},
      {"a sticky folder on the way", root_ + "/sticky/ours", ""},
      {"a sticky folder at the end", root_ + "/sticky", root_ + "/sticky may be changed by every user"},
      {"missing in a sticky folder", root_ + "/sticky/missing/file",
       root_ + "/sticky may be changed by every user"},
      {"missing in root's own", root_ + "/private/missing/file", ""},
      {"a link to another user's folder", root_ + "/links/theirs/file", root_ + "/theirs belongs to " + user},
      {"a link whose next link others may change", root_ + "/links/viaopen/file",
       root_ + "/open may be changed by every user"},
      {"a link of another user", root_ + "/links/lent/file", root_ + "/links/lent belongs to " + user},
      {"a relative path", "private/file", "private/file is no absolute path"},
  };
  for (const auto& c : cases) EXPECT_EQ(WhyOthersMayChangeTheWayTo(c.path), c.why) << c.what;
}

// A root manager took its profile folder, its unit folder and systemctl from the caller's
// environment: another user's XDG_CONFIG_HOME had root write through that user's link.
TEST_F(PathTrustTest, RootTakesAnEnvironmentPathOnlyWhereNoOtherUserMayChangeIt) {
  const std::string theirs = Folder(root_ + "/theirs");
  ASSERT_EQ(::chown(theirs.c_str(), account_.Uid(), account_.Gid()), 0);
  const std::string ours = Folder(root_ + "/ours");

  ScopedEnvironment trusted("RERAZ_TRUST_TEST", ours.c_str());
  EXPECT_EQ(EnvironmentPath("RERAZ_TRUST_TEST"), ours);
  trusted.Set("relative/folder");
  EXPECT_EQ(EnvironmentPath("RERAZ_TRUST_TEST"), "");
  trusted.Set(nullptr);
  EXPECT_EQ(EnvironmentPath("RERAZ_TRUST_TEST"), "");

  ScopedEnvironment planted("RERAZ_TRUST_TEST", (theirs + "/config").c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(EnvironmentPath("RERAZ_TRUST_TEST"), "");
  EXPECT_EQ(EnvironmentPath("RERAZ_TRUST_TEST"), "");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "RERAZ_TRUST_TEST=" + theirs +
                      "/config is ignored: run as root, the program takes no path that "
                      "another user may change, and " +
                      theirs + " belongs to " + account_.Name() + "\n");

  // HOME too, for which root then takes its own home.
  const std::string rootHome = ::getpwuid(0)->pw_dir;
  const ScopedEnvironment home("HOME", theirs.c_str());
  EXPECT_EQ(HomeFolder(), rootHome);

  // Run as that user, the same variable is theirs to choose.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool asUser = ::setgid(account_.Gid()) == 0 && ::setuid(account_.Uid()) == 0;
    _exit(asUser && EnvironmentPath("RERAZ_TRUST_TEST") == theirs + "/config" && HomeFolder() == theirs ? 0
                                                                                                        : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
