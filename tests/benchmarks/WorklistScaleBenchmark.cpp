// A worklist of 10,000 rows and one of 1,000,000, in the forms orders store: what a modality's C-FIND
// and an HL7 order cost the service at each size, and how long an order waits for its answer while
// the clean-up removes most of the table.
//
// Each size is one database on the machine's disk, seeded from real ORM messages read as the intake
// reads them, without indexes, which are then made as the open of an existing file makes them
// (PrepareWorklistDatabase). 2% of the rows are recent (ten days around today), 0.1% undated, the
// rest old at 2,000 a day; 50 stations, five modalities, two orders a patient. Reported, for each:
//  - "CPU": the process's CPU time for one C-FIND (matching and encoding every answer, as the
//    provider does) or one order (read, applied, committed), "rows" what it answered and
//    "per_row" its CPU time per answered row;
//  - the clean-up ("Auto Delete Records" 1): the rows removed, how long it took, and the slowest
//    and the median of the orders sent one after another meanwhile, each from its receipt to its
//    answer; then "old_left" (0 when every old row went), "recent_kept" and "undated_kept" (1 when
//    every one is still there).
// Run from a release build: cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo, then
// build/run/bin/benchmarks --benchmark_filter=WorklistScale. CTest runs the 10,000 rows only.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dicom/CharacterSets.h"
#include "dicom/TransferSyntax.h"
#include "net/hl7/HL7OrderIntake.h"
#include "platform/ServerState.h"
#include "platform/Text.h"
#include "tests/benchmarks/ScaleWorklistSeed.h"
#include "tests/support/DataSetTestHelpers.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistCleanup.h"
#include "worklist/WorklistMatching.h"
#include "worklist/WorklistTable.h"

namespace {

using namespace scale;

// One seeded database, the current one of the process (the server strings point at it).
class ScaleWorklist {
 public:
  explicit ScaleWorklist(int rows) : rows(rows) {
    path = folder_.File("WorklistDB.db");
    CreateWorklistDatabaseFile(path);
    PrepareWorklistDatabase(path);
    const auto start = std::chrono::steady_clock::now();
    Seed();
    const auto seeded = std::chrono::steady_clock::now();
    // An existing file gets the indexes it lacks when it is opened.
    PrepareWorklistDatabase(path);
    indexSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - seeded).count();
    seedSeconds = std::chrono::duration<double>(seeded - start).count();
    InitServer("RerazWorklistService", "1.0", "RERAZ", path);
  }

  const int rows;
  std::string path;
  double seedSeconds = 0, indexSeconds = 0;
  int oldRows = 0, recentRows = 0, undatedRows = 0;
  int nextOrder = 0;  // rows of the orders sent by the benchmarks are numbered from `rows` on

 private:
  void Seed() {
    const SeedCounts counts = SeedWorklist(path, rows);
    oldRows = counts.old;
    recentRows = counts.recent;
    undatedRows = counts.undated;
  }

  const TemporaryFolder folder_{"reraz-scale", std::filesystem::temp_directory_path()};
};

// The seeded database of that size, made when another size or none is current; a clean-up spends it.
std::unique_ptr<ScaleWorklist> g_Current;
ScaleWorklist& Worklist(int rows) {
  if (!g_Current || g_Current->rows != rows) {
    g_Current.reset();
    g_Current = std::make_unique<ScaleWorklist>(rows);
  }
  return *g_Current;
}

// A modality's request: the usual return keys, with `keys` filled in (top level, or in the step).
struct Keys {
  std::string patientId, patientName, accession, modality, station, date;

