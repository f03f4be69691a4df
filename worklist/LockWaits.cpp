/*
 * Keeps a process-wide atomic flag that any thread may poll; once set, nothing clears it.
 */
#include "worklist/LockWaits.h"

#include <atomic>

namespace {

std::atomic<bool> lockWaitsEnded{false};

}  // namespace

void EndLockWaits() { lockWaitsEnded = true; }

bool LockWaitsEnded() { return lockWaitsEnded.load(); }
