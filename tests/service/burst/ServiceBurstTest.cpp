// A burst of associations against the real listener, then the stop that systemd sends: every
// association is stored exactly once with its final log, nothing is left in the lists, and the stop
// takes seconds, not the minutes after which systemd would kill the process.
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/ServerRuntime.h"
#include "net/ServiceRegistry.h"
#include "platform/ServiceDispatcher.h"
#include "service/ServiceDatabases.h"
#include "service/ServiceFrame.h"
#include "service/ServiceSettings.h"
#include "tests/support/ServerHarness.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/SqliteStatement.h"

namespace {

constexpr int kThreads = 8;
constexpr int kAssociationsPerThread = 625;  // 5,000 in all

std::string Count(const std::string& serviceLog, const std::string& query) {
  SqliteConnection db(serviceLog);
  SqliteStatement statement(db, query);
  return statement.Step() == SQLITE_ROW ? statement.ColumnText(0) : "no row";
}

}  // namespace

TEST(ServiceBurst, EveryAssociationOfABurstIsStoredOnceAndTheStopTakesSeconds) {
  BlockStopSignals();  // before any thread starts, as main does: SIGTERM reaches the dispatcher
  const TemporaryFolder folder{"reraz-service-burst"};
  const std::string database = folder.Path() + "/WorklistDB.db";
  const std::string serviceLog = folder.Path() + "/.Log Files/Service.log";
  PrepareServiceDatabases(database);
  const int port = harness::FreePort();
  StartServer(g_ServiceName, "1.0", port, "RERAZ", 0, 0, database);
  // No probe connection: it would be an association of its own.
  ASSERT_EQ(WaitForListenerBind(g_DicomListener, 30000), 0);

  std::atomic<int> succeeded{0};
  std::chrono::steady_clock::time_point stopAsked;
  std::thread load([&] {
    std::vector<std::thread> peers;
    for (int t = 0; t < kThreads; ++t) {
      peers.emplace_back([&] {
        for (int i = 0; i < kAssociationsPerThread; ++i)
          if (harness::EchoAssociation(port)) ++succeeded;
      });
    }
    for (std::thread& peer : peers) peer.join();
    stopAsked = std::chrono::steady_clock::now();
    kill(getpid(), SIGTERM);
  });
  ASSERT_TRUE(RunServiceDispatcher(g_ServiceName, ServiceMain));
  load.join();
  ShutdownServer();
  const auto stopTook = std::chrono::steady_clock::now() - stopAsked;

  constexpr int kAll = kThreads * kAssociationsPerThread;
  EXPECT_EQ(succeeded.load(), kAll);
  EXPECT_LT(stopTook, std::chrono::seconds(30));
  EXPECT_TRUE(g_LiveServices.empty());
  EXPECT_TRUE(g_ServiceRecords.empty());
  EXPECT_EQ(Count(serviceLog, "SELECT count(DISTINCT SERVICE_ID) FROM SERVICE"), std::to_string(kAll));
  EXPECT_EQ(Count(serviceLog, "SELECT count(*) FROM SERVICE"), std::to_string(kAll));
  // The final log text: the release answered, then the closing line, stored after the destructor.
  EXPECT_EQ(
      Count(serviceLog,
            "SELECT count(*) FROM SERVICE WHERE SERVICE_RESULT = 'Succeeded' AND SERVICE = 'C-ECHO' AND "
            "instr(SERVICE_MESSAGE, '    - A-RELEASE-AC was sent') > 0 AND "
            "SERVICE_MESSAGE LIKE '%# Connection is closed (Service Duration: _ sec)' || char(10)"),
      std::to_string(kAll));
}
