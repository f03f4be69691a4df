// C-FIND matching against a 100,000-row worklist: one patient, one patient by a key with a leading
// "*" (which no index serves), one day's modality, and no keys; one patient by name, SMITH (whose S
// and I have case variants outside ASCII) and BROWN (no letter has); and a name key of 64 KB and
// of 512 KB, whose cost must grow with its length, not its square. Over 20,000 rows that came in
// orders of 6 KB: a name and a patient ID key with a leading "*", which should cost alike.
// Reports the time per query and, as "per_row", the time per returned row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ServerState.h"
#include "platform/Text.h"
#include "tests/support/DataSetTestHelpers.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistMatching.h"

namespace {

constexpr int kRows = 100000;
constexpr int kDays = 100;
const char* const kModalities[] = {"CT", "MR", "US", "CR", "DX"};
const char* const kSurnames[] = {"SMITH", "BROWN", "JONES", "MILLER", "DAVIS", "WILSON", "TAYLOR", "KIM"};

// Built once for the whole run: a worklist of `rows` orders over kDays days and five modalities,
// each holding a raw message of `messageBytes` (none: typed by hand).
class Worklist {
 public:
  explicit Worklist(int rows = kRows, std::size_t messageBytes = 0) {
    const std::string path = folder_.File("WorklistDB.db");
    CreateWorklistDatabaseFile(path);
    PrepareWorklistDatabase(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, PATIENT_BIRTHDATE, PATIENT_SEX, "
        "ACCESSION_NUMBER, STUDY_INSTANCE_UID, MODALITY, SCHEDULED_STATION_AE_TITLE, START_DATE, "
        "START_TIME, REQUESTED_PROCEDURE_DESCRIPTION, SCHEDULED_PROCEDURE_STEP_ID, MESSAGE) "
        "VALUES (?, ?, '19700101', 'F', ?, ?, ?, '', ?, '101500', 'CHEST', ?, ?)",
        -1, &insert, nullptr);
    const std::string message(messageBytes, 'M');
    for (int i = 0; i < rows; ++i) {
      const std::string texts[] = {Format("P%07d", i), Format("%s%d^TEST", kSurnames[i % 8], i),
                                   Format("A%07d", i), Format("1.2.826.0.1.%d", i),
                                   kModalities[i % 5], Format("202403%02d", 1 + (i / 5) % kDays % 28),
                                   Format("S%d", i)};
      for (int c = 0; c < 7; ++c) sqlite3_bind_text(insert, c + 1, texts[c].c_str(), -1, SQLITE_TRANSIENT);
      if (messageBytes == 0)
        sqlite3_bind_null(insert, 8);
      else
        sqlite3_bind_text(insert, 8, message.c_str(), static_cast<int>(message.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    path_ = path;
  }

  // The worklist the searches read.
  void Serve() const { InitServer("benchmark", "1", "RERAZ", path_); }

 private:
  const TemporaryFolder folder_{"reraz-bench"};
  std::string path_;
};

// A typical modality request: the usual return keys, with the given matching keys filled in.
MCNetFieldArray Request(const std::string& patientId, const std::string& modality, const std::string& date,
                        const std::string& patientName = "") {
  MCNetFieldArray request;
  for (const MCNetField& field :
       {Text(0x0008, 0x0050, ""), Text(0x0010, 0x0010, patientName), Text(0x0010, 0x0020, patientId),
        Text(0x0010, 0x0030, ""), Text(0x0010, 0x0040, ""), Text(0x0020, 0x000D, ""),
        Text(0x0032, 0x1060, ""), Text(0x0040, 0x1001, "")}) {
    request.SetField(&field);
  }
  MCNetField item(kItemGroup, kItemElement);
  for (const MCNetField& field :
       {Text(0x0008, 0x0060, modality), Text(0x0040, 0x0001, ""), Text(0x0040, 0x0002, date),
        Text(0x0040, 0x0003, ""), Text(0x0040, 0x0007, ""), Text(0x0040, 0x0009, "")}) {
    item.AddItem(true, &field);
  }
  MCNetField sequence(0x0040, 0x0100);
  sequence.AddItem(true, &item);
  request.SetField(&sequence);
  return request;
}

void Match(benchmark::State& state, const MCNetFieldArray& request, const Worklist& worklist) {
  worklist.Serve();
  g_UseClientAETitle = false;
  std::atomic<int> socket{5};
  std::size_t rows = 0;
  for (auto _ : state) {
    std::vector<MCNetFieldArray> responses;
    FindWorklistMatches(true, "MODALITY", request, responses, &socket);
    rows += responses.size();
    benchmark::DoNotOptimize(responses.data());
  }
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(rows) / static_cast<double>(state.iterations()));
  state.counters["per_row"] = benchmark::Counter(static_cast<double>(rows),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Match(benchmark::State& state, const MCNetFieldArray& request) {
  static const Worklist worklist;
  Match(state, request, worklist);
}

// Rows that came in orders of 6 KB, more than a page holds: a name key that no index serves is
// compared with every row's answered name too, whose message is read only where a form matched.
const Worklist& OrderedWorklist() {
  static const Worklist worklist(kRows / 5, 6 * 1024);
  return worklist;
}
void WorklistMatchOrdersNameLeadingStar(benchmark::State& state) {
  Match(state, Request("", "", "", "*4321^TEST"), OrderedWorklist());
}
void WorklistMatchOrdersIdLeadingStar(benchmark::State& state) {
  Match(state, Request("*4321", "", ""), OrderedWorklist());
}

void WorklistMatchOnePatient(benchmark::State& state) { Match(state, Request("P0054321", "", "")); }
void WorklistMatchLeadingStar(benchmark::State& state) { Match(state, Request("*054321", "", "")); }
void WorklistMatchOneDaysModality(benchmark::State& state) { Match(state, Request("", "CT", "20240315")); }
void WorklistMatchNoKeys(benchmark::State& state) { Match(state, Request("", "", "")); }
void WorklistMatchOnePatientSmith(benchmark::State& state) {
  Match(state, Request("", "", "", "SMITH54320"));
}
void WorklistMatchOnePatientBrown(benchmark::State& state) {
  Match(state, Request("", "", "", "BROWN54321"));
}
// A Patient's Name key of `bytes` bytes of "A" and an empty Patient ID, decoded from implicit VR as
// the provider decodes it: only there does a name's length have 32 bits.
MCNetFieldArray LongNameRequest(std::size_t bytes) {
  std::vector<std::uint8_t> encoded;
  const auto element = [&](std::uint16_t group, std::uint16_t number, std::size_t length) {
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(number) << 16 | group,
                                     static_cast<std::uint32_t>(length)};
    for (std::uint32_t word : header)
      for (int shift = 0; shift < 32; shift += 8) encoded.push_back(static_cast<std::uint8_t>(word >> shift));
    encoded.insert(encoded.end(), length, 'A');
  };
  element(0x0010, 0x0010, bytes);
  element(0x0010, 0x0020, 0);
  MCNetFieldArray request;
  request.Decode(0, encoded.data(), encoded.size());
  return request;
}

// Arg: the key's length in KB.
void WorklistMatchLongNameKey(benchmark::State& state) {
  Match(state, LongNameRequest(static_cast<std::size_t>(state.range(0)) * 1024));
}

}  // namespace

// Building the 100,000 rows takes seconds: the CTest smoke run of the benchmarks leaves these out.
BENCHMARK(WorklistMatchOnePatient)->Unit(benchmark::kMicrosecond);
BENCHMARK(WorklistMatchLeadingStar)->Unit(benchmark::kMillisecond);
BENCHMARK(WorklistMatchOneDaysModality)->Unit(benchmark::kMillisecond);
BENCHMARK(WorklistMatchNoKeys)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(WorklistMatchOnePatientSmith)->Unit(benchmark::kMicrosecond);
BENCHMARK(WorklistMatchOnePatientBrown)->Unit(benchmark::kMicrosecond);
BENCHMARK(WorklistMatchLongNameKey)->ArgName("KB")->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(WorklistMatchOrdersNameLeadingStar)->Unit(benchmark::kMillisecond);
BENCHMARK(WorklistMatchOrdersIdLeadingStar)->Unit(benchmark::kMillisecond);
