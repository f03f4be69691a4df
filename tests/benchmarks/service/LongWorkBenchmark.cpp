// The service's long work on a large site's file, against the real service program: a worklist of
// 1,000,000 rows as an earlier version left it (user_version 0, no indexes, padded identifiers and
// typed dates; the rows of WorklistScaleBenchmark), opened for the first time. Printed:
//  - the time from the program's start to READY=1, and the longest silence towards systemd meanwhile
//    (each notification extends its start time-out);
//  - the time a stop (SIGTERM) takes in the middle of the upgrade, and in the middle of the clean-up
//    ("Auto Delete Records" 1, which removes 97% of the rows);
//  - during a whole clean-up while orders arrive over MLLP one after another and modalities query
//    (findscu, today's steps of a station) at once: the largest the write-ahead log grew, and the
//    slowest and median acknowledgement.
// Build in release form and run by hand (minutes; several GB of disk in the temporary folder):
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
//   cmake --build build/bench --target long_work_benchmark RerazWorklistService
//   build/bench/tests/benchmarks/long_work_benchmark [rows]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Text.h"
#include "tests/benchmarks/ScaleWorklistSeed.h"
#include "tests/support/FakeNotifySocket.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One run of the service program on a database, with systemd's part played by a notify socket that
// a thread of its own reads as it comes.
class ServiceRun {
 public:
  ServiceRun(const TemporaryFolder& folder, const std::string& database, int run) : folder_(folder) {
    dicomPort_ = FreeLoopbackPort();
    hl7Port_ = FreeLoopbackPort();
    const std::string etc = folder.File("etc" + std::to_string(run));
    std::filesystem::create_directories(etc + "/Corvane");
    std::ofstream(etc + "/Corvane/RerazWorklistService.conf")
        << "[Settings]\nDICOM AE Title=WLSRV\nDICOM Port=" << dicomPort_ << "\nHL7 Port=" << hl7Port_
        << "\nDatabase File=" << database << "\nAuto Delete Records=1\nSend Acknowledgement=1\n";
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      setenv("RERAZ_MACHINE_CONFIG_DIR", etc.c_str(), 1);
      setenv("NOTIFY_SOCKET", notify_.Path().c_str(), 1);
      freopen(folder.File("journal" + std::to_string(run) + ".txt").c_str(), "w", stderr);
      execl(RERAZ_SERVICE_EXE, "RerazWorklistService", nullptr);
      _exit(127);
    }
    reader_ = std::thread([this] {
      for (std::string told; !ended_;) {
        if (!notify_.Next(told, 1)) continue;
        const std::lock_guard<std::mutex> lock(mutex_);
        const Clock::time_point now = Clock::now();
        longestSilence_ = std::max(longestSilence_, now - (told_.empty() ? started_ : last_));
        last_ = now;
        told_.push_back(told);
        if (told == "READY=1") ready_ = now;
      }
    });
  }
  ~ServiceRun() {
    if (pid_ > 0) Stop();
    ended_ = true;
    reader_.join();
  }

  // Waits until a notification satisfies `told`.
  template <typename Told>
  void WaitFor(Told told) {
    for (std::size_t seen = 0;; std::this_thread::sleep_for(10ms)) {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (; seen < told_.size(); ++seen)
        if (told(told_[seen])) return;
    }
  }

  // SIGTERM; the time until the process has ended, and its exit code.
  double Stop(int* exitCode = nullptr) {
    const Clock::time_point asked = Clock::now();
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return Seconds(Clock::now() - asked);
  }

  double SecondsToReady() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return Seconds(ready_ - started_);
  }
  double LongestSilence() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return Seconds(longestSilence_);
  }
  int DicomPort() const { return dicomPort_; }
  int Hl7Port() const { return hl7Port_; }

 private:
  const TemporaryFolder& folder_;
  FakeNotifySocket notify_{folder_.File("notify-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(Clock::now().time_since_epoch().count()))};
  int dicomPort_ = 0, hl7Port_ = 0;
  pid_t pid_ = -1;
  Clock::time_point started_, ready_, last_;
  Clock::duration longestSilence_{};
  std::vector<std::string> told_;
  std::mutex mutex_;
  std::atomic<bool> ended_{false};
  std::thread reader_;
};

// Progress of a piece of work past `done` rows.
auto Past(const char* what, long long done) {
  return [what, done](const std::string& told) {
    const std::size_t at = told.find(what);
    if (at == std::string::npos) return false;
    const std::size_t colon = told.find(": ", at);
    return colon != std::string::npos && std::atoll(told.c_str() + colon + 2) > done;
  };
}

std::int64_t FileSize(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const TemporaryFolder folder{"reraz-long-work", std::filesystem::temp_directory_path()};
  const std::string older = folder.File("older.db");
  auto at = Clock::now();
  CreateWorklistDatabaseFile(older);
  PrepareWorklistDatabase(older);
  const scale::SeedCounts counts = scale::SeedWorklist(older, rows, true);
  std::printf("seeded %d rows (%d old) in %.1f s: %.0f MB\n", rows, counts.old, Seconds(Clock::now() - at),
              FileSize(older) / 1e6);
  std::fflush(stdout);

  // The first start, and a stop in the middle of the clean-up that follows it.
  const std::string first = folder.File("first.db");
  std::filesystem::copy_file(older, first);
  {
    ServiceRun run(folder, first, 1);
    run.WaitFor([](const std::string& told) { return told == "READY=1"; });
    std::printf("first start: READY=1 after %.1f s, systemd told nothing for at most %.2f s meanwhile\n",
                run.SecondsToReady(), run.LongestSilence());
    std::printf("  peak size of the file and its log: %.0f MB + %.0f MB\n", FileSize(first) / 1e6,
                FileSize(first + "-wal") / 1e6);
    run.WaitFor(Past("removing the worklist rows dated before", rows / 10));
    int exitCode = -1;
    const double stop = run.Stop(&exitCode);
    std::printf("stop in the middle of the clean-up: ended after %.2f s, exit code %d\n", stop, exitCode);
    std::fflush(stdout);
  }

  // The clean-up's rest beside orders and queries.
  {
    ServiceRun run(folder, first, 2);
    run.WaitFor([](const std::string& told) { return told == "READY=1"; });
    std::atomic<bool> cleaning{true};
    std::atomic<std::int64_t> largestLog{0};
    std::thread logWatch([&] {
      while (cleaning) {
        largestLog = std::max<std::int64_t>(largestLog, FileSize(first + "-wal"));
        std::this_thread::sleep_for(20ms);
      }
    });
    std::vector<double> acks;
    std::atomic<int> failed{0}, queries{0};
    std::thread orders([&] {
      MllpPeer peer(run.Hl7Port(), 120000);
      for (int n = 0; cleaning; ++n) {
        const std::string order = scale::OrderMessage(rows + n, "NW", scale::Day(1), "101500");
        const Clock::time_point sent = Clock::now();
        peer.Send("\x0b" + order + "\x1c\x0d");
        const std::string answer = peer.Answer();
        acks.push_back(Seconds(Clock::now() - sent));
        if (answer.find("MSA|AA|") == std::string::npos) ++failed;
      }
    });
    std::vector<std::thread> modalities;
    for (int m = 0; m < 2; ++m) {
      modalities.emplace_back([&, m] {
        while (cleaning) {
          RunCommand(Format(
              "findscu -W -aet MOD%02d -k ScheduledProcedureStepSequence[0].ScheduledStationAETitle=MOD%02d "
              "-k ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate=%s -k PatientName "
              "127.0.0.1 %d >/dev/null 2>&1",
              m + 7, m + 7, scale::Day(0).c_str(), run.DicomPort()));
          ++queries;
        }
      });
    }
    at = Clock::now();
    run.WaitFor([](const std::string& told) { return told == "STATUS="; });
    cleaning = false;
    orders.join();
    for (std::thread& modality : modalities) modality.join();
    logWatch.join();
    std::sort(acks.begin(), acks.end());
    std::printf(
        "clean-up beside orders and queries: %.1f s, %zu orders (%d not AA), %d C-FINDs; the log at most "
        "%.1f MB; "
        "acknowledgements: slowest %.0f ms, median %.1f ms\n",
        Seconds(Clock::now() - at), acks.size(), failed.load(), queries.load(), largestLog / 1e6,
        acks.empty() ? 0 : acks.back() * 1000, acks.empty() ? 0 : acks[acks.size() / 2] * 1000);
    int exitCode = -1;
    const double stop = run.Stop(&exitCode);
    std::printf("stop once idle: %.2f s, exit code %d\n", stop, exitCode);
    std::fflush(stdout);
  }

  // A stop in the middle of the upgrade of another first start.
  const std::string second = folder.File("second.db");
  std::filesystem::remove(first);
  std::filesystem::copy_file(older, second);
  {
    ServiceRun run(folder, second, 3);
    run.WaitFor(Past("bringing the rows of the worklist database", rows / 3));
    int exitCode = -1;
    const double stop = run.Stop(&exitCode);
    std::printf("stop in the middle of the upgrade: ended after %.2f s, exit code %d\n", stop, exitCode);
  }
  {
    ServiceRun run(folder, second, 4);
    run.WaitFor([](const std::string& told) { return told == "READY=1"; });
    std::printf("the start after it: READY=1 after %.1f s\n", run.SecondsToReady());
  }
  return 0;
}
