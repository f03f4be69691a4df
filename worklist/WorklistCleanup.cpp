#include "worklist/WorklistCleanup.h"

#include "platform/ServerState.h"
#include "platform/Text.h"
#include "worklist/SqliteStatement.h"

std::atomic<std::int32_t> g_AutoDeleteRecords{0};

std::string WorklistCleanupCutoff(std::int32_t period, std::time_t now) {
  std::tm fields{};
  gmtime_r(&now, &fields);
  switch (period) {
    case 1:
      fields.tm_mday -= 8;
      break;
    case 2:
      fields.tm_mday -= 15;
      break;
    case 3:
      fields.tm_mon -= 1;
      break;
    case 4:
      fields.tm_mon -= 3;
      break;
    default:
      return {};
  }
  // The UTC fields are taken as local time, as the clean-up has always done; mktime also
  // normalises the out-of-range day or month.
  fields.tm_isdst = 0;
  const std::time_t cutoffTime = mktime(&fields);
  std::tm cutoff{};
  gmtime_r(&cutoffTime, &cutoff);
  return Format("%04d%02d%02d", cutoff.tm_year + 1900, cutoff.tm_mon + 1, cutoff.tm_mday);
}

void DeleteOldWorklistItems() {
  const std::string cutoff = WorklistCleanupCutoff(g_AutoDeleteRecords.load(), std::time(nullptr));
  if (cutoff.empty()) return;
  const SqliteConnection db(g_ServerStrings[kServerDatabasePath]);
  SqliteStatement statement(db, std::string("DELETE FROM WORKLIST WHERE ") + kDatedBeforeCutoffCondition);
  if (!statement.IsPrepared()) return;
  statement.BindText(1, cutoff);
  statement.Step();
}
