// Small file and path helpers. Paths use "/" between folders; a folder text ends with "/".
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// Whether anything (a file or a folder) exists at the path.
bool FileExists(const std::string& path);
// The current working folder, ending with "/"; empty when it cannot be had.
std::string GetWorkingFolder();
// The text after the last "/"; the whole path when it has none or when nothing follows it.
std::string GetFileNamePart(std::string_view path);
// How reading a whole file ended.
enum class FileReadResult {
  Read,        // every byte is in the buffer
  CannotOpen,  // the file is missing or cannot be opened for reading
  Empty,       // the file holds no byte
  ShortRead,   // fewer bytes could be read than the file holds
};
// The whole file's bytes. On any result but Read the buffer is empty.
FileReadResult ReadFileBytes(const std::string& path, std::string& bytes);
// Creates or empties the file and writes the bytes: one open, the writes and one close, with no
// buffer in between. False when the file cannot be opened or not every byte reached it.
bool WriteFileBytes(const std::string& path, std::string_view bytes);
// The same, and gives the owner write access to the file.
bool WriteBufferToFile(const std::string& path, const void* data, std::size_t size);

// How the replacement of a file ended.
enum class FileReplaceResult {
  Replaced,      // the new bytes are the file's, on the disk
  CannotCreate,  // no new file could be made beside it (a missing folder, no right to write there)
  CannotWrite,   // the new file could not be written, synced or renamed over the old one
};
// Replaces the entry `name` of the open folder whole: the bytes go to a new file of a fresh name
// beside it ("<name>.tmp.<random>", made with O_EXCL and O_NOFOLLOW and given `mode` whatever the
// umask), which is synced and renamed over `name`, and the folder is synced after it. A crash or a
// full disk thus leaves the old file or the new one, whole, never a cut one; what held the name is
// replaced, never written through (a link there is replaced, not followed). On any failure the new
// file is removed, the old one is as it was, and errno says why.
FileReplaceResult ReplaceFileAt(int folder, const std::string& name, std::string_view bytes, unsigned mode);
// ReplaceFileAt in the folder of `path`, or, when `path` is a symbolic link, in the folder of the
// file the link names (through every link of a chain), so that the link stays and names the new
// file. The new file takes the owner (where this process may give it) and the mode of the regular
// file it replaces; a file that was not there is made 0666 less the umask, as an open(2) would make
// it. A file that a link names, in a folder where this account may not make the new file, is written
// in place when the account may write it (the cost of a site's file in a folder of another's), and
// a standard-error line names it: not atomic, a crash in the write may leave it cut or mixed.
FileReplaceResult ReplaceFile(const std::string& path, std::string_view bytes);
// Run between the sync of the new file and its rename, with its final name: a test's fault point.
extern std::atomic<void (*)(const std::string& name)> g_BeforeReplacingRename;

// What holds patient data (orders, answers, association logs) is its owner's alone, whatever the
// umask: files 0600, folders 0700.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;
// WriteBufferToFile for such a file: created 0600, and an existing file the bytes replace loses
// every right of its group and of others.
bool WritePrivateFile(const std::string& path, std::string_view bytes);
// Makes the folder 0700 when it is missing (one level) as OpenPrivateFolderAt does in the folder
// above it, which is the site's. False, with `refusal` when one is wanted, when no folder of this
// process's user is there after.
bool MakePrivateFolder(const std::string& path, std::string* refusal = nullptr);
// Makes each missing level of the path, the path itself included, 0700; levels that are there are
// left as they are (a site's own folder keeps its mode). False when no folder is there after.
bool MakePrivateFolders(const std::string& path);

// The data, log and monitored trees may lie in a folder another user can write, while the programs
// run as root. What is done there goes through descriptors: a folder of ours is opened without
// following a link and checked on what was opened, and a file of ours is always created new, never
// written through a name that is there already, which another user may have put there as a link.

// An open descriptor, closed when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return descriptor_; }
  bool IsOpen() const { return descriptor_ >= 0; }
  int Release() { return std::exchange(descriptor_, -1); }
  void Reset(int descriptor = -1);

 private:
  int descriptor_ = -1;
};

// The folder at `path` (the working folder when it is empty), opened as a site's own: each level
// that is there is taken as it stands, links included, and each missing one is made 0700 and opened
// without following a link. Not open, with `why`, when there is no folder to be had.
FileDescriptor OpenFolderMakingLevels(const std::string& path, std::string& why);
// The folder `name` in the folder `parent`, one of this process's user's own: made 0700 when it is
// missing, and when it is there, closed to others (group and others lose their rights). A link, an
// entry that is no folder, or a folder of another user is refused: not open, and `refusal` names
// it (`shownPath`, the path a person knows it by) and says why.
FileDescriptor OpenPrivateFolderAt(int parent, const std::string& name, const std::string& shownPath,
                                   std::string& refusal);
// A new file in the folder, made here and now (O_CREAT|O_EXCL|O_NOFOLLOW) with `mode`: never a
// file or a link that was there. When `name` is taken, the first free of "<stem> (2)<extension>" to
// "<stem> (99)<extension>" is made and `name` becomes it; what held the name is named in
// `refusal` when it is a link or another user's (a file of our own there is an earlier run's, and
// is simply passed by). Not open when no name could be made.
FileDescriptor CreateNewFileAt(int folder, const std::string& shownFolder, std::string& name,
                               std::string& refusal, unsigned mode = kPrivateFileMode);
// Writes every byte, again after an interruption; false when not every byte reached the file.
bool WriteAllBytes(int file, std::string_view bytes);
// Renames within or between folders, never replacing what holds the new name; false when something
// does (errno EEXIST) or the rename fails.
bool RenameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);
// What the entry `name` of the folder is, as it stands, without following it.
enum class EntryKind { Missing, OwnFile, OtherFile, Link, OtherKind };
EntryKind EntryKindAt(int folder, const std::string& name);
// Closes an existing regular file of this process's user to others (mode & 0700), through a
// descriptor that did not follow a link; nothing for a missing file or another user's. The file is
// never opened for reading or writing, so a lock this process holds on it stays (an SQLite file
// may be open in another connection of the process meanwhile).
void CloseOwnFileAt(int folder, const std::string& name);
// The path of an open folder as the kernel knows it now, with no link in it; empty when unknown.
std::string FolderPathOf(int folder);
// Puts the line into the journal (standard error, behind the program's name) once a process: what
// is refused again and again (a link in the log tree, met by every association) is named once.
void JournalOnce(const std::string& line);
