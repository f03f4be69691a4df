// Removal of old scheduled procedure steps, by the setting "Auto Delete Records".
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

// 0 never, 1 older than 8 days, 2 older than 15 days, 3 older than one month, 4 older than three
// months; any other value deletes nothing.
extern std::atomic<std::int32_t> g_AutoDeleteRecords;

// The cut-off date (YYYYMMDD) for the period index at time `now`; empty for an index that deletes
// nothing.
std::string WorklistCleanupCutoff(std::int32_t period, std::time_t now);

// Deletes the rows of the worklist database (server string 3) whose START_DATE is not empty and
// lies before the cut-off of g_AutoDeleteRecords; a missing file is left missing.
void DeleteOldWorklistItems();
