// The upgrade of a database an earlier version wrote, at its open: 100,000 rows in the older forms
// (padded identifiers, a birth date as a whole time stamp, the time with its offset, a typed date,
// ZDS-1 whole), every one brought up in one pass and one transaction; and the open of a database
// already brought up, which reads its version alone. Reports the time per open and, as "per_row",
// the time per row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "platform/Text.h"
#include "tests/support/OlderWorklistDatabase.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/WorklistUpgrade.h"

namespace {

constexpr int kOlderRows = 100000;

// Built once for the whole run.
class OlderWorklist {
 public:
  OlderWorklist() {
    MakeOlderWorklistDatabase(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, PATIENT_BIRTHDATE, ACCESSION_NUMBER, "
        "STUDY_INSTANCE_UID, MODALITY, START_DATE, START_TIME, MESSAGE, REFERRING_PHYSICIAN_NAME, "
        "PATIENT_TELEPHONE_NUMBER, STUDY_DESCRIPTION, NAME_OF_PHYSICIAN_READING_STUDY) VALUES "
        "(?, ?, '19700315000000.0000+0900', ?, ?, 'CT', ?, '161500+0900', '', '', '', '', '')",
        -1, &insert, nullptr);
    for (int i = 0; i < kOlderRows; ++i) {
      const std::string texts[] = {Format("P%07d  ", i), Format(" DOE%d^JOHN", i), Format("A%07d ", i),
                                   Format("1.2.826.0.1.%d^HIS^Application^DICOM", i),
                                   Format("12/%02d/2026", 1 + i % 28)};
      for (int c = 0; c < 5; ++c) sqlite3_bind_text(insert, c + 1, texts[c].c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  const TemporaryFolder folder{"reraz-upgrade-bench"};
  const std::string path = folder.File("older.db");
  const std::string copy = folder.File("copy.db");
};

OlderWorklist& TheOlderWorklist() {
  static OlderWorklist worklist;
  return worklist;
}

void BM_UpgradeOlderRows(benchmark::State& state) {
  OlderWorklist& worklist = TheOlderWorklist();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(worklist.path, worklist.copy,
                               std::filesystem::copy_options::overwrite_existing);
    SqliteConnection db(worklist.copy);
    state.ResumeTiming();
    WorklistUpgrade upgrade(db);
    if (upgrade.Run() != WorklistUpgrade::Result::Done || upgrade.RowsChanged() != kOlderRows)
      state.SkipWithError("not every row was brought up");
  }
  state.counters["per_row"] = benchmark::Counter(static_cast<double>(state.iterations()) * kOlderRows,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UpgradeOlderRows)->Unit(benchmark::kMillisecond);

void BM_OpenOfAnUpgradedDatabase(benchmark::State& state) {
  OlderWorklist& worklist = TheOlderWorklist();
  std::filesystem::copy_file(worklist.path, worklist.copy, std::filesystem::copy_options::overwrite_existing);
  SqliteConnection db(worklist.copy);
  WorklistUpgrade(db).Run();
  for (auto _ : state) {
    WorklistUpgrade upgrade(db);
    if (upgrade.Run() != WorklistUpgrade::Result::AlreadyDone) state.SkipWithError("brought up again");
  }
}
BENCHMARK(BM_OpenOfAnUpgradedDatabase)->Unit(benchmark::kMicrosecond);

}  // namespace
