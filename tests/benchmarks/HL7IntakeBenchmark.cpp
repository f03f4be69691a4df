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
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "dicom/CharacterSets.h"
#include "net/ServerRuntime.h"
#include "net/hl7/HL7Sender.h"
#include "net/hl7/Mllp.h"
#include "platform/Text.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/MllpPeer.h"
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
    UpgradeWorklistDatabase(database);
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

// Orders per second with acknowledgements, on the machine's disk, from 8 senders that keep their
// connection beside 8 that open a new one for each order, all at once for a few seconds. Every
// acknowledged order is then looked for in the worklist: "lost" counts those missing.
void MllpKeptBesideNewConnections(benchmark::State& state) {
  constexpr int kSendersOfEachKind = 8;
  constexpr auto kRun = std::chrono::seconds(3);
  BenchmarkServer& server = Server(Storage::OnDisk);
  for (auto _ : state) {
    std::atomic<std::int64_t> kept{0};
    std::atomic<std::int64_t> fresh{0};
    std::atomic<std::int64_t> failed{0};
    std::mutex acceptedMutex;
    std::vector<int> acceptedOrders;
    const auto end = std::chrono::steady_clock::now() + kRun;
    std::vector<std::thread> senders;
    for (int s = 0; s < 2 * kSendersOfEachKind; ++s) {
      senders.emplace_back([&, keeps = s < kSendersOfEachKind] {
        std::vector<int> mine;
        std::unique_ptr<MllpPeer> peer;
        while (std::chrono::steady_clock::now() < end) {
          const int n = ++g_NextOrder;
          const std::string message = OrderMessage(n, true);
          bool accepted = false;
          if (keeps) {
            if (!peer) peer = std::make_unique<MllpPeer>(server.port);
            accepted = peer->Send(message) && peer->Answer().find("MSA|AA|") != std::string::npos;
            if (!accepted) peer.reset();
          } else {
            accepted = SendOnNewConnection(server.port, message, true);
          }
          if (!accepted) {
            ++failed;
            continue;
          }
          mine.push_back(n);
          ++(keeps ? kept : fresh);
        }
        std::lock_guard<std::mutex> lock(acceptedMutex);
        acceptedOrders.insert(acceptedOrders.end(), mine.begin(), mine.end());
      });
    }
    for (std::thread& sender : senders) sender.join();
    const double seconds = std::chrono::duration<double>(kRun).count();
    state.counters["kept_orders_per_s"] = static_cast<double>(kept.load()) / seconds;
    state.counters["new_connection_orders_per_s"] = static_cast<double>(fresh.load()) / seconds;
    state.counters["failed"] = static_cast<double>(failed.load());
    state.counters["lost"] = static_cast<double>(MissingOrders(server.database, acceptedOrders));
  }
}
BENCHMARK(MllpKeptBesideNewConnections)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
