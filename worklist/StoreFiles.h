// The files SQLite keeps for the store: the worklist database and the network log (Service.log),
// each with its -wal, -shm and -journal. A file a person or a setting names (an export, a saved log,
// an imported message, a mapping file) is opened through here, so that it is never one of them: its
// close would drop this process's SQLite locks (worklist/SqliteConnection.h says what follows), and a
// write would damage the file.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/Files.h"

// Opens the file at `path` as open(2) does with `flags` and `mode`, unless it is one of the store's
// files by any name (a link to it, another hard link), or bears the name of one in the store's
// folders: then not open, errno EPERM. The file is first reached through an O_PATH descriptor,
// which reads nothing and whose close drops no lock, and is opened for real through that
// descriptor, so what was looked at is what is opened. A missing file is made only with O_CREAT, as
// a new one (O_EXCL), never through a link.
FileDescriptor OpenUnlessStoreFile(const std::string& path, int flags, unsigned mode = 0666);
// ReadFileBytes of the file at `path`, opened as OpenUnlessStoreFile opens it: CannotOpen for one of
// the store's files and for what is no regular file (a FIFO is never opened).
FileReadResult ReadUnlessStoreFile(const std::string& path, std::string& bytes);
// How reading a file a site provides (a field mapping, the AE-titles file) ended.
enum class SiteFileRead {
  Read,     // the bytes are in the buffer
  Missing,  // nothing is at the path (or it runs through what is no folder)
  Refused,  // something is there that cannot be read as such a file; the reason says what
};
// The first `limit` bytes of the regular file at `path` (all of them when it is shorter), opened as
// OpenUnlessStoreFile opens it and without waiting: O_NONBLOCK, so that the open of a FIFO returns
// at once, then fstat, which refuses a FIFO, a device or a folder. `reason` says why on Refused
// ("it is a FIFO, not a regular file"); the buffer is then empty. The buffer is of the file's own
// size: the limit costs nothing that the file does not hold.
SiteFileRead ReadSiteFile(const std::string& path, std::size_t limit, std::string& bytes,
                          std::string& reason);
// Whether nothing is at `path`: its folder holds no such name (or the path runs through what is no
// folder). A path that cannot be looked at (a folder this process may not enter) is not missing: a
// read of it says why.
bool SiteFileIsMissing(const std::string& path);
// Whether the file at `path` is one of the store's, as OpenUnlessStoreFile tells it; looked at
// without opening it.
bool IsStoreFile(const std::string& path);
// The same for `file`, what `path` holds now as a descriptor that opened nothing (O_PATH) found it.
bool IsStoreFile(const std::string& path, const struct stat& file);
