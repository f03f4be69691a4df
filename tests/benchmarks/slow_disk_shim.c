/* A slow disk under one folder, for slow_log_disk.sh: loaded with LD_PRELOAD, it makes every write,
 * every sync and every create (a file, a folder, a rename) of a path under SLOW_DISK_DIR take
 * SLOW_DISK_WRITE_MS, SLOW_DISK_SYNC_MS and SLOW_DISK_CREATE_MS, one at a time as on one disk.
 * Everything else goes straight through.
 *
 *   cc -shared -fPIC -O2 -o slow_disk_shim.so slow_disk_shim.c -ldl -lpthread
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

/* Holds the folder as realpath resolved it, since the links under /proc/self/fd are compared with
   it and show resolved paths too. */
static char slow[PATH_MAX];
/* Doubles as the switch: while it is 0, no path counts as under the folder and every call goes
   straight through. */
static size_t slow_length;
static int write_ms, sync_ms, create_ms;
static pthread_mutex_t disk = PTHREAD_MUTEX_INITIALIZER;

/* Runs as the library is loaded. An unset or unresolvable folder returns before slow_length is
   set, which leaves the delays off. */
__attribute__((constructor)) static void start(void) {
  const char* dir = getenv("SLOW_DISK_DIR");
  if (dir == NULL || realpath(dir, slow) == NULL) return;
  slow_length = strlen(slow);
  /* An unset variable takes the default; text that is no number becomes 0 through atoi, and take()
     then skips the wait. */
  write_ms = atoi(getenv("SLOW_DISK_WRITE_MS") ? getenv("SLOW_DISK_WRITE_MS") : "8");
  sync_ms = atoi(getenv("SLOW_DISK_SYNC_MS") ? getenv("SLOW_DISK_SYNC_MS") : "40");
  create_ms = atoi(getenv("SLOW_DISK_CREATE_MS") ? getenv("SLOW_DISK_CREATE_MS") : "8");
}

/* The character after the prefix must end the path or a component: with /tmp/slow, /tmp/slow/a
   matches and /tmp/slower does not. */
static int under(const char* path) {
  return slow_length != 0 && strncmp(path, slow, slow_length) == 0 &&
         (path[slow_length] == '/' || path[slow_length] == '\0');
}

/* Finds a descriptor's path through its /proc link. Pipes and sockets have links such as
   "pipe:[123]", which never match an absolute folder. */
static int fd_under(int fd) {
  if (slow_length == 0) return 0;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  /* readlink writes no terminator; the size passed to it keeps a byte free for this one. */
  path[length] = '\0';
  return under(path);
}

/* An absolute name is compared as written. For a relative one the folder it starts from decides,
   and the name itself is not joined on. */
static int at_under(int folder, const char* name) {
  if (slow_length == 0 || name == NULL) return 0;
  if (name[0] == '/') return under(name);
  char path[PATH_MAX];
  if (folder == AT_FDCWD) {
    if (getcwd(path, sizeof path) == NULL) return 0;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return 0;
    path[length] = '\0';
  }
  return under(path);
}

/* Sleeps with the mutex held, so waits add up across the threads of a process: two 40 ms syncs
   begun together finish waiting after about 40 and 80 ms. 1500 ms splits into 1 s and 500000000
   ns. */
static void take(int ms) {
  if (ms <= 0) return;
  const struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
  pthread_mutex_lock(&disk);
  nanosleep(&pause, NULL);
  pthread_mutex_unlock(&disk);
}

/* RTLD_NEXT finds the definition after this library's own; calling the plain name would re-enter
   the wrapper. It expands to two statements, so it cannot be the body of an unbraced if. */
#define REAL(name) static __typeof__(&name) real_##name; if (!real_##name) real_##name = dlsym(RTLD_NEXT, #name)

ssize_t write(int fd, const void* bytes, size_t count) {
  REAL(write);
  if (fd_under(fd)) take(write_ms);
  return real_write(fd, bytes, count);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t at) {
  REAL(pwrite);
  if (fd_under(fd)) take(write_ms);
  return real_pwrite(fd, bytes, count, at);
}

/* Programs built for 64-bit offsets may call this symbol by name, which the pwrite wrapper would
   not catch. */
ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t at) {
  REAL(pwrite64);
  if (fd_under(fd)) take(write_ms);
  return real_pwrite64(fd, bytes, count, at);
}

int fsync(int fd) {
  REAL(fsync);
  if (fd_under(fd)) take(sync_ms);
  return real_fsync(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync);
  if (fd_under(fd)) take(sync_ms);
  return real_fdatasync(fd);
}

/* The caller passes a mode only with these flags, and reading an absent argument is undefined.
   __O_TMPFILE is the bare bit; O_TMPFILE also contains O_DIRECTORY and would match ordinary folder
   opens. */
static mode_t mode_of(int flags, va_list arguments) {
  return (flags & (O_CREAT | __O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

/* The open calls: a create under the folder is slow, any other open is not. */
#define OPEN_SLOWLY(folder, path, flags, call)                     \
  va_list arguments;                                               \
  va_start(arguments, flags);                                      \
  const mode_t mode = mode_of(flags, arguments);                   \
  va_end(arguments);                                               \
  if ((flags & O_CREAT) && at_under(folder, path)) take(create_ms); \
  return call

/* O_CREAT alone decides the wait, so opening an existing file with that flag is slowed as well. */
int open(const char* path, int flags, ...) {
  REAL(open);
  OPEN_SLOWLY(AT_FDCWD, path, flags, real_open(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  REAL(open64);
  OPEN_SLOWLY(AT_FDCWD, path, flags, real_open64(path, flags, mode));
}

int openat(int folder, const char* path, int flags, ...) {
  REAL(openat);
  OPEN_SLOWLY(folder, path, flags, real_openat(folder, path, flags, mode));
}

int openat64(int folder, const char* path, int flags, ...) {
  REAL(openat64);
  OPEN_SLOWLY(folder, path, flags, real_openat64(folder, path, flags, mode));
}

int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  if (at_under(AT_FDCWD, path)) take(create_ms);
  return real_mkdir(path, mode);
}

int mkdirat(int folder, const char* path, mode_t mode) {
  REAL(mkdirat);
  if (at_under(folder, path)) take(create_ms);
  return real_mkdirat(folder, path, mode);
}

/* The destination decides: a move into the folder waits, a move out of it does not. */
int rename(const char* from, const char* to) {
  REAL(rename);
  if (at_under(AT_FDCWD, to)) take(create_ms);
  return real_rename(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  REAL(renameat);
  if (at_under(to_folder, to)) take(create_ms);
  return real_renameat(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  REAL(renameat2);
  if (at_under(to_folder, to)) take(create_ms);
  return real_renameat2(from_folder, from, to_folder, to, flags);
}
