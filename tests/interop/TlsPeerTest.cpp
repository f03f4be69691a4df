// DICOM over TLS against dcmtk's own TLS peers (echoscu and findscu with +tls) and against our own
// clients, with a CA, server and client certificates made by openssl: the same answers as in the
// clear; a client without a certificate, with an expired one or with one of another CA refused; a
// plain or silent peer on the TLS port failing alone while the next TLS peer is served.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "net/requester/MCEchoSCU.h"
#include "net/requester/MCWorklistSCU.h"
#include "tests/support/ServerHarness.h"
#include "tests/support/TlsCertificates.h"

namespace {

using namespace harness;

class TlsPeers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Certificates().Made()); }

  // The DICOM port under TLS with the server's certificate; peers must show one of the CA.
  static ServerAccessSettings DicomTls() { return Certificates().ServerTls(true, false); }

  // dcmtk's TLS options for a client showing the certificate `name` (none: "") and trusting our CA.
  static std::string DcmtkTls(const std::string& name) {
    const std::string trust = " +cf '" + Certificates().Certificate("ca") + "'";
    if (name.empty()) return "+tla" + trust;
    return "+tls '" + Certificates().Key(name) + "' '" + Certificates().Certificate(name) + "'" + trust;
  }

  static std::string Peer(const Server& server, const std::string& program, const std::string& arguments,
                          int* exitCode) {
    return harness::Run(program + " " + arguments + " 127.0.0.1 " + std::to_string(server.port) + " 2>&1",
                        exitCode);
  }

  static int Echo(const Server& server, const std::string& tls, const std::string& calling = "ECHO") {
    int exitCode = -1;
    Peer(server, "echoscu", "-aet " + calling + " -aec RERAZ " + tls, &exitCode);
    return exitCode;
  }

  // The element lines of every response findscu printed, which is what the query answered.
  static std::string WorklistAnswer(const Server& server, const std::string& tls) {
    int exitCode = -1;
    const std::string log = Peer(server, "findscu",
                                 "-v -W -aet FINDER -aec RERAZ -k PatientName= -k PatientID= -k "
                                 "\"ScheduledProcedureStepSequence[0].Modality=CT\" " +
                                     tls,
                                 &exitCode);
    EXPECT_EQ(exitCode, 0) << log;
    std::istringstream lines(log);
    std::string answer;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("I: (", 0) == 0) answer += line + "\n";
    return answer;
  }

  static std::string Results(Server& server) {
    EXPECT_TRUE(server.SettleRecords());
    return server.Sql("SELECT PEER_AE_TITLE, SERVICE_RESULT FROM SERVICE ORDER BY SERVICE_PRKEY");
  }

  static const TlsCertificates& Certificates() { return TlsCertificates::Shared(); }
};

TEST_F(TlsPeers, EchoAndWorklistQueryAnswerAsInTheClear) {
  std::string inTheClear;
  {
    Server server;
    server.SeedWorklist(6);
    EXPECT_EQ(Echo(server, ""), 0);
    inTheClear = WorklistAnswer(server, "");
  }
  ASSERT_NE(inTheClear.find("P00004"), std::string::npos) << inTheClear;

  Server server(60000, DicomTls());
  ASSERT_EQ(server.accessError, "");
  server.SeedWorklist(6);
  EXPECT_EQ(Echo(server, DcmtkTls("client")), 0);
  EXPECT_EQ(WorklistAnswer(server, DcmtkTls("client")), inTheClear);
  EXPECT_EQ(Results(server), "ECHO|Succeeded\nFINDER|Succeeded\n");
  const std::string log = server.SqlValue("SELECT SERVICE_MESSAGE FROM SERVICE WHERE PEER_AE_TITLE = 'ECHO'");
  EXPECT_NE(log.find("# TLS connection established"), std::string::npos) << log;
}

TEST_F(TlsPeers, ClientWithoutCertificateIsRefusedWhileTheCaFileIsSetAndTheServerGoesOn) {
  Server server(60000, DicomTls());
  ASSERT_EQ(server.accessError, "");
  EXPECT_NE(Echo(server, DcmtkTls(""), "NOCERT"), 0);
  EXPECT_EQ(Echo(server, DcmtkTls("client"), "WITHCERT"), 0);
  EXPECT_EQ(Results(server), "|Failed\nWITHCERT|Succeeded\n");
  const std::string log =
      server.SqlValue("SELECT SERVICE_MESSAGE FROM SERVICE WHERE SERVICE_RESULT = 'Failed'");
  EXPECT_NE(log.find("# TLS handshake with peer 127.0.0.1 failed: "), std::string::npos) << log;
}

