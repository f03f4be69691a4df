// The provider and the runtime against a raw peer that speaks bytes: the request loop, the log
// lines, the results, and the faults a modality or an attacker can cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>

#include "net/WaitingAnswers.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/ServerHarness.h"

namespace {

using namespace harness;

class RawPeer {
 public:
  explicit RawPeer(int port) : socket(Connect(port)) {}
  ~RawPeer() {
    if (socket >= 0) ::close(socket);
  }
  bool Associate(const Bytes& request = EchoAndFindAssociateRequest()) {
    SendBytes(socket, request);
    const Bytes accept = ReceivePdu(socket);
    return !accept.empty() && accept[0] == 0x02;
  }
  void Send(const Bytes& bytes) const { SendBytes(socket, bytes); }
  Bytes Pdu() const { return ReceivePdu(socket); }
  // True when the server closed the connection without sending anything more.
  bool ClosedByServer() const { return ReceiveAll(socket, 20000).empty(); }
  void Echo(std::uint16_t messageId) const {
    Send(PData({Pdv(1, 0x03, CommandSet(0x0030, messageId, kVerification, false))}));
  }

  int socket;
};

// Finds the single SERVICE row the test produced and the association's log text.
struct Finished {
  std::string row;
  std::string log;
};

class WorklistProvider : public ::testing::Test {
 protected:
  explicit WorklistProvider(int timeoutMs = 60000) : server(timeoutMs) {}

  Finished Result() {
    EXPECT_TRUE(server.SettleRecords());
    Finished finished;
    finished.row = server.Sql(
        "SELECT SERVICE, SERVICE_ROLE, PEER_AE_TITLE, SERVICE_RESULT FROM SERVICE ORDER BY SERVICE_PRKEY "
        "DESC LIMIT 1");
    finished.log = server.SqlValue("SELECT SERVICE_MESSAGE FROM SERVICE ORDER BY SERVICE_PRKEY DESC LIMIT 1");
    return finished;
  }

