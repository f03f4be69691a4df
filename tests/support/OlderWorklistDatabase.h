// A worklist database as earlier versions (and the system whose file format is kept) left it: the
// template's table with the columns of its upgrade statements (resources/), user_version 0, and
// rows written as they stood, in the forms those programs stored: texts padded as sent, an HL7
// time stamp cut at its eighth character into START_DATE and START_TIME, a birth date whole, ZDS-1
// with its components, dates typed in other forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/PeerProcesses.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/HL7Message.h"
#include "worklist/SqliteStatement.h"
#include "worklist/WorklistItem.h"
#include "worklist/WorklistTable.h"

// The file at `path` (none there before) in the older form, without a row.
inline bool MakeOlderWorklistDatabase(const std::string& path) {
  if (!CreateWorklistDatabaseFile(path)) return false;
  int exitCode = -1;
  RunCommand("sqlite3 '" + path + "' < '" RERAZ_SOURCE_DIR "/resources/WorklistUpgrade.sql' 2>&1", &exitCode);
  return exitCode == 0;
}

// Writes the row's 32 texts as they stand, no trimming and no reading; its key.
inline std::int64_t InsertRowAsItStands(const std::string& path, const WorklistItem& row) {
  SqliteConnection db(path);
  std::string columns, values;
  for (const WorklistColumn& column : kWorklistTextColumns) {
    columns += std::string(columns.empty() ? "" : ", ") + column.name;
    values += values.empty() ? "?" : ", ?";
  }
  SqliteStatement insert(db, "INSERT INTO WORKLIST (" + columns + ") VALUES (" + values + ")");
  int index = 1;
  for (const WorklistColumn& column : kWorklistTextColumns) insert.BindText(index++, row.*column.field);
  if (insert.Step() != SQLITE_DONE) return 0;
  return sqlite3_last_insert_rowid(db.Handle());
}

// Field `number` of the first segment named `name` of an order text whose segments end with CR,
// whole (its components and all).
inline std::string SegmentField(const std::string& message, std::string_view name, std::size_t number) {
  std::size_t start = 0;
  while (start < message.size()) {
    const std::size_t end = std::min(message.find('\r', start), message.size());
    const std::string_view segment = std::string_view(message).substr(start, end - start);
    if (segment.substr(0, name.size()) == name && segment.size() > name.size() &&
        segment[name.size()] == '|') {
      std::size_t at = name.size();
      for (std::size_t field = 1; field < number && at != std::string_view::npos; ++field)
        at = segment.find('|', at + 1);
      if (at == std::string_view::npos) return {};
      const std::size_t stop = segment.find('|', at + 1);
      return std::string(segment.substr(at + 1, stop == std::string_view::npos ? stop : stop - at - 1));
    }
    start = end + 1;
  }
  return {};
}

// The row an earlier version stored for the order message (one order, under the start-up field
// mapping): each text as it was sent, the birth date (PID-7) whole, ORC-15 cut at its eighth
// character, ZDS-1 whole, MESSAGE the message.
inline WorklistItem OlderRowOf(const std::string& message) {
  HL7Message parsed(message);
  WorklistItem row = parsed.orders.empty() ? WorklistItem() : parsed.orders.front().item;
  row.PATIENT_BIRTHDATE = SegmentField(message, "PID", 7);
  const std::string start = SegmentField(message, "ORC", 15);
  row.START_DATE = start.substr(0, std::min<std::size_t>(start.size(), 8));
  row.START_TIME = start.size() > 8 ? start.substr(8) : "";
  row.STUDY_INSTANCE_UID = SegmentField(message, "ZDS", 1);
  row.MESSAGE = message;
  return row;
}
