// The manager sending HL7 to receivers of the test's own, as an operator sends: "Compose And Send HL7
// Message" to receivers that answer AA, AE and AR, to one that never answers and to a port that
// refuses the connection, and "Send Record To HL7 Node" with two records of which the receiver
// refuses one. Each time the box says what the receiver did (the screenshots show them), and while
// each send waits the window answers the window manager's pings: the send once ran on the window's
// thread, which froze for the whole wait.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/Socket.h"
#include "net/hl7/Mllp.h"
#include "tests/manager/desktop/DesktopFixture.h"
#include "tests/manager/desktop/InputStallProbe.h"

namespace {

// An HL7 receiver on a loopback port: each connection's message read to its end block, then
// answered with the next of its answers (MSA-1 and MSA-3; "" holds the connection unanswered until
// the sender closes it). The messages it received are kept.
class Receiver {
 public:
  struct Answer {
    std::string code;
    std::string text;
  };

  explicit Receiver(std::vector<Answer> answers) : answers_(std::move(answers)) {
    listening_ = ListenOnLoopback(port_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Receiver() {
    stop_ = true;
    ::shutdown(listening_, SHUT_RDWR);
    thread_.join();
    ::close(listening_);
  }
  int Port() const { return port_; }
  std::vector<std::string> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void Serve() {
    for (std::size_t next = 0; !stop_; ++next) {
      const int connection = ::accept(listening_, nullptr, nullptr);
      if (connection < 0) return;
      std::string message;
      char buffer[4096];
      for (ssize_t n;
           !MllpEndsWithEndBlock(message) && (n = ::recv(connection, buffer, sizeof buffer, 0)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
      {
        std::lock_guard lock(mutex_);
        received_.push_back(message);
      }
      const Answer answer = answers_[std::min(next, answers_.size() - 1)];
      if (!answer.code.empty()) {
        const std::string frame =
            MllpFrame("MSH|^~\\&|RIS|RAD|WL|HOSP|20261216||ACK^O01|A" + std::to_string(next) +
                      "|P|2.3.1\rMSA|" + answer.code + "|CTL|" + answer.text + "\r");
        SendAll(connection, frame.data(), frame.size());
      }
      while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(connection);
    }
  }

  std::vector<Answer> answers_;
  int listening_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

class SendOnADesktop : public ManagerOnADesktop {
 protected:
  static constexpr int kComposeAndSendButton = 1125;
  static constexpr int kSendRecordButton = 1177;
  static constexpr int kMainList = 1001;
  static constexpr int kSendTemplate = 483;
  static constexpr int kPortField = 1213;
  static constexpr int kMessageField = 1238;
  static constexpr int kSendButton = 1;
  // No stall of the window's input over this while a send waits.
  static constexpr auto kLongestStall = 250ms;

  // Two records of today, made by hand (no stored message), which the first search lists.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ManagerOnADesktop::SetUp());
    std::filesystem::create_directories(DataFolder());
    const std::string database = DataFolder() + "WorklistDB.db";
    int status = -1;
    RunCommand(
        "{ cat " RERAZ_SOURCE_DIR "/resources/WorklistTemplate.sql; grep '^ALTER' " RERAZ_SOURCE_DIR
        "/resources/WorklistUpgrade.sql; } | sqlite3 '" +
            database + "' && sqlite3 '" + database +
            "' \"INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, ACCESSION_NUMBER, MODALITY, START_DATE, "
            "SCHEDULED_STATION_AE_TITLE) VALUES ('SP1', 'DOE^JANE', 'ACC1', 'CT', strftime('%Y%m%d', "
            "'now', 'localtime'), ''), ('SP2', 'ROE^RICHARD', 'ACC2', 'MR', strftime('%Y%m%d', 'now', "
            "'localtime'), '');\"",
        &status);
    ASSERT_EQ(status, 0);
    std::ofstream(profile_.File("config/Corvane/RerazWorklistServer.conf"), std::ios::app)
        << "Database File=" << database << "\n"
        << "[HL7 Host]\nIP Address=127.0.0.1\nPort=" << recordReceiver_->Port() << "\n"
        << "Receiving Application=RIS\nReceiving Facility=RAD\n";
  }

  // The receiver of "Send Record To HL7 Node", the host of the profile: it refuses the first record.
  std::unique_ptr<Receiver> recordReceiver_ =
      std::make_unique<Receiver>(std::vector<Receiver::Answer>{{"AR", "unknown patient"}, {"AA", ""}});

  // The box the program shows next, settled; empty when none came.
  std::string NextBox(const std::vector<std::string>& known) {
    std::string box;
    EXPECT_TRUE(WaitFor([&] {
      box = OtherWindow(known);
      return !box.empty() && GeometryOf(box).viewable;
    })) << "no box: "
        << Errors();
    if (!box.empty()) {
      EXPECT_TRUE(Settled(box));
    }
    return box;
  }
  // Return on the box, and the box gone.
  void CloseBox(const std::string& box) {
    RunCommand("xdotool key Return");
    EXPECT_TRUE(WaitFor([&] { return !GeometryOf(box).viewable; })) << "the box stayed";
  }
};

TEST_P(SendOnADesktop, EachBoxSaysWhatTheReceiverDidAndTheWindowAnswersWhileItWaits) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ClickInto(ButtonPlace(kComposeAndSendButton));
  std::string dialog;
  ASSERT_TRUE(WaitFor([&] {
    dialog = DialogWindow();
    return !dialog.empty() && GeometryOf(dialog).viewable;
  })) << "no sender dialog: "
      << Errors();
  ASSERT_TRUE(Settled(dialog));
  ClickInto(DialogControlPlace(dialog, kSendTemplate, kMessageField));
  RunCommand(
      "xdotool type 'MSH|^~\\&|HIS|WARD|RIS|RAD|20261216||ORM^O01|CTL9|P|2.3.1'; xdotool key ctrl+Return; "
      "xdotool type 'PID|1||P9||DOE^JANE'");
  InputStallProbe probe(dialog);
  ASSERT_TRUE(probe.Running());

  using Answers = std::vector<Receiver::Answer>;
  Receiver accepting(Answers{{"AA", ""}});
  Receiver erring(Answers{{"AE", "unknown patient"}});
  Receiver rejecting(Answers{{"AR", "unsupported message type"}});
  Receiver silent(Answers{{"", ""}});
  int refusingPort = 0;
  ::close(ListenOnLoopback(refusingPort));  // nobody listens there
  struct Case {
    const char* what;
    int port;
    std::chrono::milliseconds least;  // the send waits at least this long
  };
  const Case cases[] = {
      {"accepted", accepting.Port(), 0ms}, {"error", erring.Port(), 0ms}, {"rejected", rejecting.Port(), 0ms},
      {"silent", silent.Port(), 4500ms},  // the program's receive time-out: 5 s
      {"refused", refusingPort, 0ms},
  };
  std::string stalls;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypeInto(dialog, kSendTemplate, kPortField, std::to_string(c.port));
    probe.Reset();
    const auto start = std::chrono::steady_clock::now();
    ClickInto(DialogControlPlace(dialog, kSendTemplate, kSendButton));
    const std::string box = NextBox({window_, dialog});
    const auto waited = std::chrono::steady_clock::now() - start;
    const auto stall = probe.LongestStall();
    stalls += std::string(c.what) + " " + std::to_string(stall.count()) + " ms, ";
    EXPECT_GE(waited, c.least);
    EXPECT_LT(stall, kLongestStall) << "the window stopped answering while the send waited";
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

// Both listed records sent to a receiver that refuses the first: the box names it, OK goes on, and
// the end says one of two was taken. The built messages name themselves in MSH-10.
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
  const std::string refused = NextBox({window_});
  ASSERT_FALSE(refused.empty());
  DesktopSession::Screenshot(Shot("send-record-refused"));
  EXPECT_LT(probe.LongestStall(), kLongestStall);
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
