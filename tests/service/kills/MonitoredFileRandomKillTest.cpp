// 200 order files through the monitored folder beside orders over MLLP for the same procedures,
// while the service is killed at random moments (SIGKILL from here, and at random commits from its
// own fault point between a file's commit and its rename) and started again, and this process
// passes over the same folder as the manager's timer does. What the rows must be comes from a model
// of the orders kept here, apart from the service's code: each file applied once, each acknowledged
// MLLP order standing unless a later one changed it. A procedure's row is checked against it before
// each of its orders goes and at the end, when no file of its earlier orders can be taken again: a
// file applied a second time after a newer order leaves its name and message there.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <set>

#include "net/hl7/HL7OrderIntake.h"
#include "platform/ServerState.h"
#include "platform/Text.h"
#include "tests/support/FaultPointService.h"
#include "worklist/HL7FieldMapping.h"
#include "worklist/KeptWorklistConnections.h"

namespace {

using namespace std::chrono_literals;

constexpr int kProcedures = 20;
constexpr int kFilesPerProcedure = 10;

// What one procedure's row is: there or not, and the name and message its last applied order gave
// it (each order's are its own).
struct ModelRow {
  bool exists = false;
  std::string name, id;
};

// The procedures' orders one after another: the next goes only once the one before is applied
// (a file's order committed, an MLLP order answered AA), so the model knows their order.
struct Procedure {
  std::string accession, patient;
  ModelRow model;
  int files = 0;
  int steps = 0;
  // The order on its way, if any: a file in the folder or an MLLP message resent until answered AA
  // (a resend of the same order changes nothing).
  bool pending = false;
  bool byFile = false;
  std::string control, id, name, fileName, message;
  // The files of its applied orders before the last not yet seen .DON: one may still be taken again.
  std::vector<std::string> unended;
};

class MonitoredFileRandomKillTest : public FaultPointService {
 protected:
  // The rows of the accession, each as the model writes it: its name and its message's control id.
  std::vector<std::string> RowsOf(const std::string& accession) const {
    std::vector<std::string> rows =
        Query("SELECT PATIENT_NAME, MESSAGE FROM WORKLIST WHERE ACCESSION_NUMBER = ?", accession);
    for (std::string& row : rows) {
      const std::size_t id = row.find("|ORM^O01|") + 9;
      row = row.substr(0, row.find('|')) + " " + row.substr(id, row.find('|', id) - id);
    }
    return rows;
  }
  static std::vector<std::string> RowsOf(const ModelRow& model) {
    return model.exists ? std::vector<std::string>{model.name + " " + model.id} : std::vector<std::string>{};
  }
};

}  // namespace

