// The journal's words for each way a connection ends before it is served, or is ended by the
// service, against the real listeners: who closed it, the service or the peer, why, and the address.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/ConnectionAdmission.h"
#include "net/ConnectionLimits.h"
#include "net/RefusalTrace.h"
#include "net/ServerRuntime.h"
#include "net/ServiceRegistry.h"
#include "net/hl7/HL7Connection.h"
#include "tests/support/HeldConnections.h"
#include "tests/support/JournalCapture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/ServerHarness.h"

namespace {

using harness::Bytes;

using held::ClosedByServer;
using Peers = held::Sockets;

// The service's DICOM port and, beside it, its HL7 port, with their waits short and every refusal
// traced in full.
class ConnectionEnds : public testing::Test {
 protected:
  // The members are set up before this body runs, in the order they are declared: the settings
  // first, then the server. They are destroyed in reverse, so the server goes before the settings
  // return to their former values.
  ConnectionEnds() {
    hl7Port = FreeLoopbackPort();
    // The HL7 listener is started beside the harness's own DICOM one and uses the same database.
    StartServer("RerazWorklistService", "1.0", 0, "RERAZ", hl7Port, 0, server.database);
    // Not probed: a probe's connection, accepted late, would be one more in the counts.
    WaitForListenerBind(g_HL7Listener, 30000);
  }
  // High enough that one case's refusals do not use up the minute's allowance and leave a later
  // case's line out of the journal.
  const ScopedSetting<std::atomic<int>> traced_{g_TracedRefusalsPerMinute, 1000};
  // The deadlines here are long, so that they don't end a connection in a case about something
  // else. The cases about a deadline lower it to 300 in their own scope.
  const ScopedSetting<std::atomic<int>> setUp_{g_SetUpDeadlineMs, 30000};
  const ScopedSetting<std::atomic<int>> request_{g_RequestDeadlineMs, 30000};
  const ScopedSetting<std::atomic<int>> hl7Idle_{g_HL7IdleTimeoutMs, 60000};
  const ScopedSetting<std::atomic<int>> hl7Message_{g_HL7MessageDeadlineMs, 30000};
  // With 0, a connection may be pushed out as soon as the table is full. The address cap case
  // raises this to 600000, so that nothing makes way there.
  const ScopedSetting<std::atomic<int>> after_{g_MakesWayAfterMs, 0};
  const ScopedSetting<std::atomic<int>> total_{g_MaxOpenConnections, 256};
  // The 3000 is the silence time-out that the journal has to quote in the case that leaves an
  // association quiet.
  harness::Server server{3000};
  int hl7Port = 0;
};

// The held socket becomes the first entry of `peers.open`, which is where the cases look for it.
void Associated(Peers& peers, int port) { held::Hold(peers, port, "127.0.0.2", held::Doing::Idle); }

void KeptHL7(Peers& peers, int port) { held::HoldKeptHL7(peers, port, "127.0.0.2"); }

// A connection from 127.0.0.2 in its set-up, then a newcomer from 127.0.0.3 on a full table.
void PushedOutInSetUp(Peers& peers, int heldPort, bool dicom, int newcomerPort) {
  // Lowered before the first connection, which then fills the table by itself. It stays at 1 until
  // the function returns, after the push-out has been seen.
  const ScopedSetting<std::atomic<int>> full(g_MaxOpenConnections, 1);
  peers.Connect(heldPort, "127.0.0.2");
  // A connect can succeed before the service has accepted the connection. Without this wait the
  // newcomer, perhaps on the other listener, could be admitted first and the wrong connection
  // would be pushed out.
  ASSERT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::InSetUp() == 1; }));
  // A DICOM connection is told as an association's set-up once its association is live on its
  // thread.
  if (dicom) {
    ASSERT_TRUE(harness::WaitUntil([] {
      std::lock_guard<ServerMutex> lock(g_LiveServicesMutex);
      return g_LiveServices.size() == 1;
    }));
  }
  peers.Connect(newcomerPort, "127.0.0.3");
  EXPECT_TRUE(ClosedByServer(peers.open[0], 20000));
}

