// Removal of old scheduled procedure steps, by the setting "Auto Delete Records".
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "worklist/LongWork.h"

// 0 never, 1 older than 8 days, 2 older than 15 days, 3 older than one month, 4 older than three
// months; any other value deletes nothing.
extern std::atomic<std::int32_t> g_AutoDeleteRecords;

// The cut-off date (YYYYMMDD) for the period index at time `now`; empty for an index that deletes
// nothing.
std::string WorklistCleanupCutoff(std::int32_t period, std::time_t now);

// The rows the clean-up removes, as the condition of a statement on WORKLIST whose one parameter is
// the cut-off: a START_DATE that is a DA (eight digits) before it. Only a date the clean-up can read
// ages: a text that is no DA (empty, typed in another form, unreadable to the upgrade) sorts before
// any date but is not old, and its row is kept.
inline constexpr const char* kDatedBeforeCutoffCondition =
    "START_DATE GLOB '[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]' AND START_DATE < ?";

// Rows a clean-up deletes in one transaction: few enough that an order waiting for the writer
// meanwhile waits a small part of a second, whatever the table's size. Tests lower it.
inline constexpr int kWorklistCleanupRowsPerBatch = 2000;
extern std::atomic<int> g_WorklistCleanupRowsPerBatch;

// Deletes the rows of the worklist database (server string 3) that kDatedBeforeCutoffCondition
// picks with the cut-off of g_AutoDeleteRecords; a missing file is left missing. In batches of a
// few thousand rows, each its own transaction, with the writer left free between them, so that the
// order intake never waits long for it, and the write-ahead log kept short between them
// (KeepWriteAheadLogShort); on until no such row is left, or until `work` asks it to stop: the
// rows left are the next clean-up's. A clean-up of more than one batch is long work, told to
// `work` batch by batch. Returns how many rows it removed, which a line on standard error says when
// there were any. A lock another program holds is waited for under the busy rule, never past the
// stop; at a program's start (`atStart`) only as long as the open waits for it (LockWaitAtOpen),
// after which the rows are left for the next clean-up, so that a locked file never holds the start.
enum class CleanupLockWait { UnderTheBusyRule, AtStart };
std::int64_t DeleteOldWorklistItems(LongWork* work = nullptr,
                                    CleanupLockWait lockWait = CleanupLockWait::UnderTheBusyRule);
