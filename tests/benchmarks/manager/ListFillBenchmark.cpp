// The main window's list filled with 1,000, 10,000 and 50,000 records while a keyboard presses a key
// every 20 ms: from records in memory (BM_FillRecordList), and as "Search All" lists them from the
// worklist database (BM_SearchAll: the read of the rows and the fill). Reports the time of one
// listing and, as "longest_input_gap_ms", the longest time during it between two key presses handled
// (its start and end count as such), and as "presses" how many of them it handled. The presses come through
// the window system on a thread of their own, as a real keyboard's do, so input that a fill holds back shows
// as a gap. BM_QueryOwnServer times the query dialog against the program's own server, on a window
// that lists 0 or 50,000 rows, beside findscu against that server and against dcmtk's wlmscpfs on as
// many items. Runs offscreen on a temporary data folder; a QApplication of its own, hence a main of
// its own.
#include <benchmark/benchmark.h>
#include <qpa/qwindowsysteminterface.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QApplication>
#include <QComboBox>
#include <QInputDevice>
#include <QKeyEvent>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager/app/ManagerSettings.h"
#include "manager/dialogs/CDlgWLQuery.h"
#include "manager/ui/DesktopServices.h"
#include "manager/window/CRerazWorklistServerDlg.h"
#include "net/ServerRuntime.h"
#include "platform/Text.h"
#include "tests/support/DesktopServicesDouble.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WorklistItems.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPressInterval = std::chrono::milliseconds(20);
constexpr int kPressedKey = Qt::Key_F24;  // means nothing to any control

// A worklist row with every listed column filled, as an order from a RIS gives it.
WorklistItem Record(int n) {
  WorklistItem item = Item(Format("P%07d", n), Format("PATIENT%d^FIRST^MIDDLE", n), "CT", "CT01", "20261215");
  item.WORKLIST_PRKEY = n + 1;
  item.PATIENT_BIRTHDATE = "19700312";
  item.PATIENT_SEX = n % 2 ? "F" : "M";
  item.PATIENT_TELEPHONE_NUMBER = "+1 555 0100";
  item.PATIENT_ADDRESS = "1 MAIN STREET^^SPRINGFIELD";
  item.ACCESSION_NUMBER = Format("A%07d", n);
  item.STUDY_DESCRIPTION = "CT HEAD WITHOUT CONTRAST";
  item.START_TIME = "093000";
  for (std::string* physician : {&item.NAME_OF_PHYSICIAN_READING_STUDY, &item.REQUESTING_PHYSICIAN_NAME,
                                 &item.REFERRING_PHYSICIAN_NAME, &item.SCHEDULED_PERFORMING_PHYSICIAN_NAME})
    *physician = "DOE^DORA";
  item.REQUESTED_PROCEDURE_DESCRIPTION = "HEAD";
  item.SCHEDULED_PROCEDURE_STATUS = "SCHEDULED";
  item.SCHEDULED_STATION_NAME = "CT ROOM 1";
  item.REQUESTED_PROCEDURE_ID = Format("RP%07d", n);
  return item;
}

// The times at which the window received a key press.
class PressLog : public QObject {
 public:
  std::vector<Clock::time_point> Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(times_, {});
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Once per press: the window system hands it to the window, which passes it to the focus.
    if (event->type() == QEvent::KeyPress && qobject_cast<QWindow*>(watched) &&
        static_cast<QKeyEvent*>(event)->key() == kPressedKey) {
      const std::lock_guard lock(mutex_);
      times_.push_back(Clock::now());
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

// Presses and releases the key every 20 ms until it goes.
class Keyboard {
 public:
  explicit Keyboard(QWindow* window)
      : device_(QInputDevice::primaryKeyboard()),  // made here, on the GUI thread, as its child
        thread_([this, window] {
          while (!stop_) {
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                window, QEvent::KeyPress, kPressedKey, Qt::NoModifier);
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                window, QEvent::KeyRelease, kPressedKey, Qt::NoModifier);
            std::this_thread::sleep_for(kPressInterval);
          }
        }) {}
  ~Keyboard() {
    stop_ = true;
    thread_.join();
  }

