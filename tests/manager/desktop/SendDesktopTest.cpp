// The manager sending HL7 to receivers of the test's own, as an operator sends: "Compose And Send HL7
// Message" to receivers that answer AA, AE and AR, to one that never answers and to a port that
// refuses the connection, to one whose AA names another message and to one whose AA comes without
// its end block, and "Send Record To HL7 Node" with two records of which the receiver
// refuses one. Each time the box says what the receiver did (the screenshots show them), and while
// a receiver holds its answer the window answers the window manager's pings: the send once ran on
// the window's thread, which froze for the whole wait. How long the window's input waits at most is
// a figure of the desktop benchmark; here the pings are answered before the send ends, whatever the
// load.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "tests/manager/desktop/SendDesktopFixture.h"

namespace {

TEST_P(SendOnADesktop, EachBoxSaysWhatTheReceiverDidAndTheWindowAnswersWhileItWaits) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const std::string dialog = OpenComposedMessage();
  ASSERT_FALSE(dialog.empty());
  InputStallProbe probe(dialog);
  ASSERT_TRUE(probe.Running());

  using Answers = std::vector<Receiver::Answer>;
  Receiver accepting(Answers{{"AA", ""}});
  Receiver erring(Answers{{"AE", "unknown patient"}});
  Receiver rejecting(Answers{{"AR", "unsupported message type"}});
  Receiver silent(Answers{{"", ""}});
  // Regression: both were told "The message was sent successfully".
  Receiver otherMessage(Answers{{"AA", "", false, "SOMEONE-ELSES-99"}});
  Receiver cutShort(Answers{{"AA", "", false, std::nullopt, true}});
  int refusingPort = 0;
  ::close(ListenOnLoopback(refusingPort));  // nobody listens there
  struct Case {
    const char* what;
    int port;
    std::chrono::milliseconds least;  // the send waits at least this long
    const Receiver* waiting;          // holds the send waiting for its answer
  };
  const Case cases[] = {
      {"accepted", accepting.Port(), 0ms, nullptr},
      {"error", erring.Port(), 0ms, nullptr},
      {"rejected", rejecting.Port(), 0ms, nullptr},
      {"silent", silent.Port(), 4500ms, &silent},  // the program's receive time-out: 5 s
      {"refused", refusingPort, 0ms, nullptr},
      {"another-message", otherMessage.Port(), 0ms, nullptr},
      {"cut-short", cutShort.Port(), 0ms, nullptr},
  };
  std::string stalls;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    probe.Reset();
    const auto start = std::chrono::steady_clock::now();
    SendTo(dialog, c.port);
    if (c.waiting) {
      EXPECT_NO_FATAL_FAILURE(ExpectAnswersWhileTheSendWaits(probe, *c.waiting));
    }
    const std::string box = NextBox({window_, dialog});
    const auto waited = std::chrono::steady_clock::now() - start;
    stalls += std::string(c.what) + " " + std::to_string(probe.LongestStall().count()) + " ms, ";
    EXPECT_GE(waited, c.least);
    DesktopSession::Screenshot(Shot((std::string("send-") + c.what).c_str()));
    ASSERT_FALSE(box.empty());
    CloseBox(box);
  }
  std::cout << "longest input stall during each send: " << stalls << probe.Answers() << " pings answered\n";
  EXPECT_EQ(accepting.Received().size(), 1u);
  EXPECT_EQ(silent.Received().size(), 1u);

  RunCommand("xdotool key Escape");
  EXPECT_TRUE(WaitFor([&] { return !GeometryOf(dialog).viewable; }));
  ClickInto(ButtonPlace(kExitButton));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Errors(), "");
}

// Both listed records sent to a receiver that refuses the first, holding its answer until the
// window has answered pings: the box names it, OK goes on, and the end says one of two was taken.
// The built messages name themselves in MSH-10.
TEST_P(SendOnADesktop, RecordsSentTheRefusedOneIsNamed) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ClickInto(ButtonPlace(kMainList));
  RunCommand("xdotool key ctrl+a");
  ClickInto(ButtonPlace(kSendRecordButton));
  const std::string host = NextBox({window_});
  ASSERT_FALSE(host.empty());
  CloseBox(host);  // OK: the host and port of the profile
  const std::string receiving = NextBox({window_});
  ASSERT_FALSE(receiving.empty());
  InputStallProbe probe(window_);
  CloseBox(receiving);  // OK: the receiving application and facility of the profile
  ASSERT_TRUE(probe.Running());
  EXPECT_NO_FATAL_FAILURE(ExpectAnswersWhileTheSendWaits(probe, *recordReceiver_));
  recordReceiver_->Release();
  const std::string refused = NextBox({window_});
  ASSERT_FALSE(refused.empty());
  DesktopSession::Screenshot(Shot("send-record-refused"));
  CloseBox(refused);
  const std::string summary = NextBox({window_});
  ASSERT_FALSE(summary.empty());
  DesktopSession::Screenshot(Shot("send-record-summary"));
  CloseBox(summary);
  const std::vector<std::string> received = recordReceiver_->Received();
  ASSERT_EQ(received.size(), 2u);
  for (const std::string& message : received) {
    const std::size_t header = message.find("MSH|");
    ASSERT_NE(header, std::string::npos);
    std::vector<std::string> fields;
    std::istringstream msh(message.substr(header, message.find('\r', header) - header));
    for (std::string field; std::getline(msh, field, '|');) fields.push_back(field);
    ASSERT_GT(fields.size(), 9u);
    EXPECT_EQ(fields[9].size(), 20u) << "MSH-10: " << message;
  }
  ClickInto(ButtonPlace(kExitButton));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Languages, SendOnADesktop,
                         ::testing::Values(Language{"English", 0}, Language{"Hebrew", 10},
                                           Language{"Japanese", 13}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