TEST_F(TlsPeers, WithoutCaFileClientsNeedNoCertificate) {
  ServerAccessSettings settings = DicomTls();
  settings.caFile.clear();
  Server server(60000, settings);
  ASSERT_EQ(server.accessError, "");
  EXPECT_EQ(Echo(server, DcmtkTls(""), "NOCERT"), 0);
  EXPECT_EQ(Results(server), "NOCERT|Succeeded\n");
}

TEST_F(TlsPeers, PlainEchoscuOnTheTlsPortFailsAndTheNextTlsEchoscuSucceeds) {
  Server server(60000, DicomTls());
  ASSERT_EQ(server.accessError, "");
  EXPECT_NE(Echo(server, "", "PLAIN"), 0);
  EXPECT_EQ(Echo(server, DcmtkTls("client"), "SECURE"), 0);
  // The plain request was never read as one: no AE title reached the log.
  EXPECT_EQ(Results(server), "|Failed\nSECURE|Succeeded\n");
}

TEST_F(TlsPeers, ExpiredOrForeignCertificateIsRefused) {
  Server server(60000, DicomTls());
  ASSERT_EQ(server.accessError, "");
  EXPECT_NE(Echo(server, DcmtkTls("expired"), "EXPIRED"), 0);
  EXPECT_NE(Echo(server, DcmtkTls("foreign"), "FOREIGN"), 0);
  EXPECT_EQ(Echo(server, DcmtkTls("client"), "GOOD"), 0);
  EXPECT_EQ(Results(server), "|Failed\n|Failed\nGOOD|Succeeded\n");
  const std::string logs = server.Sql("SELECT SERVICE_MESSAGE FROM SERVICE WHERE SERVICE_RESULT = 'Failed'");
  EXPECT_NE(logs.find("certificate has expired"), std::string::npos) << logs;
  EXPECT_NE(logs.find("unable to get local issuer certificate"), std::string::npos) << logs;
}

TEST_F(TlsPeers, SilentPeerEndsWithinTheReceiveTimeOutAlone) {
  Server server(1500, DicomTls());
  ASSERT_EQ(server.accessError, "");
  const int silent = Connect(server.port);
  ASSERT_GE(silent, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Echo(server, DcmtkTls("client"), "MEANWHILE"), 0);
  // The server gives up on the silent peer within its time-out and closes the connection.
  EXPECT_TRUE(ReceiveAll(silent, 10000).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  ::close(silent);
  ASSERT_TRUE(server.SettleRecords());
  EXPECT_EQ(server.Sql("SELECT PEER_AE_TITLE, SERVICE_RESULT FROM SERVICE ORDER BY SERVICE_RESULT"),
            "|Failed\nMEANWHILE|Succeeded\n");
  const std::string log =
      server.SqlValue("SELECT SERVICE_MESSAGE FROM SERVICE WHERE SERVICE_RESULT = 'Failed'");
  EXPECT_NE(log.find("no TLS handshake within 1500 ms"), std::string::npos) << log;
}

TEST_F(TlsPeers, OwnClientsEchoAndQueryOverTls) {
  Server server(60000, DicomTls());
  ASSERT_EQ(server.accessError, "");
  server.SeedWorklist(3);
  const auto client = Certificates().Client("client");
  ASSERT_TRUE(client);
  EXPECT_TRUE(EchoPeer("RERAZ", "127.0.0.1", server.port, client.get()));
  std::vector<MCNetFieldArray> rows;
  ASSERT_TRUE(RunWorklistQuery("RERAZ", "127.0.0.1", server.port, MCNetFieldArray(), "CT", "", "", &rows,
                               client.get()));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].FindField(0x0010, 0x0020)->GetValueText(), "P00002");
  // The second association of the client resumed the session of the first.
  ASSERT_TRUE(server.SettleRecords());
  EXPECT_EQ(
      server.SqlValue("SELECT count(*) FROM SERVICE WHERE SERVICE_ROLE = 'SCP' AND SERVICE_MESSAGE LIKE "
                      "'%TLS connection established (session resumed)%'"),
      "1");

  // Without its certificate the client is refused; without TLS it is too.
  const auto anonymous = Certificates().Client("");
  ASSERT_TRUE(anonymous);
  EXPECT_FALSE(EchoPeer("RERAZ", "127.0.0.1", server.port, anonymous.get()));
  EXPECT_FALSE(EchoPeer("RERAZ", "127.0.0.1", server.port));
  // A server whose certificate does not chain to the CA the client trusts is not spoken to.
  const auto distrustful = Certificates().Client("client", "foreign-ca");
  ASSERT_TRUE(distrustful);
  EXPECT_FALSE(EchoPeer("RERAZ", "127.0.0.1", server.port, distrustful.get()));
  EXPECT_TRUE(server.SettleRecords());
}

}  // namespace