 private:
  const QInputDevice* device_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The window of the program over an empty worklist file in a data folder of its own.
class Program {
 public:
  Program() {
    ::setenv("XDG_CONFIG_HOME", folder_.File("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder_.File("data").c_str(), 1);
    CreateWorklistDatabaseFile(database_);
    PrepareWorklistDatabase(database_);
    InitServer("RerazWorklistServer", "1.0", "RERAZ", database_);
    SetDesktopServices(&desktop_);
    window = std::make_unique<CRerazWorklistServerDlg>();
    window->Create();
    window->setWindowState(Qt::WindowNoState);
    window->resize(1600, 1000);
    window->show();
    window->activateWindow();
    QApplication::processEvents();
    QApplication::instance()->installEventFilter(&presses);
  }
  ~Program() {
    QApplication::instance()->removeEventFilter(&presses);
    window.reset();
    SetDesktopServices(nullptr);
  }

  // The worklist file holds `count` records (it only grows), written in one transaction.
  void StoreRecords(int count) {
    WorklistDatabase database;
    if (!database.Open(database_)) std::abort();
    database.InOneTransaction([&] {
      for (; stored_ < count; ++stored_) {
        WorklistItem item = Record(stored_);
        std::int64_t key = 0;
        database.InsertItem(item, key);
      }
    });
  }

  // The worklist file holds `count` records, the first `mr` of them MR and the others CT.
  void StoreModalities(int count, int mr) {
    StoreRecords(count);
    RunCommand("sqlite3 '" + database_ + "' \"UPDATE WORKLIST SET MODALITY = CASE WHEN rowid <= " +
               std::to_string(mr) + " THEN 'MR' ELSE 'CT' END\"");
  }
  const std::string& Database() const { return database_; }

  std::unique_ptr<CRerazWorklistServerDlg> window;
  PressLog presses;

 private:
  TemporaryFolder folder_{"reraz-list-fill"};
  const std::string database_ = folder_.File("WorklistDB.db");
  int stored_ = 0;
  DesktopServicesDouble desktop_;
};

Program* g_program = nullptr;

// A figure of /proc/self/status ("VmHWM", the peak resident memory so far; "VmRSS", now), in megabytes.
long ResidentMegabytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1)) / 1024;
  return -1;
}

// The peak resident memory starts again from what the process holds now.
void ResetPeakResidentMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The time in milliseconds of findscu's query, as `aeTitle` of the server `aeTitle` at `port`, of every
// item's name, ID and modality, or -1 when it fails; `modality` narrows it to one modality.
double FindscuMilliseconds(const std::string& aeTitle, int port, const std::string& modality = "") {
  const Clock::time_point start = Clock::now();
  const int status = RunProgram(
      {"findscu", "-W", "-aet", aeTitle, "-aec", aeTitle, "-k", "PatientName", "-k", "PatientID", "-k",
       "ScheduledProcedureStepSequence[0].Modality" + (modality.empty() ? "" : "=" + modality), "127.0.0.1",
       std::to_string(port)});
  return status == 0 ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
}