  Keys With(std::string Keys::*key, std::string text) const {
    Keys keys = *this;
    keys.*key = std::move(text);
    return keys;
  }
};
MCNetFieldArray Request(const Keys& keys) {
  MCNetFieldArray request;
  for (const MCNetField& field :
       {Text(0x0008, 0x0050, keys.accession), Text(0x0008, 0x0090, ""),
        Text(0x0010, 0x0010, keys.patientName), Text(0x0010, 0x0020, keys.patientId),
        Text(0x0010, 0x0030, ""), Text(0x0010, 0x0040, ""), Text(0x0020, 0x000D, ""),
        Text(0x0032, 0x1060, ""), Text(0x0040, 0x1001, "")}) {
    request.SetField(&field);
  }
  MCNetField item(kItemGroup, kItemElement);
  for (const MCNetField& field :
       {Text(0x0008, 0x0060, keys.modality), Text(0x0040, 0x0001, keys.station),
        Text(0x0040, 0x0002, keys.date), Text(0x0040, 0x0003, ""), Text(0x0040, 0x0007, ""),
        Text(0x0040, 0x0009, ""), Text(0x0040, 0x0010, "")}) {
    item.AddItem(true, &field);
  }
  MCNetField sequence(0x0040, 0x0100);
  sequence.AddItem(true, &item);
  request.SetField(&sequence);
  return request;
}

void CountersOf(benchmark::State& state, const ScaleWorklist& worklist, std::size_t answered) {
  const double iterations = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(answered) / iterations;
  state.counters["per_row"] = benchmark::Counter(static_cast<double>(answered),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["seed_s"] = worklist.seedSeconds;
  state.counters["index_s"] = worklist.indexSeconds;
}

// One C-FIND per iteration, from the AE title `caller`; each answer encoded as the provider sends it.
void Find(benchmark::State& state, int rows, const Keys& keys, const char* caller = "MODALITY",
          bool useClientAETitle = false) {
  ScaleWorklist& worklist = Worklist(rows);
  g_UseClientAETitle = useClientAETitle;
  const MCNetFieldArray request = Request(keys);
  std::atomic<int> socket{5};
  std::size_t answered = 0;
  std::vector<std::uint8_t> encoded;
  for (auto _ : state) {
    FindWorklistMatches(
        true, caller, request,
        [&](MCNetFieldArray& response) {
          response.Encode(kExplicitVRLittleEndian, encoded);
          ++answered;
          return true;
        },
        &socket);
  }
  g_UseClientAETitle = false;
  CountersOf(state, worklist, answered);
}

// Reads and applies one order as the HL7 port does; true when it was applied.
bool ApplyOrder(const std::string& text) {
  HL7Message message = ReadReceivedHL7Message(ConvertMessageToCharset(text, DefaultCharset()));
  ReceivedHL7Order order;
  return message.Refusal() == nullptr && order.Apply(message.orders) == nullptr;
}

std::string NewOrder(ScaleWorklist& worklist, const char* control = "NW") {
  return OrderMessage(worklist.rows + worklist.nextOrder, control, Day(1), "101500");
}

void NewOrders(benchmark::State& state, int rows) {
  ScaleWorklist& worklist = Worklist(rows);
  std::int64_t failed = 0;
  for (auto _ : state) {
    failed += ApplyOrder(NewOrder(worklist)) ? 0 : 1;
    ++worklist.nextOrder;
  }
  state.counters["failed"] = static_cast<double>(failed);
}

// Each iteration moves one seeded order to another time.
void ChangedOrders(benchmark::State& state, int rows) {
  Worklist(rows);
  std::int64_t failed = 0;
  int n = 0;
  for (auto _ : state) {
    const int row = (rows / 2 + 50 * n++) % rows;
    const std::string time = Format("%02d%02d00", 7 + n % 12, n % 60);
    failed += ApplyOrder(OrderMessage(row, "SC", RecentDay(row), time)) ? 0 : 1;
  }
  state.counters["failed"] = static_cast<double>(failed);
}

// Each iteration cancels an order sent just before it, untimed.
void CancelledOrders(benchmark::State& state, int rows) {
  ScaleWorklist& worklist = Worklist(rows);
  std::int64_t failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    failed += ApplyOrder(NewOrder(worklist)) ? 0 : 1;
    state.ResumeTiming();
    failed += ApplyOrder(NewOrder(worklist, "CA")) ? 0 : 1;
    ++worklist.nextOrder;
  }
  state.counters["failed"] = static_cast<double>(failed);
}

