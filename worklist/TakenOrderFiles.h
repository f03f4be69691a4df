// The records of the monitored folder's files whose orders are stored and whose rename to ".DON" (or
// erasure) is not yet known to be on the disk. A record is written in the very transaction that
// stores its file's orders, so the two are on the disk together or not at all; it is dropped only
// once its file is gone under its name and the folder has been synced since. A file found in the
// folder while its record is there has had its orders applied already, and is not applied again
// however much newer orders have changed since. A record lives from its commit to its durable
// rename, so a file that a site puts in the folder again later, on purpose, is taken as new.
//
// The table lives in the worklist database beside WORKLIST, and is made there by the first record,
// inside the transaction that stores the orders and only when WORKLIST is there: a file that is no
// worklist database is never given it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "worklist/WorklistDatabase.h"

// What makes one file of the monitored folder that very file: its folder (as the pass names it), its
// name there, its size, its modification time and a digest of its bytes.
struct TakenOrderFile {
  std::string folder;
  std::string name;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;  // since the epoch
  std::string digest;           // SHA-256 of its bytes, in hexadecimal

  bool operator==(const TakenOrderFile&) const = default;
};

namespace TakenOrderFiles {

// Whether a record of this very file (its name, size, modification time and digest; of any folder
// text, since the manager and the service may name one folder two ways) is there. False when the
// table is not.
bool Holds(WorklistDatabase& database, const TakenOrderFile& file);

// Records the file, inside the open transaction that stores its orders; the table is made first
// when it is missing and WORKLIST is there. A record of an earlier file of that name in that folder
// is replaced: that file is gone under the name. False when it could not be written (nothing is
// then, and the caller rolls the orders back).
bool Record(WorklistDatabase& database, const TakenOrderFile& file);

// The records of the folder; none when the table is not there; nothing when it could not be read.
std::optional<std::vector<TakenOrderFile>> Of(WorklistDatabase& database, const std::string& folder);

// Drops these records, each only as it stands (a record written meanwhile for a newer file of one of
// the names stays), in one transaction. False when that did not commit.
bool Drop(WorklistDatabase& database, const std::vector<TakenOrderFile>& files);

}  // namespace TakenOrderFiles