// Regression: a connection the service closed at a cap, to make way or at a deadline was told in
// the journal as one its peer ended ("ended without an A-ASSOCIATE-RQ", "the peer closed the
// connection"), and one the service closed at an idle or request deadline not at all.
TEST_F(ConnectionEnds, TheJournalSaysWhoClosedAConnectionAndWhy) {
  // The listeners' probes have ended.
  ASSERT_TRUE(harness::WaitUntil([] {
    // A probe still counted here would take a place in the table, and in the cases that lower the
    // total to 1 it could be the one pushed out.
    return ConnectionAdmission::Open() == 0 && ConnectionAdmission::InSetUp() == 0 &&
           ConnectionAdmission::IdleNow() == 0;
  })) << ConnectionAdmission::Open()
      << " open";
  const int dicom = server.port;
  const int hl7 = hl7Port;
  const struct {
    const char* what;
    std::function<void(Peers&)> end;
    // A fragment to be found in the journal, not a whole line. Some stop just before a measured
    // time, as in "idle for ", because that figure differs from run to run.
    const char* words;
  } cases[] = {
      {"at its address's cap",
       [&](Peers& peers) {
         // The association takes the address's only place, so the HL7 connection from the same
         // address is refused: the cap counts both ports together.
         const ScopedSetting<std::atomic<int>> cap(g_MaxConnectionsPerAddress, 1);
         const ScopedSetting<std::atomic<int>> never(g_MakesWayAfterMs, 600000);
         ASSERT_NO_FATAL_FAILURE(Associated(peers, dicom));
         EXPECT_TRUE(ClosedByServer(peers.Connect(hl7, "127.0.0.2"), 20000));
       },
       "The HL7 connection from 127.0.0.2 was closed by the service at once: the address holds 1 "
       "connections, "
       "as many as one address may"},
      {"to make way, in its set-up", [&](Peers& peers) { PushedOutInSetUp(peers, dicom, true, dicom); },
       "The DICOM connection from 127.0.0.2 was closed by the service to make way for a new connection, "
       "still "
       "in its set-up "},
      {"to make way, an idle association",
       [&](Peers& peers) {
         ASSERT_NO_FATAL_FAILURE(Associated(peers, dicom));
         // Lowered only once the association stands. One open connection then fills the table, and
         // the HL7 newcomer finds no place although it comes by the other port.
         const ScopedSetting<std::atomic<int>> full(g_MaxOpenConnections, 1);
         peers.Connect(hl7, "127.0.0.3");
         EXPECT_TRUE(ClosedByServer(peers.open[0], 20000));
       },
       "The DICOM association of AE Title \"BENCH\" from 127.0.0.2 was aborted by the service to make way "
       "for a "
       "new connection, idle for "},
      {"to make way, an HL7 connection in its set-up",
       [&](Peers& peers) { PushedOutInSetUp(peers, hl7, false, dicom); },
       "The HL7 connection from 127.0.0.2 was closed by the service to make way for a new connection, still "
       "in "
       "its set-up "},
      {"to make way, a kept HL7 connection between messages",
       [&](Peers& peers) {
         ASSERT_NO_FATAL_FAILURE(KeptHL7(peers, hl7));
         const ScopedSetting<std::atomic<int>> full(g_MaxOpenConnections, 1);
         peers.Connect(dicom, "127.0.0.3");
         EXPECT_TRUE(ClosedByServer(peers.open[0], 20000));
       },
       "The HL7 connection from 127.0.0.2 was closed by the service to make way for a new connection, idle "
       "for "},
      {"at its set-up deadline",
       [&](Peers& peers) {
         // The peer connects and sends nothing, so only the deadline can end the connection.
         const ScopedSetting<std::atomic<int>> deadline(g_SetUpDeadlineMs, 300);
         EXPECT_TRUE(ClosedByServer(peers.Connect(dicom, "127.0.0.2"), 20000));
       },
       "The DICOM connection from 127.0.0.2 was closed by the service at its set-up deadline: no whole "
       "A-ASSOCIATE-RQ within 300 ms of its accept"},
      {"at a request's deadline",
       [&](Peers& peers) {
         const ScopedSetting<std::atomic<int>> deadline(g_RequestDeadlineMs, 300);
         ASSERT_NO_FATAL_FAILURE(Associated(peers, dicom));
         // A P-DATA-TF header announcing 100 bytes (00 00 00 64), followed by just one of them.
         // The request has begun but never becomes whole.
         harness::SendBytes(peers.open[0], {0x04, 0, 0, 0, 0, 100, 0});
         EXPECT_TRUE(ClosedByServer(peers.open[0], 20000));
       },
       "The DICOM connection from 127.0.0.2 was closed by the service with an A-ABORT: a request not whole "
       "300 ms "
       "after its first byte"},
      {"at its silence time-out",
       [&](Peers& peers) {
         // No byte of a request is sent, so the request deadline, counted from a first byte, does
         // not come into play.
         ASSERT_NO_FATAL_FAILURE(Associated(peers, dicom));
         EXPECT_TRUE(ClosedByServer(peers.open[0], 20000));
       },
       "The DICOM connection from 127.0.0.2 was closed by the service after 3000 ms without a request, its "
       "silence time-out"},
      {"an HL7 connection at its idle time-out",
       [&](Peers& peers) {
         const ScopedSetting<std::atomic<int>> idle(g_HL7IdleTimeoutMs, 300);
         ASSERT_NO_FATAL_FAILURE(KeptHL7(peers, hl7));
         EXPECT_TRUE(ClosedByServer(peers.open[0], 20000));
       },
       "The HL7 connection from 127.0.0.2 was closed by the service after 300 ms quiet, its idle time-out"},
      {"an HL7 message at its deadline",
       [&](Peers& peers) {
         const ScopedSetting<std::atomic<int>> deadline(g_HL7MessageDeadlineMs, 300);
         const int socket = peers.Connect(hl7, "127.0.0.2");
         // The start byte 0x0B and the four characters "MSH|" make the 5 bytes the journal reports
         // as kept. The end of the message never follows.
         ASSERT_EQ(::send(socket, "\x0bMSH|", 5, MSG_NOSIGNAL), 5);
         EXPECT_TRUE(ClosedByServer(socket, 20000));
       },
       "The HL7 connection from 127.0.0.2 was closed by the service at its message deadline: no whole "
       "message "
       "within 300 ms of its first byte; 5 byte(s) kept"},
      {"by the peer, before its A-ASSOCIATE-RQ",
       [&](Peers& peers) { ::shutdown(peers.Connect(dicom, "127.0.0.2"), SHUT_WR); },
       "The DICOM connection from 127.0.0.2 was closed by the peer before its A-ASSOCIATE-RQ"},
      {"reset by the peer, before its A-ASSOCIATE-RQ",
       [&](Peers& peers) {
         const int socket = peers.Connect(dicom, "127.0.0.2");
         // Four bytes of an A-ASSOCIATE-RQ, short even of the six-byte PDU header.
         harness::SendBytes(socket, {0x01, 0, 0, 0});
         // Lingering switched on with a time of 0 makes `close` send a reset instead of an orderly
         // end, which is what tells this case from the one before.
         const linger reset{1, 0};
         ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
         ::close(socket);
         // The descriptor was closed by hand above, so the list must not keep it: its number may
         // soon belong to another socket.
         peers.open.clear();
       },
       "The DICOM connection from 127.0.0.2 was reset by the peer before its A-ASSOCIATE-RQ"},
      {"by the HL7 peer, without a whole message",
       [&](Peers& peers) {
         const int socket = peers.Connect(hl7, "127.0.0.2");
         // Start byte and one character, 2 bytes kept. Shutting down only the sending side then
         // ends the stream while the socket itself stays open.
         ASSERT_EQ(::send(socket, "\x0bX", 2, MSG_NOSIGNAL), 2);
         ::shutdown(socket, SHUT_WR);
       },
       "The HL7 connection from 127.0.0.2 was closed by the peer without a whole message: 2 byte(s) kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One capture for each case, made before its connections, so that their ends fall within it.
    const JournalCapture journal;
    {
      Peers peers;
      // A failed ASSERT inside `end` leaves only that lambda. The journal is still checked and the
      // steps after it still run.
      c.end(peers);
      // Checked while `peers` is still in scope, so the words must come from the case itself and
      // not from its sockets being given up afterwards.
      EXPECT_TRUE(journal.Says(c.words)) << journal.Text();
    }
    // A connection left open would count against the next case's limits, some of which are 1.
    EXPECT_TRUE(harness::WaitUntil([] { return ConnectionAdmission::Open() == 0; }));
    EXPECT_TRUE(server.SettleRecords());
    RefusalTrace::ReportCounted(true);
  }
}

}  // namespace
