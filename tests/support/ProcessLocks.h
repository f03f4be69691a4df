// Who holds a POSIX lock on a file, as another process sees it: how a test sees that SQLite's locks
// are still where SQLite put them. Asked by a child with F_GETLK: a process never conflicts with its
// own locks, a descriptor the test itself opened and closed would drop them, and /proc/locks is no
// snapshot (lines shift between its reads while other processes lock).
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// The process that holds a lock on a byte of [start, start + length) of the file at `path`; 0 when
// none does, -1 when the file cannot be opened.
inline pid_t PosixLockHolder(const std::string& path, off_t start, off_t length) {
  int answer[2];
  if (::pipe(answer) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    pid_t holder = -1;
    const int file = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (file >= 0 && ::fcntl(file, F_GETLK, &lock) == 0) holder = lock.l_type == F_UNLCK ? 0 : lock.l_pid;
    const ssize_t ignored = ::write(answer[1], &holder, sizeof holder);
    static_cast<void>(ignored);
    ::_exit(0);
  }
  ::close(answer[1]);
  pid_t holder = -1;
  if (child < 0 || ::read(answer[0], &holder, sizeof holder) != sizeof holder) holder = -1;
  ::close(answer[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return holder;
}

// SQLite's locks on a database file (its unix VFS): the pending byte at 2^30, the reserved byte and
// the shared range after them.
inline pid_t DatabaseLockHolder(const std::string& database) {
  return PosixLockHolder(database, 0x40000000, 512);
}
// Its locks on the write-ahead log's index (-shm): the eight of the log from byte 120, and the one a
// connection holds while it uses the index, at byte 128.
inline pid_t IndexLockHolder(const std::string& database) {
  return PosixLockHolder(database + "-shm", 120, 9);
}
