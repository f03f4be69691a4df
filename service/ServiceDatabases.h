// A service started on its own (the usual Linux deployment) has no manager to make its databases:
// it makes them itself from the templates when the configured file does not exist.
#pragma once

#include <string>

#include "worklist/LongWork.h"

// With a database path that names no file: creates the worklist database (template, then upgrade)
// and ".Log Files/Service.log" beside it, tracing what it made, or why it could not (a full disk
// named as one). An empty path creates nothing. At every start the worklist file is prepared
// (PrepareWorklistDatabase): one that is no worklist is left as it is and named in the journal, one
// another program holds locked is brought up by the worker once the lock goes; otherwise it gains
// the columns it lacks, is put in write-ahead-log mode, its rows are brought up once and it gets the
// indexes it lacks: long work on a large file written before, told to `work` and ended at its stop.
void PrepareServiceDatabases(const std::string& databasePath, LongWork* work = nullptr);