  // After a fault the next modality is served as usual.
  void ExpectNextModalityServed() {
    RawPeer next(server.port);
    ASSERT_TRUE(next.Associate(EchoAndFindAssociateRequest("NEXT")));
    next.Echo(9);
    const Bytes response = next.Pdu();
    ASSERT_GE(response.size(), 12u);
    EXPECT_EQ(response[0], 0x04);
    next.Send(kReleaseRequest);
    EXPECT_EQ(next.Pdu(), Bytes({0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
    EXPECT_TRUE(server.SettleRecords());
    EXPECT_EQ(server.Sql("SELECT SERVICE, SERVICE_ROLE, PEER_AE_TITLE, SERVICE_RESULT FROM SERVICE WHERE "
                         "PEER_AE_TITLE = 'NEXT'"),
              "C-ECHO|SCP|NEXT|Succeeded\n");
  }

  Server server;
};

TEST_F(WorklistProvider, TwoEchoesAndReleaseSucceedWithTheLogAsWritten) {
  RawPeer peer(server.port);
  ASSERT_TRUE(peer.Associate());
  peer.Echo(1);
  EXPECT_EQ(peer.Pdu()[0], 0x04);
  peer.Echo(2);
  EXPECT_EQ(peer.Pdu()[0], 0x04);
  peer.Send(kReleaseRequest);
  EXPECT_EQ(peer.Pdu()[0], 0x06);
  EXPECT_TRUE(peer.ClosedByServer());

  const Finished finished = Result();
  EXPECT_EQ(finished.row, "C-ECHO|SCP|RAWPEER|Succeeded\n");
  const std::string& log = finished.log;
  EXPECT_EQ(log.rfind("# Connected with peer 127.0.0.1\r\n# Receiving A-ASSOCIATE-RQ...\r\n"
                      "# A-ASSOCIATE-RQ was received from AE Title \"RAWPEER\"\r\n"
                      "    - Presentation Context 1: 1.2.840.10008.1.1\r\n"
                      "        - Proposed transfer syntax 1: 1.2.840.10008.1.2\r\n"
                      "    - Presentation Context 3: 1.2.840.10008.5.1.4.31\r\n"
                      "        - Proposed transfer syntax 1: 1.2.840.10008.1.2.1\r\n"
                      "        - Proposed transfer syntax 2: 1.2.840.10008.1.2\r\n\r\n"
                      "# Sending A-ASSOCIATE-AC...\r\n"
                      "    - Presentation Context 1: 1.2.840.10008.1.1\r\n"
                      "        - Accepted transfer syntax 1: 1.2.840.10008.1.2\r\n"
                      "    - Presentation Context 3: 1.2.840.10008.5.1.4.31\r\n"
                      "        - Accepted transfer syntax 1: 1.2.840.10008.1.2\r\n\r\n"
                      "    - A-ASSOCIATE-AC was sent\r\n\r\n"
                      "# Waiting for service request...\r\n"
                      "# C-ECHO service request received\r\n"
                      "    - C-ECHO-RQ was received from AE Title \"RAWPEER\"\r\n",
                      0),
            0u)
      << log;
  std::size_t echoes = 0;
  for (std::size_t at = 0; (at = log.find("    - C-ECHO-RSP was sent\r\n", at)) != std::string::npos; ++at)
    ++echoes;
  EXPECT_EQ(echoes, 2u);
  // The duration is rounded to whole seconds, which a loaded machine may reach: only its form is fixed.
  const std::string tail =
      "# A-RELEASE-RQ was received from AE Title \"RAWPEER\"\r\n\r\n# Sending A-RELEASE-AC...\r\n"
      "    - A-RELEASE-AC was sent\r\n\r\n# Connection is closed (Service Duration: ";
  const std::size_t closing = log.rfind(tail);
  ASSERT_NE(closing, std::string::npos) << log;
  const std::string duration = log.substr(closing + tail.size());
  EXPECT_TRUE(duration == "0 sec)\n" || duration == "1 sec)\n") << duration;

  const auto files = server.AssociationFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find(" - Service "), std::string::npos);
  EXPECT_NE(files[0].find(" (C-ECHO-SCP) - Succeeded.txt"), std::string::npos);
}

TEST_F(WorklistProvider, RequestAndReleaseInOneSegmentAreBothAnswered) {
  RawPeer peer(server.port);
  ASSERT_TRUE(peer.Associate());
  Bytes both = PData({Pdv(1, 0x03, CommandSet(0x0030, 1, kVerification, false))});
  both.insert(both.end(), kReleaseRequest.begin(), kReleaseRequest.end());
  peer.Send(both);
  EXPECT_EQ(peer.Pdu()[0], 0x04);
  EXPECT_EQ(peer.Pdu()[0], 0x06);
  EXPECT_EQ(Result().row, "C-ECHO|SCP|RAWPEER|Succeeded\n");
}

TEST_F(WorklistProvider, FindSplitOverTwoPdusInTwoReceivesIsOneRequest) {
  RawPeer peer(server.port);
  ASSERT_TRUE(peer.Associate());
  Bytes identifier;
  PutElement(identifier, 0x0008, 0x0000, Bytes{4, 0, 0, 0});  // a group length, removed before the search
  PutElement(identifier, 0x0010, 0x0010, Text("DOE*"));
  peer.Send(PData({Pdv(3, 0x03, CommandSet(0x0020, 5, kWorklistFind, true))}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  peer.Send(PData({Pdv(3, 0x02, identifier)}));
  // No database file: the final response alone.
  const Bytes response = peer.Pdu();
  ASSERT_GE(response.size(), 12u);
  EXPECT_EQ(response[11], 0x03);
  peer.Send(kReleaseRequest);
  EXPECT_EQ(peer.Pdu()[0], 0x06);

  const Finished finished = Result();
  EXPECT_EQ(finished.row, "C-FIND|SCP|RAWPEER|Succeeded\n");
  EXPECT_EQ(finished.log.find("# C-FIND service request received\r\n"),
            finished.log.rfind("# C-FIND service request received\r\n"));
  EXPECT_NE(finished.log.find(
                "    - Searching Database\r\n    - The worklist database could not be searched: No such "
                "file or directory\r\n    - Creating C-FIND-RSP message\r\n"),
            std::string::npos);
  EXPECT_NE(finished.log.find("    - C-FIND-RSP was sent (0 records found) \r\n\r\n"), std::string::npos);
}

// Regression: a command set in two PDVs was never read, and the association waited out its
// receive time-out. It is joined as a data set is, in one PDU or in two.
TEST_F(WorklistProvider, ACommandInSeveralPdvsIsAnswered) {
  const Bytes command = CommandSet(0x0030, 1, kVerification, false);
  const Bytes head(command.begin(), command.begin() + 20);
  const Bytes tail(command.begin() + 20, command.end());
  RawPeer peer(server.port);
  ASSERT_TRUE(peer.Associate());
  peer.Send(PData({Pdv(1, 0x01, head), Pdv(1, 0x03, tail)}));
  Bytes response = peer.Pdu();
  ASSERT_GE(response.size(), 12u);
  EXPECT_EQ(StatusOf(response.data() + response.size()), 0x0000);
  peer.Send(PData({Pdv(1, 0x01, head)}));
  peer.Send(PData({Pdv(1, 0x03, tail)}));
  response = peer.Pdu();
  ASSERT_GE(response.size(), 12u);
  EXPECT_EQ(StatusOf(response.data() + response.size()), 0x0000);
  peer.Send(kReleaseRequest);
  EXPECT_EQ(peer.Pdu()[0], 0x06);
  EXPECT_EQ(Result().row, "C-ECHO|SCP|RAWPEER|Succeeded\n");
}

// The A-ABORT of the service provider (source 2) with `reason`.
Bytes ProviderAbort(std::uint8_t reason) { return Bytes{0x07, 0, 0, 0, 0, 4, 0, 0, 2, reason}; }

// Regression: every invalid PDU was answered by a close alone; PS3.8 9.2 (AA-8) asks for an A-ABORT
// first, which the peer must get whole before the close.
TEST_F(WorklistProvider, RequestsThatEndTheAssociation) {
  struct Case {
    const char* name;
    std::function<void(RawPeer&)> act;
    Bytes answer;  // what the server sends before it closes
    const char* row;
    const char* logLine;
  };
  const Case cases[] = {
      {"store",
       [](RawPeer& p) {
         p.Send(PData({Pdv(1, 0x03, CommandSet(0x0001, 3, kVerification, true)), Pdv(1, 0x02, Bytes{})}));
       },
       {},
       "C-STORE|SCP|RAWPEER|Unsupported\n",
       "    - Unsupported service request (1H) was received from AE Title \"RAWPEER\"\r\n\r\n"},
      {"unknown",
       [](RawPeer& p) { p.Send(PData({Pdv(1, 0x03, CommandSet(0x0777, 3, kVerification, false))})); },
       {},
       "|SCP|RAWPEER|Unsupported\n",
       "# UNKNOWN service request received\r\n"},
      {"abort",
       [](RawPeer& p) { p.Send(kAbortRequest); },
       {},
       "|SCP|RAWPEER|Aborted\n",
       "# A-ABORT-RQ was received from AE Title \"RAWPEER\"\r\n\r\n"},
      {"closed after echo",
       [](RawPeer& p) {
         p.Echo(1);
         p.Pdu();
         ::shutdown(p.socket, SHUT_RDWR);
       },
       {},
       "C-ECHO|SCP|RAWPEER|\n",
       "    - C-ECHO-RSP was sent\r\n"},
      {"pdv shorter than its header",
       [](RawPeer& p) {
         p.Send(Bytes{0x04, 0, 0, 0, 0, 6, 0, 0, 0, 1, 1, 3});
       },
       ProviderAbort(6), "|SCP|RAWPEER|Failed\n",
       "# Received from AE Title \"RAWPEER\": a PDV of item length 1\r\n"
       "# Sending A-ABORT (source 2, reason 6: invalid PDU parameter value)...\r\n"
       "    - A-ABORT was sent\r\n\r\n"},
      {"pdv past its pdu",
       [](RawPeer& p) {
         Bytes pdu = PData({Pdv(1, 0x03, CommandSet(0x0030, 1, kVerification, false))});
         pdu[5] -= 2;  // the PDU now ends two bytes before its PDV
         p.Send(pdu);
       },
       ProviderAbort(6), "|SCP|RAWPEER|Failed\n", "longer than its P-DATA-TF\r\n"},
      {"data set on another context",
       [](RawPeer& p) {
         p.Send(PData({Pdv(3, 0x03, CommandSet(0x0020, 3, kWorklistFind, true)), Pdv(1, 0x02, Bytes{})}));
       },
       ProviderAbort(5), "C-FIND|SCP|RAWPEER|Failed\n",
       "# C-FIND service request received\r\n"
       "# Received from AE Title \"RAWPEER\": a PDV of presentation context 1 inside a message of context "
       "3\r\n"},
      {"another PDU where a request is due",
       [](RawPeer& p) {
         p.Send(Bytes{0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0});
       },
       ProviderAbort(2), "|SCP|RAWPEER|Failed\n",
       "# Received from AE Title \"RAWPEER\": an A-RELEASE-RP in an established association\r\n"},
      {"4 GB pdu announced",
       [](RawPeer& p) {
         p.Send(Bytes{0x04, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 8, 1, 3});
       },
       Bytes{0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0}, "|SCP|RAWPEER|Failed\n",
       "# Sending A-ABORT (source 0, reason 0: reason not specified)...\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RawPeer peer(server.port);
      ASSERT_TRUE(peer.Associate());
      c.act(peer);
      if (!c.answer.empty()) {
        EXPECT_EQ(peer.Pdu(), c.answer);
      }
      EXPECT_TRUE(peer.ClosedByServer());
    }  // closed, as a peer closes on an A-ABORT: the server waits for that
    const Finished finished = Result();
    EXPECT_EQ(finished.row, c.row);
    EXPECT_NE(finished.log.find(c.logLine), std::string::npos) << finished.log;
  }
  ASSERT_NO_FATAL_FAILURE(ExpectNextModalityServed());
}

std::vector<std::uint16_t> FindStatuses(const RawPeer& peer) { return harness::FindStatuses(peer.socket); }

Bytes FindRequest(std::uint8_t contextId, const std::string& sopClass, std::uint16_t messageId,
                  const std::string& patientId = "") {
  Bytes identifier;
  PutElement(identifier, 0x0010, 0x0010, Bytes{});
  PutElement(identifier, 0x0010, 0x0020, Text(patientId));
  return PData({Pdv(contextId, 0x03, CommandSet(0x0020, messageId, sopClass, true)),
                Pdv(contextId, 0x02, identifier)});
}

Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Regression: a C-CANCEL ended the association, which the server closed without a release or an
// abort; the requester reported an aborted association. It ends only the C-FIND it names, whose
// final response is then the next one sent, status Cancel (FE00). Regression: one that named
// another message ended the running C-FIND too.
TEST_F(WorklistProvider, ACancelEndsTheFindItNamesAndTheAssociationGoesOn) {
  server.SeedWorklist(2000);  // many times what one send takes
  RawPeer peer(server.port);
  ASSERT_TRUE(peer.Associate());
  // Cancelled at once: not one of the matches goes out.
  peer.Send(Joined(FindRequest(3, kWorklistFind, 7), Cancel(3, 7)));
  EXPECT_EQ(FindStatuses(peer), std::vector<std::uint16_t>{0xFE00});
  // A C-CANCEL of another message ends nothing: every match is sent.
  peer.Send(Joined(FindRequest(3, kWorklistFind, 8), Cancel(3, 99)));
  const std::vector<std::uint16_t> whole = FindStatuses(peer);
  EXPECT_EQ(whole.size(), 2001u);
  EXPECT_EQ(whole.back(), 0x0000);
  // A C-CANCEL after its C-FIND was answered whole ends nothing and is not answered.
  peer.Send(FindRequest(3, kWorklistFind, 9, "P00001"));
  EXPECT_EQ(FindStatuses(peer), (std::vector<std::uint16_t>{0xFF00, 0x0000}));
  peer.Send(Cancel(3, 9));
  peer.Echo(10);
  EXPECT_EQ(peer.Pdu()[0], 0x04);
  peer.Send(kReleaseRequest);
  EXPECT_EQ(peer.Pdu()[0], 0x06);

  const Finished finished = Result();
  EXPECT_EQ(finished.row, "C-ECHO|SCP|RAWPEER|Canceled\n");
  std::size_t cancels = 0;
  for (std::size_t at = 0; (at = finished.log.find("# C-CANCEL-RQ was received from AE Title \"RAWPEER\"\r\n",
                                                   at)) != std::string::npos;
       ++at)
    ++cancels;
  EXPECT_EQ(cancels, 3u);
  EXPECT_NE(finished.log.find("    - C-FIND-RSP was sent (0 records found) \r\n\r\n"), std::string::npos);
  EXPECT_NE(
      finished.log.find("    - No operation of message ID 99 is running: the C-CANCEL-RQ is ignored\r\n"),
      std::string::npos);
  EXPECT_NE(finished.log.find("    - C-FIND-RSP was sent (2000 records found) \r\n\r\n"), std::string::npos);
  EXPECT_NE(finished.log.find("    - A-RELEASE-AC was sent\r\n"), std::string::npos);
}

// Past the budget of the answers waiting for their peers, an answer goes out one response at a time,
// its search letting go of its connection before each: it is answered whole, every match once.
TEST_F(WorklistProvider, PastTheWaitingAnswersBudgetAnAnswerGoesOutOneResponseAtATimeAndWhole) {
  const ScopedSetting<std::atomic<std::uint64_t>> budget(g_WaitingAnswerBudgetBytes, 0);
  server.SeedWorklist(300);
  RawPeer peer(server.port);
  ASSERT_TRUE(peer.Associate());
  peer.Send(FindRequest(3, kWorklistFind, 7));
  const std::vector<std::uint16_t> statuses = FindStatuses(peer);
  ASSERT_EQ(statuses.size(), 301u);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0xFF00), 300);
  EXPECT_EQ(statuses.back(), 0x0000);
  peer.Send(kReleaseRequest);
  EXPECT_EQ(peer.Pdu()[0], 0x06);
  const Finished finished = Result();
  EXPECT_EQ(finished.row, "C-FIND|SCP|RAWPEER|Succeeded\n");
  EXPECT_NE(finished.log.find("    - C-FIND-RSP was sent (300 records found) \r\n\r\n"), std::string::npos);
  EXPECT_EQ(WaitingAnswer::Waiting(), 0u);
}

// A peer's A-ABORT is acted on while its C-FIND is answered: no further response, not the final.
TEST_F(WorklistProvider, AnAbortEndsTheFindBeingAnswered) {
  server.SeedWorklist(2000);  // many times what one send takes
  {
    RawPeer peer(server.port);
    ASSERT_TRUE(peer.Associate());
    peer.Send(Joined(FindRequest(3, kWorklistFind, 7), kAbortRequest));
    for (const std::uint16_t status : FindStatuses(peer)) EXPECT_EQ(status, 0xFF00);
    EXPECT_TRUE(peer.ClosedByServer());
  }
  const Finished finished = Result();
  EXPECT_EQ(finished.row, "C-FIND|SCP|RAWPEER|Aborted\n");
  EXPECT_NE(finished.log.find(
                "    - The association ends before the answer is whole: the rest of it is not sent\r\n\r\n"
                "# A-ABORT-RQ was received from AE Title \"RAWPEER\"\r\n"),
            std::string::npos)
      << finished.log;
}

// Regression: a Study Root C-FIND on a context the association accepted was answered with
// scheduled steps.
TEST_F(WorklistProvider, AFindOfAnotherInformationModelIsRefused) {
  server.SeedWorklist(3);
  constexpr const char* kStudyRootFind = "1.2.840.10008.5.1.4.1.2.2.1";
  RawPeer peer(server.port);
  ASSERT_TRUE(peer.Associate(AssociateRequest(
      "RAWPEER", "RERAZ", {{1, kStudyRootFind, {kImplicitLittle}}, {3, kWorklistFind, {kImplicitLittle}}})));
  peer.Send(FindRequest(1, kStudyRootFind, 1));
  EXPECT_EQ(FindStatuses(peer), std::vector<std::uint16_t>{0x0122});
  peer.Send(FindRequest(3, kWorklistFind, 2));
  EXPECT_EQ(FindStatuses(peer).size(), 4u);  // three matches and the final response
  peer.Send(kReleaseRequest);
  EXPECT_EQ(peer.Pdu()[0], 0x06);
  const Finished finished = Result();
  EXPECT_EQ(finished.row, "C-FIND|SCP|RAWPEER|Succeeded\n");
  EXPECT_NE(finished.log.find("    - SOP Class 1.2.840.10008.5.1.4.1.2.2.1 is not supported\r\n"),
            std::string::npos);
}

TEST_F(WorklistProvider, GarbageAndBrokenPeersLeaveTheServerServing) {
  {
    RawPeer garbage(server.port);
    garbage.Send(Text("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(garbage.ClosedByServer());
    EXPECT_EQ(Result().row, "|SCP||Failed\n");
    EXPECT_NE(Result().log.find("    - A-ASSOCIATE-RQ was expected, unknown response was received\r\n\r\n"),
              std::string::npos);
  }
  {
    RawPeer huge(server.port);
    huge.Send(Bytes{0x01, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1});
    Bytes rest(80, 0);
    huge.Send(rest);
    EXPECT_TRUE(huge.ClosedByServer());
  }
  {
    RawPeer cut(server.port);
    const Bytes request = EchoAndFindAssociateRequest();
    cut.Send(Bytes(request.begin(), request.begin() + 40));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  {
    RawPeer cutMidPdu(server.port);
    ASSERT_TRUE(cutMidPdu.Associate());
    const Bytes echo = PData({Pdv(1, 0x03, CommandSet(0x0030, 1, kVerification, false))});
    cutMidPdu.Send(Bytes(echo.begin(), echo.begin() + 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(server.SettleRecords());
  ASSERT_NO_FATAL_FAILURE(ExpectNextModalityServed());
}

TEST_F(WorklistProvider, RequestLargerThanTheLimitFails) {
  const ScopedSetting limit(g_MaxRequestBytes, 256 * 1024);
  RawPeer peer(server.port);
  ASSERT_TRUE(peer.Associate());
  Bytes command = PData({Pdv(3, 0x03, CommandSet(0x0020, 1, kWorklistFind, true))});
  peer.Send(command);
  // Data-set fragments that never end: the server gives up at the limit.
  const Bytes fragment = PData({Pdv(3, 0x00, Bytes(60000, 0x20))});
  for (int i = 0; i < 6; ++i) peer.Send(fragment);
  // The limit is the provider's own: its service user aborts (source 0).
  EXPECT_EQ(peer.Pdu(), (Bytes{0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
  EXPECT_TRUE(peer.ClosedByServer());
  ::close(peer.socket);
  peer.socket = -1;
  const Finished finished = Result();
  EXPECT_EQ(finished.row, "C-FIND|SCP|RAWPEER|Failed\n");
  EXPECT_NE(finished.log.find(": a request larger than 262144 bytes, the most one may take\r\n"),
            std::string::npos)
      << finished.log;
}

// A peer that finds the accept queue full has its handshake dropped and waits a second or more
// before it tries again; a burst of modalities must fit the queue.
TEST_F(WorklistProvider, AcceptQueueHoldsABurstOfConnections) {
  std::istringstream listening(harness::Run("ss -Hltn 'sport = :" + std::to_string(server.port) + "'"));
  std::string state;
  int waiting = -1;
  int queue = 0;
  listening >> state >> waiting >> queue;
  EXPECT_EQ(state, "LISTEN");
  EXPECT_GE(queue, 128);
}

TEST_F(WorklistProvider, StopServerClosesLiveAssociationsAndStartServerResumes) {
  RawPeer peer(server.port);
  ASSERT_TRUE(peer.Associate());
  ASSERT_TRUE(WaitUntil([] { return RunningConnectionThreads() == 1; }));
  StopServer();
  EXPECT_TRUE(peer.ClosedByServer());
  EXPECT_TRUE(WaitUntil([&] { return !PortAnswers(server.port); }));
  EXPECT_TRUE(server.SettleRecords());

  // Started twice on the same port: one listener serves it.
  StartServer("RerazWorklistServer", "1.0", server.port, "RERAZ", 0, 0, server.database);
  StartServer("RerazWorklistServer", "1.0", server.port, "RERAZ", 0, 0, server.database);
  ASSERT_TRUE(WaitUntil([&] { return PortAnswers(server.port); }));
  ASSERT_NO_FATAL_FAILURE(ExpectNextModalityServed());
}

TEST_F(WorklistProvider, InterruptEndsAnAssociationWaitingForARequest) {
  RawPeer peer(server.port);
  ASSERT_TRUE(peer.Associate());
  std::int32_t number = 0;
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<ServerMutex> lock(g_LiveServicesMutex);
    if (g_LiveServices.empty()) return false;
    number = g_LiveServices.front()->sequenceNumber;
    return true;
  }));
  EXPECT_EQ(ManageLiveServices(LiveServicesIsConnected, nullptr, number), 1);
  EXPECT_EQ(ManageLiveServices(LiveServicesInterrupt, nullptr, number), 1);
  EXPECT_TRUE(peer.ClosedByServer());
  const Finished finished = Result();
  EXPECT_EQ(finished.row, "|SCP|RAWPEER|Failed\n");
  EXPECT_NE(finished.log.find("# The connection with \"RAWPEER\" has been interrupted \r\n"),
            std::string::npos);
}

class WorklistProviderTimeOut : public WorklistProvider {
 protected:
  WorklistProviderTimeOut() : WorklistProvider(1500) {}
};

TEST_F(WorklistProviderTimeOut, SilentPeersTimeOut) {
  {
    RawPeer silent(server.port);
    EXPECT_TRUE(silent.ClosedByServer());
    const Finished finished = Result();
    EXPECT_EQ(finished.row, "|SCP||Failed (time out)\n");
    EXPECT_NE(finished.log.find("# Receiving A-ASSOCIATE-RQ...\r\n# Service time-out\r\n\r\n"),
              std::string::npos);
  }
  ASSERT_NO_FATAL_FAILURE(ExpectNextModalityServed());
}

}  // namespace
