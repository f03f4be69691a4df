// The stop that systemd sends while senders keep their HL7 connections open, some sending order
// after order, some quiet: every connection ends within the stop, and every order that was
// acknowledged is stored (an order caught by the stop is stored and answered, or not answered).
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/ServerRuntime.h"
#include "net/hl7/HL7KeptConnections.h"
#include "net/hl7/Mllp.h"
#include "platform/ServiceDispatcher.h"
#include "service/ServiceDatabases.h"
#include "service/ServiceFrame.h"
#include "service/ServiceSettings.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/WorklistDatabase.h"

namespace {

constexpr int kConnections = 50;
constexpr int kOrdersPerConnection = 100000;  // more than any connection sends before the stop

}  // namespace

TEST(ServiceStop, KeptHL7ConnectionsEndWithinTheStopAndEveryAcknowledgedOrderIsStored) {
  BlockStopSignals();  // before any thread starts, as main does: SIGTERM reaches the dispatcher
  const TemporaryFolder folder{"reraz-service-hl7-stop"};
  const std::string database = folder.Path() + "/WorklistDB.db";
  PrepareServiceDatabases(database);
  const int port = FreeLoopbackPort();
  StartServer(g_ServiceName, "1.0", 0, "RERAZ", port, 0, database);
  ASSERT_EQ(WaitForListenerBind(g_HL7Listener, 30000), 0);

  // Orders acknowledged, by connection; each connection's thread writes only its own entry.
  std::vector<std::vector<int>> acknowledged(kConnections);
  std::atomic<int> started{0};
  std::chrono::steady_clock::time_point stopAsked;
  std::thread load([&] {
    std::vector<std::thread> peers;
    for (int c = 0; c < kConnections; ++c) {
      peers.emplace_back([&, c] {
        MllpPeer peer(port);
        // Every second connection falls quiet after its first order.
        const bool busy = c % 2 == 0;
        for (int i = 0; i < (busy ? kOrdersPerConnection : 1); ++i) {
          const int n = c * kOrdersPerConnection + i + 1;
          if (!peer.Send(MllpFrame(HL7IntakeFixture::OrderBytes(HL7IntakeFixture::Order(n), "NW", "AL"))))
            break;
          const std::string answer = peer.Answer();
          if (answer.find("MSA|AA|") == std::string::npos) break;
          acknowledged[c].push_back(n);
          if (i == 0) ++started;
        }
        if (!busy) peer.ClosedByServer();
      });
    }
    while (started.load() < kConnections) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stopAsked = std::chrono::steady_clock::now();
    kill(getpid(), SIGTERM);
    for (std::thread& peer : peers) peer.join();
  });
  ASSERT_TRUE(RunServiceDispatcher(g_ServiceName, ServiceMain));
  ShutdownServer();
  const auto stopTook = std::chrono::steady_clock::now() - stopAsked;
  load.join();

  // The shut-down waits at most g_ShutdownWaitMs for connection threads: kept connections, quiet or
  // busy, end long before that.
  EXPECT_LT(stopTook, std::chrono::milliseconds(g_ShutdownWaitMs));
  EXPECT_EQ(HL7KeptConnections::Open(), 0);
  std::set<std::string> stored;
  {
    WorklistDatabase worklist;
    ASSERT_TRUE(worklist.Open(database));
    std::vector<WorklistItem> rows;
    worklist.SelectItems(BuildWorklistSelect("", "", "", "", "", "", "", ""), rows);
    for (const WorklistItem& row : rows) stored.insert(row.ACCESSION_NUMBER);
  }
  std::size_t acknowledgedOrders = 0;
  for (const std::vector<int>& orders : acknowledged) {
    acknowledgedOrders += orders.size();
    for (const int n : orders)
      EXPECT_EQ(stored.count(HL7IntakeFixture::Order(n).ACCESSION_NUMBER), 1u) << "order " << n;
  }
  EXPECT_GT(acknowledgedOrders, static_cast<std::size_t>(kConnections));
  // At most one order per connection was caught by the stop: stored, its answer lost.
  EXPECT_LE(stored.size(), acknowledgedOrders + kConnections);
}
