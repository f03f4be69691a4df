// New database files from the SQL templates of resources/, and the upgrade of the WORKLIST table.
#pragma once

#include <string>
#include <string_view>

// Creates the database file at `path` by running `sql`, unless a file exists there already (then
// true, the file untouched). The file is built beside the target and moved into place only when
// complete, so a failure never leaves a half-made database. False when it cannot be made.
bool CreateDatabaseFromTemplate(const std::string& path, std::string_view sql);

// A new worklist database in the template's first form; UpgradeWorklistDatabase completes it.
bool CreateWorklistDatabaseFile(const std::string& path);
// A new network-log database ("Service.log") with its empty SERVICE table.
bool CreateServiceLogDatabaseFile(const std::string& path);

// Runs each upgrade statement on its own against the existing file at `path`, ignoring the ones
// that fail (an already upgraded table makes them fail). False only when the file cannot be opened.
// Then prepares the file as PrepareWorklistDatabase does.
bool UpgradeWorklistDatabase(const std::string& path);
// Run at every start on whatever file is configured, so that a site's existing database is served
// alike: puts the file in write-ahead-log mode (a commit costs one sync of the log, and readers do
// not stop writers), makes the indexes of WORKLIST that it lacks (CREATE INDEX IF NOT EXISTS) and
// brings rows written before to today's stored forms, once per database (WorklistUpgrade.h), with
// a journal line that says what it did or that the file is used as it is. The mode and the
// upgrade stay with the file, so every program that opens it later finds them. False only when
// the file cannot be opened.
bool PrepareWorklistDatabase(const std::string& path);
