// Orders per second over MLLP: one sender and several, with and without acknowledgements, a new
// connection for each order or one connection kept for all, beside quiet kept connections. Every
// order is a raw message file and a worklist row, as on the real HL7 port.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "dicom/CharacterSets.h"
#include "net/ServerRuntime.h"
#include "net/hl7/HL7OrderIntake.h"
#include "net/hl7/HL7Sender.h"
#include "net/hl7/Mllp.h"
#include "platform/Text.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistDatabase.h"

namespace {

enum class Storage { InMemory, OnDisk };

// The server for a benchmark, on a loopback port that was free. Its database is in memory where a
// tmpfs allows, or on the machine's disk, where every commit waits for the disk to sync.
class BenchmarkServer {
 public:
  explicit BenchmarkServer(Storage storage)
      : storage(storage),
        folder_("reraz-bench", storage == Storage::InMemory ? TemporaryFolder::InMemory()
                                                            : std::filesystem::temp_directory_path()) {
    const std::string database = folder_.File("Worklist.db");
    CreateWorklistDatabaseFile(database);
    PrepareWorklistDatabase(database);
    this->database = database;
    port = FreeLoopbackPort();
    StartServer("RerazWorklistService", "1.0", 0, "RERAZ", port, 0, database);
    WaitForListenerBind(g_HL7Listener, 10000);
  }
  ~BenchmarkServer() { ShutdownServer(); }

  const Storage storage;
  int port = 0;
  std::string database;

