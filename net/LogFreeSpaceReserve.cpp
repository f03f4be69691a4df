/*
 * Compares the free space of the database folder's volume with a reserve and keeps a two-state
 * switch that callers ask before writing association logs. LogsMayBeWritten measures afresh on
 * each call, flips the switch under a mutex and stores its figures, which LogSpellReason later
 * turns into text without touching the disk. The refusal report has its own lock and counter, so
 * its slow folder walk holds up no log decision.
 */
#include "net/LogFreeSpaceReserve.h"

#include <sys/statvfs.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/ServerState.h"
#include "platform/ServiceDispatcher.h"
#include "platform/Text.h"

std::atomic<std::uint64_t> g_LogFreeSpaceReserveBytes{kDefaultLogFreeSpaceReserveBytes};

namespace {

// Guards the three values below. It stays held while a change is journalled, so the lines for a
// beginning and an end come in the order of the changes.
std::mutex spellMutex;
bool inSpell = false;
std::uint64_t lastFree = 0;
std::uint64_t lastReserve = 0;

// Rounds down: one byte short of 1 MiB shows as 0.
unsigned long long Mebibytes(std::uint64_t bytes) { return static_cast<unsigned long long>(bytes >> 20); }

void Journal(const std::string& line) { DebugTrace(g_ServerStrings[kServerName] + ": " + line); }

}  // namespace

bool LogsMayBeWritten() {
  std::string folder = DatabaseFolder();
  if (folder.empty()) folder = ".";
  struct statvfs volume {};
  const bool looked = ::statvfs(folder.c_str(), &volume) == 0;
  const std::uint64_t free = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
  const std::uint64_t reserve = g_LogFreeSpaceReserveBytes.load();

  const std::lock_guard lock(spellMutex);
  // A failed look neither begins nor ends a spell: the previous answer stands, and the last good
  // figures are kept.
  if (!looked) return !inSpell;
  lastFree = free;
  lastReserve = reserve;
  // With the default reserve of 1024 MiB, a spell begins at 1023 MiB free and ends only at 1088
  // (1024 + 64); at 1050 the current state stays, whichever it is.
  if (!inSpell && free < reserve) {
    inSpell = true;
    Journal(
        Format("the volume of the worklist database (%s) has %llu MiB free, less than the %llu MiB kept "
               "for orders: association logs are not written until it has %llu MiB free",
               folder.c_str(), Mebibytes(free), Mebibytes(reserve), Mebibytes(reserve + reserve / 16)));
  } else if (inSpell && free >= reserve + reserve / 16) {
    inSpell = false;
    Journal(
        Format("the volume of the worklist database (%s) has %llu MiB free again: association logs are "
               "written again",
               folder.c_str(), Mebibytes(free)));
  }
  return !inSpell;
}

std::string LogSpellReason() {
  const std::lock_guard lock(spellMutex);
  return Format(
      "the volume of the worklist database has %llu MiB free, less than the %llu MiB kept for orders",
      Mebibytes(lastFree), Mebibytes(lastReserve));
}

namespace {

// The bytes of the regular files below `path`, links not followed; what cannot be read is passed by.
std::uint64_t BytesBelow(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::is_regular_file(fs::symlink_status(path, error))) return fs::file_size(path, error);
  std::uint64_t bytes = 0;
  for (fs::recursive_directory_iterator entry(path, fs::directory_options::skip_permission_denied, error),
       end;
       !error && entry != end; entry.increment(error)) {
    // Separate from `error`, so one unreadable entry is skipped without ending the walk.
    std::error_code unreadable;
    // is_regular_file follows links, hence the second test: a linked file is not counted.
    if (entry->is_regular_file(unreadable) && !entry->is_symlink(unreadable)) {
      const std::uintmax_t size = entry->file_size(unreadable);
      if (!unreadable) bytes += size;
    }
  }
  return bytes;
}

}  // namespace

void JournalOrderRefusedForWantOfDisk() {
  using Clock = std::chrono::steady_clock;
  static std::mutex refusalsMutex;
  static std::optional<Clock::time_point> lastLine;
  static unsigned long long refused = 0;
  unsigned long long count = 0;
  {
    const std::lock_guard lock(refusalsMutex);
    ++refused;
    // The refusal is counted before this return, so the next line includes it: one refusal
    // journalled at once, five more within the minute, then one after it gives a line saying 6.
    if (lastLine && Clock::now() - *lastLine < std::chrono::minutes(1)) return;
    lastLine = Clock::now();
    count = std::exchange(refused, 0);
  }
  std::string folder = DatabaseFolder();
  if (folder.empty()) folder = ".";
  struct statvfs volume {};
  // A volume that cannot be looked at is reported as 0 MiB free.
  const std::uint64_t free = ::statvfs(folder.c_str(), &volume) == 0
                                 ? static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize
                                 : 0;
  // Looked at outside the lock: a large log folder takes a while.
  const std::uint64_t logs = BytesBelow(folder + "/.Log Files");
  const std::uint64_t worklist = BytesBelow(g_ServerStrings[kServerDatabasePath]);
  Journal(
      Format("%llu order(s) answered AE for want of disk: the volume of the worklist database (%s) has "
             "%llu MiB free, of which the log folder .Log Files takes %llu MiB and the worklist database "
             "%llu MiB",
             count, folder.c_str(), Mebibytes(free), Mebibytes(logs), Mebibytes(worklist)));
}