// The clean-up of every old row, once, while orders are sent one after another; spends the database.
void CleanUp(benchmark::State& state, int rows) {
  ScaleWorklist& worklist = Worklist(rows);
  for (auto _ : state) {
    g_AutoDeleteRecords = 1;
    std::atomic<bool> cleaning{true};
    std::int64_t removed = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread cleanup([&] {
      removed = DeleteOldWorklistItems();
      cleaning = false;
    });
    std::vector<double> waits;
    std::int64_t failed = 0;
    while (cleaning) {
      const auto sent = std::chrono::steady_clock::now();
      failed += ApplyOrder(NewOrder(worklist)) ? 0 : 1;
      ++worklist.nextOrder;
      waits.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
    }
    cleanup.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_AutoDeleteRecords = 0;
    std::sort(waits.begin(), waits.end());
    state.counters["removed"] = static_cast<double>(removed);
    state.counters["cleanup_s"] = seconds;
    state.counters["orders"] = static_cast<double>(waits.size());
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["slowest_ack_ms"] = waits.empty() ? 0 : waits.back() * 1000;
    state.counters["median_ack_ms"] = waits.empty() ? 0 : waits[waits.size() / 2] * 1000;

    sqlite3* db = nullptr;
    sqlite3_open(worklist.path.c_str(), &db);
    const auto count = [&](const std::string& where) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM WORKLIST WHERE " + where).c_str(), -1, &statement,
                         nullptr);
      sqlite3_step(statement);
      const int counted = sqlite3_column_int(statement, 0);
      sqlite3_finalize(statement);
      return counted;
    };
    const std::string cutoff = WorklistCleanupCutoff(1, std::time(nullptr));
    state.counters["old_left"] = count("START_DATE <> '' AND START_DATE < '" + cutoff + "'");
    // The benchmark's own orders are dated tomorrow, after every recent seeded one's key.
    state.counters["recent_kept"] =
        count("START_DATE >= '" + cutoff + "' AND WORKLIST_PRKEY <= " + std::to_string(rows)) ==
                worklist.recentRows
            ? 1
            : 0;
    state.counters["undated_kept"] = count("START_DATE = ''") == worklist.undatedRows ? 1 : 0;
    state.counters["seeded_old"] = worklist.oldRows;
    sqlite3_close(db);
  }
  g_Current.reset();
}

void RegisterSize(int rows) {
  const std::string size = "/rows:" + std::to_string(rows);
  const auto find = [&](const char* name, Keys keys, const char* caller = "MODALITY",
                        bool useClient = false) {
    benchmark::RegisterBenchmark(("WorklistScale/Find" + std::string(name) + size).c_str(),
                                 [rows, keys, caller, useClient](benchmark::State& state) {
                                   Find(state, rows, keys, caller, useClient);
                                 })
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
  };
  find("ByAccession", Keys().With(&Keys::accession, Accession(rows / 2 + 1)));
  find("ByPatientId", Keys().With(&Keys::patientId, PatientId(rows / 2 + 1)));
  find("ByStationAETitle", Keys().With(&Keys::station, Station(7)));
  find("ByCallingAETitle", Keys(), "MOD07", true);
  find("ByDayAndModality", Keys().With(&Keys::modality, "CT").With(&Keys::date, Day(-10)));
  find("ByDayAndStation", Keys().With(&Keys::station, Station(7)).With(&Keys::date, Day(-10)));
  find("ByTodayAndCallingAETitle", Keys().With(&Keys::date, Day(0)), "MOD07", true);
  // A leading "*" leaves no index anything to look up: the whole table is read.
  find("ByNameWithLeadingStar", Keys().With(&Keys::patientName, Format("*%d^JANE*", rows / 4)));
  const auto order = [&](const char* name, void (*run)(benchmark::State&, int)) {
    benchmark::RegisterBenchmark(("WorklistScale/" + std::string(name) + size).c_str(),
                                 [rows, run](benchmark::State& state) { run(state, rows); })
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
  };
  order("HL7NewOrder", NewOrders);
  order("HL7ChangedOrder", ChangedOrders);
  order("HL7CancelledOrder", CancelledOrders);
  benchmark::RegisterBenchmark(("WorklistScale/CleanUpWhileOrdersArrive" + size).c_str(),
                               [rows](benchmark::State& state) { CleanUp(state, rows); })
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
}

// Each size whole before the next: every benchmark of a size runs on its one seeded database, the
// clean-up last.
const bool g_Registered = [] {
  RegisterSize(10000);
  RegisterSize(1000000);
  return true;
}();

}  // namespace