 private:
  const TemporaryFolder folder_;
};

// The server core is process-wide: one server at a time, the kind the running benchmark asks for.
BenchmarkServer& Server(Storage storage) {
  static std::unique_ptr<BenchmarkServer> server;
  if (!server || server->storage != storage) {
    server.reset();
    server = std::make_unique<BenchmarkServer>(storage);
  }
  return *server;
}

std::atomic<int> g_NextOrder{0};

// The orders of the list that have no row in the worklist.
std::size_t MissingOrders(const std::string& database, const std::vector<int>& orders) {
  WorklistDatabase worklist;
  std::vector<WorklistItem> rows;
  if (worklist.Open(database))
    worklist.SelectItems(BuildWorklistSelect("", "", "", "", "", "", "", ""), rows);
  std::unordered_set<std::string> stored;
  for (const WorklistItem& row : rows) stored.insert(row.PATIENT_ID);
  return static_cast<std::size_t>(std::count_if(
      orders.begin(), orders.end(), [&](int n) { return stored.count(Format("P%07d", n)) == 0; }));
}

std::string OrderMessage(int n, bool acknowledge) {
  const std::string text = Format(
      "MSH|^~\\&|HIS|HOSPITAL|RIS|RADIOLOGY|20261215080000||ORM^O01|CTL%d|P|2.3.1||||%s\r"
      "PID|||P%07d||Doe^Jane%d||19700101|F\r"
      "PV1|1\r"
      "ORC|NW|A%07d|||||||||||||20261215093000\r"
      "OBR||||SPS%07d^CT HEAD||||||||||||||CT||||||CT ROOM\r",
      n, acknowledge ? "AL" : "NE", n, n, n, n);
  return MllpFrame(ConvertMessageToCharset(text, DefaultCharset()));
}

// One order on a connection of its own, as the manager's sender sends it: true when it was
// accepted. Without an acknowledgement the sender stops sending and waits for the server's close,
// which follows the order's step: the server keeps a connection that stays open.
bool SendOnNewConnection(int port, const std::string& message, bool acknowledge) {
  if (acknowledge) {
    std::string reply;
    return SendHL7Message("127.0.0.1", port, message.data(), static_cast<int>(message.size()), reply) &&
           reply.find("MSA|AA|") != std::string::npos;
  }
  MllpPeer peer(port);
  if (!peer.Send(message)) return false;
  peer.CloseSending();
  return peer.UntilClosed().empty();
}

// Arg 0: 1 when every order asks for an acknowledgement.
void MllpOrders(benchmark::State& state) {
  BenchmarkServer& server = Server(Storage::InMemory);
  const bool acknowledge = state.range(0) != 0;
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (!SendOnNewConnection(server.port, OrderMessage(++g_NextOrder, acknowledge), acknowledge)) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(MllpOrders)->ArgName("ack")->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();

// Arg 0: connections kept open and quiet meanwhile (each sent one order first). A new sender's
// order costs the same beside them as on a quiet service.
void MllpOrderBesideQuietConnections(benchmark::State& state) {
  BenchmarkServer& server = Server(Storage::InMemory);
  std::vector<std::unique_ptr<MllpPeer>> quiet;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    quiet.push_back(std::make_unique<MllpPeer>(server.port));
    quiet.back()->Send(OrderMessage(++g_NextOrder, true));
    quiet.back()->Answer();
  }
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (!SendOnNewConnection(server.port, OrderMessage(++g_NextOrder, true), true)) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(MllpOrderBesideQuietConnections)->ArgName("quiet")->Arg(0)->Arg(200)->UseRealTime();

// One order after another from each of `count` senders, for `run`, each order sent as soon as the
// last was answered: the orders each sender got accepted, and the failures.
struct SendersRun {
  std::vector<std::vector<int>> acceptedBySender;
  std::int64_t failed = 0;

  std::int64_t Accepted(int fromSender, int toSender) const {
    std::int64_t accepted = 0;
    for (int s = fromSender; s < toSender; ++s)
      accepted += static_cast<std::int64_t>(acceptedBySender[s].size());
    return accepted;
  }
  std::vector<int> AllAccepted() const {
    std::vector<int> all;
    for (const std::vector<int>& mine : acceptedBySender) all.insert(all.end(), mine.begin(), mine.end());
    return all;
  }
};

// `makeSender(sender)` gives the callable (int order) -> accepted of one sender, made on the
// sender's own thread, so that it can hold that sender's connection.
template <typename MakeSender>
SendersRun RunSenders(int count, std::chrono::seconds run, MakeSender makeSender) {
  SendersRun result;
  result.acceptedBySender.resize(static_cast<std::size_t>(count));
  std::atomic<std::int64_t> failed{0};
  const auto end = std::chrono::steady_clock::now() + run;
  std::vector<std::thread> senders;
  for (int s = 0; s < count; ++s) {
    senders.emplace_back([&, s] {
      auto send = makeSender(s);
      while (std::chrono::steady_clock::now() < end) {
        const int n = ++g_NextOrder;
        if (send(n)) {
          result.acceptedBySender[static_cast<std::size_t>(s)].push_back(n);
        } else {
          ++failed;
        }
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  result.failed = failed.load();
  return result;
}

// Sends orders on one connection that it keeps, and opens again after a failure.
class KeptSender {
 public:
  explicit KeptSender(int port) : port_(port) {}
  bool operator()(int n) {
    if (!peer_) peer_ = std::make_unique<MllpPeer>(port_);
    const bool accepted =
        peer_->Send(OrderMessage(n, true)) && peer_->Answer().find("MSA|AA|") != std::string::npos;
    if (!accepted) peer_.reset();
    return accepted;
  }

 private:
  const int port_;
  std::unique_ptr<MllpPeer> peer_;
};

// Orders per second with acknowledgements, on the machine's disk, from 8 senders that keep their
// connection beside 8 that open a new one for each order, all at once for a few seconds. Every
// acknowledged order is then looked for in the worklist: "lost" counts those missing.
void MllpKeptBesideNewConnections(benchmark::State& state) {
  constexpr int kSendersOfEachKind = 8;
  constexpr auto kRun = std::chrono::seconds(3);
  BenchmarkServer& server = Server(Storage::OnDisk);
  for (auto _ : state) {
    const SendersRun sent = RunSenders(2 * kSendersOfEachKind, kRun, [&](int sender) {
      return [keeps = sender < kSendersOfEachKind, kept = KeptSender(server.port),
              port = server.port](int n) mutable {
        return keeps ? kept(n) : SendOnNewConnection(port, OrderMessage(n, true), true);
      };
    });
    const double seconds = std::chrono::duration<double>(kRun).count();
    state.counters["kept_orders_per_s"] = static_cast<double>(sent.Accepted(0, kSendersOfEachKind)) / seconds;
    state.counters["new_connection_orders_per_s"] =
        static_cast<double>(sent.Accepted(kSendersOfEachKind, 2 * kSendersOfEachKind)) / seconds;
    state.counters["failed"] = static_cast<double>(sent.failed);
    state.counters["lost"] = static_cast<double>(MissingOrders(server.database, sent.AllAccepted()));
  }
}
BENCHMARK(MllpKeptBesideNewConnections)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One-row commits per second on the disk the on-disk server uses, as one order alone costs: a
// write-ahead-log commit synced in full, in a database file of its own beside the server's.
double DiskCommitsPerSecond(const std::string& besideDatabase) {
  constexpr auto kMeasure = std::chrono::seconds(1);
  const std::string path = besideDatabase + ".commits";
  std::filesystem::remove(path);
  CreateWorklistDatabaseFile(path);
  PrepareWorklistDatabase(path);
  std::int64_t commits = 0;
  {
    WorklistDatabase database;
    if (!database.Open(path)) return 0;
    const auto start = std::chrono::steady_clock::now();
    for (; std::chrono::steady_clock::now() - start < kMeasure; ++commits) {
      WorklistItem item;
      item.PATIENT_ID = Format("D%07lld", static_cast<long long>(commits));
      item.PATIENT_NAME = "Disk^Rate";
      std::int64_t key = 0;
      database.InsertItem(item, key);
    }
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  return static_cast<double>(commits) / std::chrono::duration<double>(kMeasure).count();
}

// Orders per second from senders that each keep one connection and send their next order as soon
// as the last is answered, on the machine's disk, beside the disk's one-row commit rate measured
// in the same run. Arg 0: senders; arg 1: 1 for the server's gather, 0 for none (a group commits
// what has queued, never waiting for an order being read). "lost" counts acknowledged orders
// without a row.
void MllpKeptSenders(benchmark::State& state) {
  constexpr auto kRun = std::chrono::seconds(2);
  const ScopedSetting<std::atomic<int>> gather(g_HL7OrderGatherMs,
                                               state.range(1) != 0 ? kHL7OrderGatherMs : 0);
  BenchmarkServer& server = Server(Storage::OnDisk);
  // Not timed: the first case would otherwise pay for the server's first database connection.
  KeptSender(server.port)(++g_NextOrder);
  for (auto _ : state) {
    const double diskRate = DiskCommitsPerSecond(server.database);
    const int senders = static_cast<int>(state.range(0));
    const SendersRun sent = RunSenders(senders, kRun, [&](int) { return KeptSender(server.port); });
    const double ordersPerSecond =
        static_cast<double>(sent.Accepted(0, senders)) / std::chrono::duration<double>(kRun).count();
    state.counters["orders_per_s"] = ordersPerSecond;
    state.counters["disk_commits_per_s"] = diskRate;
    state.counters["of_disk_rate"] = diskRate > 0 ? ordersPerSecond / diskRate : 0;
    state.counters["failed"] = static_cast<double>(sent.failed);
    state.counters["lost"] = static_cast<double>(MissingOrders(server.database, sent.AllAccepted()));
  }
}
BENCHMARK(MllpKeptSenders)
    ->ArgNames({"senders", "gather"})
    ->ArgsProduct({{1, 8, 32, 128}, {1, 0}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