// findscu's time against dcmtk's wlmscpfs serving `count` items as files (the benchmark scripts'
// items), or -1 when it cannot be measured.
double FindscuAgainstWlmscpfsMilliseconds(int count) {
  const TemporaryFolder folder("reraz-wlmscpfs");
  const std::string items = folder.File("WORKLIST");
  std::filesystem::create_directories(items);
  std::ofstream(items + "/lockfile").put('\n');
  if (RunProgram({"/usr/bin/python3", RERAZ_SOURCE_DIR "/tests/benchmarks/worklist_items.py", items,
                  std::to_string(count)}) != 0)
    return -1;
  const int port = FreeLoopbackPort();
  ::setenv("TCP_NODELAY", "1", 1);  // dcmtk's own setting: otherwise its small responses wait for acks
  const pid_t server = SpawnProgram({"wlmscpfs", "-dfp", folder.Path(), std::to_string(port)});
  ::unsetenv("TCP_NODELAY");
  if (server < 0) return -1;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (!LoopbackPortAnswers(port) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double milliseconds = FindscuMilliseconds("WORKLIST", port);
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return milliseconds;
}

// Runs `list` once per iteration under the keyboard and reports the longest gap between presses.
void MeasureListing(benchmark::State& state, const std::function<void()>& list) {
  Program& program = *g_program;
  double longestGapMs = 0;
  std::size_t handled = 0;
  for (auto _ : state) {
    Clock::time_point start;
    Clock::time_point end;
    {
      const Keyboard keyboard(program.window->windowHandle());
      std::this_thread::sleep_for(kPressInterval);  // a press is waiting when the listing starts
      program.presses.Take();
      start = Clock::now();
      list();
      end = Clock::now();
    }
    std::vector<Clock::time_point> times = program.presses.Take();
    times.erase(std::remove_if(times.begin(), times.end(), [&](Clock::time_point t) { return t > end; }),
                times.end());
    handled += times.size();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    times.insert(times.begin(), start);
    times.push_back(end);
    for (std::size_t at = 1; at < times.size(); ++at) {
      const double gap = std::chrono::duration<double, std::milli>(times[at] - times[at - 1]).count();
      longestGapMs = std::max(longestGapMs, gap);
    }
    QApplication::processEvents();  // the presses left over, outside the measure
    program.presses.Take();
  }
  state.counters["longest_input_gap_ms"] = longestGapMs;
  state.counters["presses"] =
      benchmark::Counter(static_cast<double>(handled), benchmark::Counter::kAvgIterations);
}

// The query dialog asking the program's own server, started in this process as the manager starts
// it, for range 1 items while the main window lists range 0 rows: from the click on "Search All" to
// the list filled, with the process's resident memory before it and its peak during it, and beside
// it findscu's time for the same items against the same server and against wlmscpfs. The worklist
// holds max(range 0, range 1) items: range 1 of them MR, the rest CT, and both ask for MR.
void BM_QueryOwnServer(benchmark::State& state) {
  Program& program = *g_program;
  const int listed = static_cast<int>(state.range(0));
  const int asked = static_cast<int>(state.range(1));
  program.StoreModalities(std::max(listed, asked), asked);
  program.window->QueryResults.clear();
  program.window->OnSearchAll();
  program.window->QueryResults.resize(static_cast<std::size_t>(listed));
  program.window->FillRecordList();
  const int port = FreeLoopbackPort();
  if (!StartServer("RerazWorklistServer", "1.0", port, "RERAZ", FreeLoopbackPort(), 0, program.Database()))
    return state.SkipWithError("the server did not start");
  WriteProfileString(CDlgWLQuery::kProfileSection, "AE Title", "RERAZ");
  WriteProfileString(CDlgWLQuery::kProfileSection, "IP Address", "127.0.0.1");
  WriteProfileString(CDlgWLQuery::kProfileSection, "Port", std::to_string(port));
  CDlgWLQuery dialog;
  dialog.Create();
  dialog.show();
  QApplication::processEvents();
  if (auto* modality = dialog.ControlAs<QComboBox>(CDlgWLQuery::kModalityTypeId))
    modality->setCurrentText("MR");
  // Timed alone: the dialog holds the user's input back while its query runs, as under the wait
  // cursor, so presses would only show the query's length.
  for (auto _ : state) {
    state.counters["rss_before_mb"] = static_cast<double>(ResidentMegabytes("VmRSS"));
    ResetPeakResidentMemory();
    const Clock::time_point start = Clock::now();
    dialog.OnSearchAll();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["peak_rss_mb"] = static_cast<double>(ResidentMegabytes("VmHWM"));
  }
  if (dialog.Results().size() != static_cast<std::size_t>(asked))
    state.SkipWithError("the dialog did not list every item asked for");
  state.counters["findscu_ms"] = FindscuMilliseconds("RERAZ", port, "MR");
  dialog.close();
  StopServer();
  QApplication::processEvents();
  state.counters["findscu_wlmscpfs_ms"] = FindscuAgainstWlmscpfsMilliseconds(asked);
  if (state.counters["findscu_ms"] < 0 || state.counters["findscu_wlmscpfs_ms"] < 0)
    state.SkipWithError("findscu failed");
}
BENCHMARK(BM_QueryOwnServer)
    ->Args({0, 10000})
    ->Args({50000, 10000})
    ->Args({50000, 50000})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_FillRecordList(benchmark::State& state) {
  Program& program = *g_program;
  const int rows = static_cast<int>(state.range(0));
  program.window->QueryResults.clear();
  for (int n = 0; n < rows; ++n) program.window->QueryResults.push_back(Record(n));
  MeasureListing(state, [&] { program.window->FillRecordList(); });
}

void BM_SearchAll(benchmark::State& state) {
  Program& program = *g_program;
  program.StoreRecords(static_cast<int>(state.range(0)));
  MeasureListing(state, [&] { program.window->OnSearchAll(); });
  if (program.window->QueryResults.size() != static_cast<std::size_t>(state.range(0)))
    state.SkipWithError("Search All did not list every stored record");
}
BENCHMARK(BM_SearchAll)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK(BM_FillRecordList)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Program program;
  g_program = &program;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ShutdownServer();  // its connection threads end before the process
  return 0;
}
