// Orders per second over MLLP: one sender and several, with and without acknowledgements. Every
// order is a new connection, a raw message file and a worklist row, as on the real HL7 port.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "dicom/CharacterSets.h"
#include "net/ServerRuntime.h"
#include "net/hl7/HL7Sender.h"
#include "net/hl7/Mllp.h"
#include "platform/Text.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/DatabaseFiles.h"

namespace {

// One server for the whole run, on a loopback port that was free, with its database in memory
// where a tmpfs allows.
class BenchmarkServer {
 public:
  BenchmarkServer() {
    const std::string database = folder_.File("Worklist.db");
    CreateWorklistDatabaseFile(database);
    UpgradeWorklistDatabase(database);
    port = FreeLoopbackPort();
    StartServer("RerazWorklistService", "1.0", 0, "RERAZ", port, 0, database);
    // Wait until the listener accepts.
    std::string reply;
    for (int attempt = 0; attempt < 200 && !SendHL7Message("127.0.0.1", port, "x", 1, reply); ++attempt)
      ::usleep(10000);
  }
  ~BenchmarkServer() { ShutdownServer(); }

  int port = 0;

 private:
  const TemporaryFolder folder_{"reraz-bench", TemporaryFolder::InMemory()};
};

std::atomic<int> g_NextOrder{0};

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

// Arg 0: 1 when every order asks for an acknowledgement.
void MllpOrders(benchmark::State& state) {
  static BenchmarkServer server;
  const bool acknowledge = state.range(0) != 0;
  std::int64_t failed = 0;
  for (auto _ : state) {
    const std::string message = OrderMessage(++g_NextOrder, acknowledge);
    std::string reply;
    if (!SendHL7Message("127.0.0.1", server.port, message.data(), static_cast<int>(message.size()), reply) ||
        (acknowledge && reply.find("MSA|AA|") == std::string::npos))
      ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(MllpOrders)->ArgName("ack")->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
