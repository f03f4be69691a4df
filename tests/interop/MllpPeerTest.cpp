// The MLLP order server against python3-hl7: its mllp_send delivers orders to the HL7 port and
// reads the acknowledgements, which hl7.parse then reads too; its MLLPClient keeps one connection
// for many orders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/ServerRuntime.h"
#include "net/hl7/Mllp.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/WaitForState.h"
#include "worklist/HL7Message.h"

namespace {

const std::string kMllpSend = "/usr/bin/mllp_send";
const std::string kPeerScript = std::string(RERAZ_INTEROP_DIR) + "/mllp_peer.py";

class MllpPeerTest : public HL7IntakeFixture {
 protected:
  void SetUp() override {
    if (::access(DEBIAN_PYTHON3, X_OK) != 0 || ::access(kMllpSend.c_str(), R_OK) != 0)
      GTEST_SKIP() << "no python3-hl7 under /usr/bin";
    HL7IntakeFixture::SetUp();
    port_ = FreeLoopbackPort();
    StartServer("RerazWorklistService", "1.0", 0, "RERAZ", port_, 0, databasePath_);
    WaitForState([this] { return LoopbackPortAnswers(port_); });
    // The probes above were connections too: each left no file, nothing else.
  }
  void TearDown() override {
    if (port_ != 0) ShutdownServer();
    HL7IntakeFixture::TearDown();
  }
  static std::string ControlId(const std::string& text) { return HL7Message(text).msh[9]; }

  // mllp_send delivers the order; its answer must carry the code for the order's control id.
  void Deliver(const std::string& text, const char* code) {
    const std::string order = folder_ + "order.hl7";
    const std::string answer = folder_ + "answer.txt";
    WriteFile(order, MllpFrame(ConvertMessageToCharset(text, DefaultCharset())));
    ASSERT_EQ(RunProgram({DEBIAN_PYTHON3, kMllpSend, "-p", std::to_string(port_), "-f", order, "127.0.0.1"},
                         answer, PeerErrors::Shown),
              0);
    EXPECT_EQ(RunProgram({DEBIAN_PYTHON3, kPeerScript, "check-ack", answer, ControlId(text), code},
                         folder_ + "out", PeerErrors::Shown),
              0)
        << ReadFile(folder_ + "out");
  }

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
    Deliver(OrderText(Order(test.order), test.orderControl, "AL"), test.code);
  }
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ACCESSION_NUMBER, Order(1).ACCESSION_NUMBER);
  EXPECT_EQ(rows[0].PATIENT_NAME, Order(1).PATIENT_NAME);
  EXPECT_EQ(MessageFiles().size(), std::size(cases));
}

// An update for another patient once overwrote the stored order whose texts its own began.
TEST_F(MllpPeerTest, UpdateOfAnotherPatientIsRefusedAndLeavesTheStoredOrder) {
  WorklistItem stored = Order();
  stored.PATIENT_ID = "1234";
  stored.PATIENT_NAME = "DOE^JOHNNY";
  stored.ACCESSION_NUMBER = "A10";
  WorklistItem other = stored;
  other.PATIENT_ID = "123";
  other.PATIENT_NAME = "DOE^JOHN";
  other.ACCESSION_NUMBER = "A1";
  other.SCHEDULED_PROCEDURE_STEP_DESCRIPTION = "CT CHEST";
  Deliver(OrderText(stored, "NW", "AL"), "AA");
  Deliver(OrderText(other, "SC", "AL"), "AE");
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PATIENT_ID, "1234");
  EXPECT_EQ(rows[0].PATIENT_NAME, "DOE^JOHNNY");
  EXPECT_EQ(rows[0].SCHEDULED_PROCEDURE_STEP_DESCRIPTION, stored.SCHEDULED_PROCEDURE_STEP_DESCRIPTION);
}

TEST_F(MllpPeerTest, OrderInSegmentsSentApartIsAppliedAndAcknowledged) {
  const std::string text = OrderText(Order(), "NW", "AL");
  const std::string order = folder_ + "order.hl7";
  WriteFile(order, MllpFrame(ConvertMessageToCharset(text, DefaultCharset())));
  EXPECT_EQ(RunProgram({DEBIAN_PYTHON3, kPeerScript, "split", "127.0.0.1", std::to_string(port_), order,
                        ControlId(text)},
                       folder_ + "out", PeerErrors::Shown),
            0)
      << ReadFile(folder_ + "out");
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].MESSAGE, text);
}

TEST_F(MllpPeerTest, MllpClientSendsFiftyOrdersOnOneConnection) {
  constexpr int kOrders = 50;
  std::vector<std::string> command = {DEBIAN_PYTHON3, kPeerScript, "kept", "127.0.0.1",
                                      std::to_string(port_)};
  for (int n = 1; n <= kOrders; ++n) {
    const std::string order = folder_ + Format("order%02d.hl7", n);
    WriteFile(order, OrderBytes(Order(n), "NW", "AL"));
    command.push_back(order);
  }
  EXPECT_EQ(RunProgram(command, folder_ + "out", PeerErrors::Shown), 0) << ReadFile(folder_ + "out");
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kOrders));
  for (int n = 1; n <= kOrders; ++n) EXPECT_EQ(rows[n - 1].ACCESSION_NUMBER, Order(n).ACCESSION_NUMBER);
  EXPECT_EQ(MessageFiles().size(), static_cast<std::size_t>(kOrders)) << "one raw file per message";
}

}  // namespace
