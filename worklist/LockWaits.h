// The end of every wait for another program's lock on a database file, at the process's stop. A
// connection waits for such a lock under the busy rule (SqliteStatement.h), for ever by default;
// once the process stops, no connection of it waits any more (its call answers SQLITE_BUSY at once),
// so that neither a search, an order, the monitored folder's pass nor long work holds the stop for
// as long as another program holds the file.
#pragma once

// From now on, for good: the process stops.
void EndLockWaits();
bool LockWaitsEnded();
