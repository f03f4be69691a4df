// The service program with the fault points of the monitored folder's pass, for the tests that
// kill it where a crash may fall: between a file's commit and its rename. It passes over the folder
// every 50 ms and takes a file at the pass after the one that first saw it.
//   RERAZ_KILL_AFTER_COMMIT_OF=name: SIGKILL once the orders of the file of that name are committed.
//   RERAZ_KILL_AFTER_COMMITS_ONE_IN=n (and RERAZ_KILL_SEED): SIGKILL after one commit in n, at random.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "net/hl7/HL7OrderIntake.h"
#include "service/FolderScanThread.h"
#include "service/ServiceProgram.h"

namespace {

std::string killAfterCommitOf;
unsigned killOneIn = 0;
std::mt19937 chance;

void AfterCommit(const std::string& name) {
  if ((!killAfterCommitOf.empty() && name == killAfterCommitOf) ||
      (killOneIn > 0 && chance() % killOneIn == 0))
    ::raise(SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* name = std::getenv("RERAZ_KILL_AFTER_COMMIT_OF")) killAfterCommitOf = name;
  if (const char* oneIn = std::getenv("RERAZ_KILL_AFTER_COMMITS_ONE_IN"))
    killOneIn = std::strtoul(oneIn, nullptr, 10);
  const char* seed = std::getenv("RERAZ_KILL_SEED");
  chance.seed(static_cast<unsigned>(seed != nullptr ? std::strtoul(seed, nullptr, 10) : 0) ^
              static_cast<unsigned>(::getpid()));
  g_MonitoredFileQuietMs = 0;
  g_MonitoredFolderPassMs = 50;
  g_AfterMonitoredFileCommit = AfterCommit;
  return RunServiceProgram(argc, argv);
}
