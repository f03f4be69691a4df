// New database files from the SQL templates of resources/, and the upgrade of the WORKLIST table.
#pragma once

#include <string>
#include <string_view>

#include "worklist/LongWork.h"

class SqliteConnection;

// Creates the database file at `path` by running `sql`, unless a file exists there already (then
// true, the file untouched). The file is built beside the target and moved into place only when
// complete, so a failure never leaves a half-made database. False when it cannot be made, and then
// `why` (when given) says why, a full disk as one.
bool CreateDatabaseFromTemplate(const std::string& path, std::string_view sql, std::string* why = nullptr);

// A new worklist database in the template's first form; UpgradeWorklistDatabase completes it.
bool CreateWorklistDatabaseFile(const std::string& path, std::string* why = nullptr);
// A new network-log database ("Service.log") with its empty SERVICE table.
bool CreateServiceLogDatabaseFile(const std::string& path, std::string* why = nullptr);

// Why the connection's last statement failed, for a journal line: SQLite's message, and a full disk
// named as one.
std::string DatabaseFailure(const SqliteConnection& db);
// Whether a statement of the connection that answered `result` failed for a full disk: SQLITE_FULL,
// or an I/O error of ENOSPC (the write-ahead log's shared memory, which cannot grow either).
bool FailedForAFullDisk(const SqliteConnection& db, int result);

// Keeps the write-ahead log short between two steps of long work, which writes transaction after
// transaction beside the order intake and the searches. SQLite starts the log afresh only when a
// writer begins while every frame of it has been copied into the file and no reader still reads
// one; writers that take turns, each copying the log back at its commit while the other already
// writes, never leave it so, and the log grows without end. So once it holds
// kLogPagesBeforeTruncate pages it is copied back whole and cut to nothing, the writers held for
// that while (readers of older frames are waited for up to kLogTruncateWaitMs, else the next step
// tries again): the log stays within that size and the transactions written since the last step.
inline constexpr int kLogPagesBeforeTruncate = 4096;
inline constexpr int kLogTruncateWaitMs = 500;
void KeepWriteAheadLogShort(const SqliteConnection& db);

// Runs each upgrade statement on its own against the existing file at `path`, ignoring the ones
// that fail (an already upgraded table makes them fail). False only when the file cannot be opened.
// Then prepares the file as PrepareWorklistDatabase does.
bool UpgradeWorklistDatabase(const std::string& path, LongWork* work = nullptr);
// Run at every start on whatever file is configured, so that a site's existing database is served
// alike: puts the file in write-ahead-log mode (a commit costs one sync of the log, and readers do
// not stop writers), brings rows written before to today's stored forms, once per database
// (WorklistUpgrade.h), with a journal line that says what it did or that the file is used as it is,
// and then makes the indexes of WORKLIST that it lacks (CREATE INDEX IF NOT EXISTS), each built once
// on the rows as they stay, and named in a journal line when it cannot be made. The mode and the
// upgrade stay with the file, so every program that opens it later finds them. False only when
// the file cannot be opened. The upgrade and the indexes are long work on a large file: in steps,
// told to `work`, ended at its stop (the next open goes on).
bool PrepareWorklistDatabase(const std::string& path, LongWork* work = nullptr);