TEST_F(MonitoredFileRandomKillTest, EveryFileOnceEveryAcknowledgedOrderStanding) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<Procedure> procedures(kProcedures);
  for (int p = 0; p < kProcedures; ++p) {
    procedures[p].accession = Format("RK%02d", p);
    procedures[p].patient = Format("PK%02d", p);
  }

  // The service, killed at random and started again until the orders are through.
  std::atomic<bool> through{false};
  // The database made whole by a first start, before the manager passes over the folder: a pass
  // while the service is still making it refuses the files it takes.
  Launch();
  ASSERT_EQ(Stop(), 0);
  // The manager's passes over the folder, in this process, between the service's (less often: the
  // service's fault point is to take most files).
  InitServer("RerazWorklistServer", "1.0", "RERAZ", Database());
  g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());
  g_MonitoredFileQuietMs = 0;
  std::thread manager([&] {
    while (!through) {
      ScanMonitoringFolder(Inbox(), false);
      std::this_thread::sleep_for(250ms);
    }
    KeptWorklistConnections::CloseAll();
  });
  std::atomic<int> kills{0}, faultPointKills{0};
  std::thread supervisor([&] {
    std::mt19937 moments(seed + 1);
    while (!through) {
      Launch({{"RERAZ_KILL_AFTER_COMMITS_ONE_IN", "6"}, {"RERAZ_KILL_SEED", std::to_string(moments())}});
      const auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(moments() % 700);
      while (Running() && !through && std::chrono::steady_clock::now() < killAt)
        std::this_thread::sleep_for(2ms);
      if (Running()) {
        Kill();
        ++kills;
      } else if (KilledBySigkill()) {
        ++faultPointKills;
      } else {
        ADD_FAILURE() << "the service ended by itself: " << status_;
        through = true;
      }
    }
  });

  int stepsLeft = 0;
  const auto finished = [&](const Procedure& p) { return p.files >= kFilesPerProcedure && !p.pending; };
  int fileCount = 0, mllpCount = 0;
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  bool failed = false;  // no ASSERT while the supervisor runs
  for (bool all = false; !all && !failed && std::chrono::steady_clock::now() < deadline;) {
    all = true;
    std::set<std::string> records;
    for (const std::string& record : RecordNames()) records.insert(record);
    for (Procedure& p : procedures) {
      if (p.pending) {
        bool applied = false;
        if (p.byFile) {
          if (InInbox(p.fileName + ".ERR")) {
            ADD_FAILURE() << p.fileName << " was refused";
            failed = true;
          }
          applied = records.count(p.fileName) > 0 || InInbox(p.fileName + ".DON");
        } else {
          applied = SendOrder(p.message, 2000);
        }
        if (!applied) {
          all = false;
          continue;
        }
        // The model: a new order adds the row unless it is there; an update renames it; a cancel
        // removes it.
        if (p.control == "NW") {
          if (!p.model.exists) p.model = {true, p.name, p.id};
        } else if (p.control == "CA") {
          p.model = {};
        } else {
          p.model.name = p.name;
          p.model.id = p.id;
        }
        p.pending = false;
      }
      if (finished(p)) continue;
      all = false;
      // Before the next order goes, the row is the model's once the earlier files have their ends
      // (the last order's file taken again changes nothing: its message is the row's).
      std::erase_if(p.unended, [&](const std::string& file) { return InInbox(file + ".DON"); });
      if (!p.unended.empty()) {
        for (const std::string& file : p.unended)
          if (InInbox(file + ".ERR")) {
            ADD_FAILURE() << file << " was taken again and refused";
            failed = true;
          }
        continue;
      }
      if (const std::vector<std::string> rows = RowsOf(p.accession); rows != RowsOf(p.model)) {
        EXPECT_EQ(rows, RowsOf(p.model)) << p.accession << " before its order " << p.steps + 1;
        failed = true;
        break;
      }
      if (p.byFile) p.unended.push_back(p.fileName);
      // The next order: a new one when the procedure has no row, else an update or a cancel; by file
      // or over MLLP.
      const unsigned draw = random() % 10;
      p.control = !p.model.exists ? "NW" : draw < 4 ? "SC" : draw < 8 ? "XO" : "CA";
      p.byFile = random() % 2 == 0;
      ++p.steps;
      p.name = Format("DUR^%s^%s%d", p.patient.c_str(), p.byFile ? "FILE" : "MLLP", p.steps);
      p.id = Format("%s-%d", p.accession.c_str(), p.steps);
      p.message = Order(p.id, p.patient, p.name, p.control, p.accession);
      p.pending = true;
      if (p.byFile) {
        ++p.files;
        ++fileCount;
        // Later files first in name order, so in a pass's order: a pass that finds an earlier one
        // still there after its commit takes it after the newer.
        p.fileName = Format("%s-%03d.hl7", p.accession.c_str(), 999 - p.steps);
        DropFile(p.fileName, p.message);
      } else {
        ++mllpCount;
      }
    }
    if (!all) std::this_thread::sleep_for(10ms);
    stepsLeft = static_cast<int>(std::count_if(procedures.begin(), procedures.end(),
                                               [&](const Procedure& p) { return !finished(p); }));
  }
  through = true;
  supervisor.join();
  manager.join();
  g_MonitoredFileQuietMs = kMonitoredFileQuietMs;
  if (failed) return;
  ASSERT_EQ(stepsLeft, 0) << "not through in time";

  // A last start without kills finishes what the kills left: the records of files killed after their
  // commit, and their names.
  Launch();
  for (int tries = 0; tries < 1200; ++tries) {
    bool done = RecordNames().empty();
    for (const auto& entry : std::filesystem::directory_iterator(Inbox()))
      done = done && entry.path().extension() == ".DON";
    if (done) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(Stop(), 0);

  int done = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Inbox())) {
    EXPECT_EQ(entry.path().extension(), ".DON") << entry.path();
    ++done;
  }
  EXPECT_EQ(done, fileCount);
  EXPECT_EQ(fileCount, kProcedures * kFilesPerProcedure);
  EXPECT_TRUE(RecordNames().empty());
  for (const Procedure& p : procedures) EXPECT_EQ(RowsOf(p.accession), RowsOf(p.model)) << p.accession;
  std::printf(
      "%d files and %d MLLP orders; the service killed %d times at random and %d times after a commit; "
      "this process synced the folder %llu times\n",
      fileCount, mllpCount, kills.load(), faultPointKills.load(),
      static_cast<unsigned long long>(MonitoredFolderSyncs()));
}
