// The worklists of the scale benchmarks: rows seeded from real ORM messages read as the intake reads
// them, 2% recent (ten days around today), 0.1% undated, the rest old at 2,000 a day; 50 stations,
// five modalities, two orders a patient. Shared by the benchmarks of the store (WorklistScaleBenchmark)
// and of the service's long work (service/LongWorkBenchmark).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "dicom/CharacterSets.h"
#include "net/hl7/HL7OrderIntake.h"
#include "platform/Text.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistTable.h"

namespace scale {

inline constexpr int kOldRowsPerDay = 2000;
inline constexpr int kStations = 50;
inline const char* const kModalities[] = {"CT", "MR", "US", "CR", "DX"};
inline const char* const kSurnames[] = {"SMITH", "BROWN",  "JONES",  "MILLER",
                                        "DAVIS", "WILSON", "TAYLOR", "KIM"};

// The day `offset` days from today (UTC), as DICOM's DA.
inline std::string Day(int offset) {
  const std::time_t time = std::time(nullptr) + static_cast<std::time_t>(offset) * 86400;
  std::tm fields{};
  gmtime_r(&time, &fields);
  return Format("%04d%02d%02d", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday);
}

// The kinds of row, by key: every 50th recent, every 1,000th undated, the others old.
inline bool IsRecent(int row) { return row % 50 == 0; }
inline bool IsUndated(int row) { return row % 1000 == 1; }
// A recent row's day, from two days ahead to seven back, apart from its station and modality.
inline std::string RecentDay(int row) { return Day(2 - row / 2500 % 10); }

inline std::string PatientId(int row) { return Format("P%08d", row / 2); }
inline std::string Accession(int row) { return Format("A%09d", row); }
// Stations and modalities shift by one every 50 rows, so that the recent rows have every one too.
inline int Spread(int row) { return row + row / 50; }
inline std::string Station(int row) { return Format("MOD%02d", Spread(row) % kStations); }
inline const char* Modality(int row) { return kModalities[Spread(row) % 5]; }

// A segment of the fields given by their numbers, the others empty.
inline std::string Segment(const char* name, std::initializer_list<std::pair<int, std::string>> fields) {
  int last = 0;
  for (const auto& field : fields) last = std::max(last, field.first);
  std::vector<std::string> values(static_cast<std::size_t>(last) + 1);
  for (const auto& field : fields) values[static_cast<std::size_t>(field.first)] = field.second;
  std::string segment = name;
  for (int i = 1; i <= last; ++i) segment += "|" + values[static_cast<std::size_t>(i)];
  return segment + "\r";
}

// One order as a hospital's order system sends it, in the fields the default mapping reads;
// `control` NW, SC or CA. An empty date leaves the order undated.
inline std::string OrderMessage(int row, const char* control, const std::string& date,
                                const std::string& time) {
  const std::string moment = date.empty() ? "" : date + time;
  const std::string referrer = Format("%04d^REFERRER^ROBERT^^^DR", row % 9000);
  return Format("MSH|^~\\&|HIS|HOSPITAL|RIS|RADIOLOGY|20261215080000||ORM^O01|CTL%s%d|P|2.3.1||||AL\r",
                control, row) +
         Segment("PID", {{1, "1"},
                         {3, PatientId(row) + "^^^HOSPITAL^MR"},
                         {5, Format("%s%d^JANE^M^^MRS", kSurnames[row % 8], row / 2)},
                         {7, Format("19%02d%02d%02d", 40 + row % 50, 1 + row % 12, 1 + row % 28)},
                         {8, "F"},
                         {11, Format("%d MAIN STREET^^SPRINGFIELD^^%05d", row % 9000, row % 90000)},
                         {13, Format("555-%04d", row % 10000)},
                         {18, Format("ACC%d", row)}}) +
         Segment("PV1",
                 {{1, "1"}, {2, "O"}, {3, "RAD^^^HOSPITAL"}, {8, referrer}, {19, Format("V%d", row)}}) +
         Segment("ORC", {{1, control},
                         {2, Accession(row)},
                         {3, Accession(row)},
                         {5, "SC"},
                         {7, "^^^" + moment},
                         {9, "20261215080000"},
                         {10, Format("%04d^CLERK^CAROL", row % 9000)},
                         {12, referrer},
                         {13, "RAD"},
                         {15, moment}}) +
         Segment("OBR", {{1, "1"},
                         {2, Accession(row)},
                         {3, Accession(row)},
                         {4, Format("RP%09d^%s CHEST WITH CONTRAST^LOCAL", row, Modality(row))},
                         {7, "20261215080000"},
                         {13, "IODINE CONTRAST"},
                         {16, referrer},
                         {17, "555-0100"},
                         {18, Modality(row)},
                         {20, "Chest with contrast"},
                         {21, Station(row)},
                         {24, Station(row)},
                         {25, "RADIOLOGY 2ND FLOOR"},
                         {27, "ROUTINE"},
                         {31, "Follow-up of a nodule seen on the last study"},
                         {32, Format("%04d^READER^RITA^^^DR", row % 9000)},
                         {34, "TECH^TOM"}}) +
         Segment("NTE",
                 {{1, "1"}, {3, "Patient is allergic to iodine; premedication given as per protocol."}});
}

struct SeedCounts {
  int old = 0, recent = 0, undated = 0;
};

// Fills the file at `path` (a worklist database, its indexes dropped) with `rows` rows in one
// transaction. With `olderForms` the rows are as an earlier version left them (padded identifiers,
// typed dates) and the file is at user_version 0, as such a version left it, its indexes not made.
inline SeedCounts SeedWorklist(const std::string& path, int rows, bool olderForms = false) {
  SeedCounts counts;
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "DROP INDEX WORKLIST_PATIENT_ID; DROP INDEX WORKLIST_PATIENT_NAME; DROP INDEX "
               "WORKLIST_START_DATE; DROP INDEX WORKLIST_ACCESSION_NUMBER; DROP INDEX "
               "WORKLIST_STATION_AE_TITLE; DROP INDEX WORKLIST_STATION_NAME; DROP INDEX "
               "WORKLIST_REQUESTED_PROCEDURE_ID; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN",
               nullptr, nullptr, nullptr);
  std::string placeholders;
  std::string columns;
  for (const WorklistColumn& column : kWorklistTextColumns) {
    placeholders += placeholders.empty() ? "?" : ", ?";
    columns += (columns.empty() ? "" : ", ") + std::string(column.name);
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, ("INSERT INTO WORKLIST (" + columns + ") VALUES (" + placeholders + ")").c_str(), -1,
                     &insert, nullptr);
  int oldSeen = 0;
  const int oldTotal = [&] {
    int count = 0;
    for (int row = 0; row < rows; ++row) count += !IsRecent(row) && !IsUndated(row) ? 1 : 0;
    return count;
  }();
  for (int row = 0; row < rows; ++row) {
    std::string date;
    if (IsRecent(row)) {
      date = RecentDay(row);
      ++counts.recent;
    } else if (IsUndated(row)) {
      ++counts.undated;
    } else {
      // The oldest rows have the lowest keys, as orders come in.
      date = Day(-9 - (oldTotal - 1 - oldSeen++) / kOldRowsPerDay);
      ++counts.old;
    }
    const std::string time = Format("%02d%02d00", 7 + row % 12, row * 7 % 60);
    HL7Message message = ReadReceivedHL7Message(
        ConvertMessageToCharset(OrderMessage(row, "NW", date, time), DefaultCharset()));
    if (message.orders.empty()) continue;
    WorklistItem& item = message.orders.front().item;
    item.STUDY_INSTANCE_UID = Format("1.2.826.0.1.3680043.10.1.%d", row);
    if (olderForms) {
      // As an earlier version stored them: identifiers padded as sent, the date as typed.
      item.PATIENT_ID += "  ";
      item.ACCESSION_NUMBER = " " + item.ACCESSION_NUMBER;
      if (item.START_DATE.size() == 8)
        item.START_DATE = item.START_DATE.substr(0, 4) + "-" + item.START_DATE.substr(4, 2) + "-" +
                          item.START_DATE.substr(6);
    }
    int index = 1;
    for (const WorklistColumn& column : kWorklistTextColumns) {
      const std::string& text = item.*column.field;
      sqlite3_bind_text(insert, index++, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db,
               olderForms ? "COMMIT; PRAGMA user_version = 0; PRAGMA journal_mode = DELETE"
                          : "COMMIT; PRAGMA journal_mode = WAL",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return counts;
}

}  // namespace scale
