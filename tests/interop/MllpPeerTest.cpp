// The MLLP order server against python3-hl7: its mllp_send delivers orders to the HL7 port and
// reads the acknowledgements, which hl7.parse then reads too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/ServerRuntime.h"
#include "net/hl7/Mllp.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "worklist/HL7Message.h"

extern char** environ;

namespace {

const std::string kMllpSend = "/usr/bin/mllp_send";
const std::string kPeerScript = std::string(RERAZ_INTEROP_DIR) + "/mllp_peer.py";

// Runs a program with its standard output in a file; its exit status.
int RunProgram(std::vector<std::string> words, const std::string& output) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Accepts(int port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

class MllpPeerTest : public HL7IntakeFixture {
 protected:
  void SetUp() override {
    if (::access(DEBIAN_PYTHON3, X_OK) != 0 || ::access(kMllpSend.c_str(), R_OK) != 0)
      GTEST_SKIP() << "no python3-hl7 under /usr/bin";
    HL7IntakeFixture::SetUp();
    port_ = FreeLoopbackPort();
    StartServer("RerazWorklistService", "1.0", 0, "RERAZ", port_, 0, databasePath_);
    for (int attempt = 0; attempt < 200 && !Accepts(port_); ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The probes above were connections too: each left no file, nothing else.
  }
  void TearDown() override {
    if (port_ != 0) ShutdownServer();
    HL7IntakeFixture::TearDown();
  }
  static std::string ControlId(const std::string& text) { return HL7Message(text).msh[9]; }

  int port_ = 0;
};

TEST_F(MllpPeerTest, MllpSendDeliversOrdersAndReadsTheAcknowledgements) {
  struct Case {
    int order;
    const char* orderControl;
    const char* code;
  };
  const Case cases[] = {{1, "NW", "AA"}, {2, "NW", "AA"}, {1, "SC", "AA"}, {3, "OC", "AE"}, {2, "CA", "AA"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.orderControl);
    const std::string text = OrderText(Order(test.order), test.orderControl, "AL");
    const std::string order = folder_ + "order.hl7";
    const std::string answer = folder_ + "answer.txt";
    WriteFile(order, MllpFrame(ConvertMessageToCharset(text, DefaultCharset())));
    ASSERT_EQ(RunProgram({DEBIAN_PYTHON3, kMllpSend, "-p", std::to_string(port_), "-f", order, "127.0.0.1"},
                         answer),
              0);
    EXPECT_EQ(RunProgram({DEBIAN_PYTHON3, kPeerScript, "check-ack", answer, ControlId(text), test.code},
                         folder_ + "out"),
              0)
        << ReadFile(folder_ + "out");
  }
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ACCESSION_NUMBER, Order(1).ACCESSION_NUMBER);
  EXPECT_EQ(rows[0].PATIENT_NAME, Order(1).PATIENT_NAME);
  EXPECT_EQ(MessageFiles().size(), std::size(cases));
}

TEST_F(MllpPeerTest, OrderInSegmentsSentApartIsAppliedAndAcknowledged) {
  const std::string text = OrderText(Order(), "NW", "AL");
  const std::string order = folder_ + "order.hl7";
  WriteFile(order, MllpFrame(ConvertMessageToCharset(text, DefaultCharset())));
  EXPECT_EQ(RunProgram({DEBIAN_PYTHON3, kPeerScript, "split", "127.0.0.1", std::to_string(port_), order,
                        ControlId(text)},
                       folder_ + "out"),
            0)
      << ReadFile(folder_ + "out");
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].MESSAGE, text);
}

}  // namespace
