// The HL7 port under TLS and behind its address list: Python's ssl module with MLLP framing sends
// an order that is stored and answered AA; a plain sender on the TLS port, or a sender from an
// address not listed, stores nothing and leaves no message file; our own sender speaks TLS too.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/Connection.h"
#include "net/ServerRuntime.h"
#include "net/hl7/HL7Connection.h"
#include "net/hl7/HL7Sender.h"
#include "net/hl7/Mllp.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/TlsCertificates.h"

namespace {

const std::string kPeerScript = std::string(RERAZ_INTEROP_DIR) + "/tls_mllp_peer.py";

class HL7TlsPeerTest : public HL7IntakeFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Certificates().Made());
    HL7IntakeFixture::SetUp();
  }
  void TearDown() override {
    if (port_ != 0) ShutdownServer();
    std::string ignored;
    ConfigureServerAccess({}, ignored);
    HL7IntakeFixture::TearDown();
  }

  void Start(const ServerAccessSettings& access) {
    std::string error;
    ASSERT_TRUE(ConfigureServerAccess(access, error)) << error;
    port_ = FreeLoopbackPort();
    StartServer("RerazWorklistService", "1.0", 0, "RERAZ", port_, 1, databasePath_);
    // Waited for without a probe: on a TLS port a probe is a handshake that fails.
    ASSERT_EQ(WaitForListenerBind(g_HL7Listener, 30000), 0);
  }

  static ServerAccessSettings Hl7Tls() { return Certificates().ServerTls(false, true); }

  // Sends order `n` with the Python peer (`how`: "--plain", or the client certificate's name); its output.
  std::string Send(int n, const std::string& how) {
    const std::string order = folder_ + "order" + std::to_string(n) + ".hl7";
    WriteFile(order, MllpFrame(OrderBytes(Order(n), "NW", "AL")));
    std::vector<std::string> arguments = {DEBIAN_PYTHON3, kPeerScript, "127.0.0.1", std::to_string(port_),
                                          order};
    if (how == "--plain") {
      arguments.push_back(how);
    } else {
      arguments.insert(arguments.end(), {Certificates().Certificate("ca"), Certificates().Certificate(how),
                                         Certificates().Key(how)});
    }
    const std::string out = folder_ + "out" + std::to_string(n);
    RunProgram(arguments, out, PeerErrors::Shown);
    return ReadFile(out);
  }

  static const TlsCertificates& Certificates() { return TlsCertificates::Shared(); }
  int port_ = 0;
};

TEST_F(HL7TlsPeerTest, OrderOverTlsIsStoredAndAnsweredAA) {
  ASSERT_NO_FATAL_FAILURE(Start(Hl7Tls()));
  EXPECT_NE(Send(1, "client").find("MSA|AA|CTLP00001"), std::string::npos);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ACCESSION_NUMBER, "A00001");
  ASSERT_EQ(MessageFiles().size(), 1u);
  // The file holds the order as it was framed, not TLS records.
  EXPECT_EQ(ReadFile(MessageFiles()[0]), MllpFrame(OrderBytes(Order(1), "NW", "AL")));
}

TEST_F(HL7TlsPeerTest, PlainSenderOnTheTlsPortStoresNothingAndTheNextTlsSenderIsServed) {
  ASSERT_NO_FATAL_FAILURE(Start(Hl7Tls()));
  EXPECT_EQ(Send(1, "--plain").find("MSA|"), std::string::npos);
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(MessageFiles().empty());
  EXPECT_NE(Send(2, "foreign").find("failed"), std::string::npos);
  EXPECT_TRUE(Rows().empty());
  EXPECT_NE(Send(3, "client").find("MSA|AA|CTLP00003"), std::string::npos);
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(HL7TlsPeerTest, OwnSenderSendsUnderTls) {
  ASSERT_NO_FATAL_FAILURE(Start(Hl7Tls()));
  const auto client = Certificates().Client("client");
  ASSERT_TRUE(client);
  const std::string frame = MllpFrame(OrderBytes(Order(1), "NW", "AL"));
  std::string reply;
  EXPECT_TRUE(
      SendHL7Message("127.0.0.1", port_, frame.data(), static_cast<int>(frame.size()), reply, client.get()));
  EXPECT_NE(reply.find("MSA|AA|CTLP00001"), std::string::npos) << reply;
  // Towards a server it does not trust, nothing is sent.
  const auto distrustful = Certificates().Client("", "foreign-ca");
  ASSERT_TRUE(distrustful);
  reply.clear();
  EXPECT_FALSE(SendHL7Message("127.0.0.1", port_, frame.data(), static_cast<int>(frame.size()), reply,
                              distrustful.get()));
  EXPECT_EQ(Rows().size(), 1u);
}

// A sender that connects and sends its first order later than the receive time-out is served as
// in the clear: after the handshake the connection waits quietly, as any kept connection does.
TEST_F(HL7TlsPeerTest, FirstOrderLongAfterTheHandshakeIsServed) {
  // Long enough for a handshake on a machine busy with other tests, which the order then outwaits.
  const ScopedSetting<std::atomic<int>> receiveTimeout(g_HL7ConnectionTimeoutMs, 1000);
  ASSERT_NO_FATAL_FAILURE(Start(Hl7Tls()));
  const auto client = Certificates().Client("client");
  ASSERT_TRUE(client);
  const int socket = ConnectToLoopback(port_);
  ASSERT_GE(socket, 0);
  Connection link(socket);
  std::string error;
  ASSERT_TRUE(link.ConnectTls(*client, "127.0.0.1", 5000, error)) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const std::string frame = MllpFrame(OrderBytes(Order(1), "NW", "AL"));
  ASSERT_TRUE(link.SendAll(frame.data(), frame.size()));
  std::string answer;
  char buffer[4096];
  for (ssize_t n;
       answer.find("\x1c\r") == std::string::npos && (n = link.Receive(buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  EXPECT_NE(answer.find("MSA|AA|CTLP00001"), std::string::npos) << answer;
  link.EndTls();
  ::close(socket);
  EXPECT_EQ(Rows().size(), 1u);
}

// From 127.0.0.2 with only 127.0.0.1 listed: closed before any byte is read, no file, nothing stored.
TEST_F(HL7TlsPeerTest, SenderFromAnUnlistedAddressIsClosedBeforeAnyByte) {
  ServerAccessSettings settings;
  settings.allowedHL7Hosts = "127.0.0.1/32";
  ASSERT_NO_FATAL_FAILURE(Start(settings));
  const std::string frame = MllpFrame(OrderBytes(Order(1), "NW", "AL"));
  const auto sendFrom = [&](const char* source) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{}, server{};
    local.sin_family = server.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    server.sin_port = htons(static_cast<std::uint16_t>(port_));
    std::string answer;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) {
      ::send(socket, frame.data(), frame.size(), MSG_NOSIGNAL);
      timeval timeout{10, 0};
      ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      char buffer[4096];
      // The connection stays open after the answer, for the next order.
      for (ssize_t n;
           answer.find("\x1c\r") == std::string::npos && (n = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, n);
    }
    ::close(socket);
    return answer;
  };
  EXPECT_EQ(sendFrom("127.0.0.2"), "");
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(MessageFiles().empty());
  EXPECT_NE(sendFrom("127.0.0.1").find("MSA|AA|CTLP00001"), std::string::npos);
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(MessageFiles().size(), 1u);
}

}  // namespace
