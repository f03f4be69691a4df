// A service started on its own (the usual Linux deployment) has no manager to make its databases:
// it makes them itself from the templates when the configured file does not exist.
#pragma once

#include <string>

// With a database path that names no file: creates the worklist database (template, then upgrade)
// and ".Log Files/Service.log" beside it, tracing what it made. An empty path creates nothing. At
// every start the worklist file is put in write-ahead-log mode and gets the indexes it lacks.
void PrepareServiceDatabases(const std::string& databasePath);
