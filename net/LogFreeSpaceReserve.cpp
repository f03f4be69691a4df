#include "net/LogFreeSpaceReserve.h"

#include <sys/statvfs.h>

#include <mutex>

#include "platform/ServerState.h"
#include "platform/ServiceDispatcher.h"
#include "platform/Text.h"

std::atomic<std::uint64_t> g_LogFreeSpaceReserveBytes{kDefaultLogFreeSpaceReserveBytes};

namespace {

std::mutex spellMutex;
bool inSpell = false;
std::uint64_t lastFree = 0;
std::uint64_t lastReserve = 0;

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
  if (!looked) return !inSpell;
  lastFree = free;
  lastReserve = reserve;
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
