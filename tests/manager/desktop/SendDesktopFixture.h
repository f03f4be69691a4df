// The manager sending HL7 to receivers of the test's own: the receivers, and the profile of a
// program whose "Send Record To HL7 Node" goes to one of them. For the desktop tests and the desktop
// benchmark.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/Socket.h"
#include "net/hl7/Mllp.h"
#include "tests/manager/desktop/DesktopFixture.h"
#include "tests/manager/desktop/InputStallProbe.h"

// An HL7 receiver on a loopback port: each connection's message read to its end block, then
// answered with the next of its answers (MSA-1 and MSA-3; "" holds the connection unanswered until
// the sender closes it; a held answer waits for Release). The messages it received are kept.
class Receiver {
 public:
  struct Answer {
    std::string code;
    std::string text;
    bool held = false;
    // MSA-2 names this message in place of the one received (MSH-10).
    std::optional<std::string> otherControlId = std::nullopt;
    // The frame goes without its end block, and the receiver closes the connection.
    bool cutShort = false;
  };

  explicit Receiver(std::vector<Answer> answers) : answers_(std::move(answers)) {
    listening_ = ListenOnLoopback(port_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Receiver() {
    stop_ = true;
    Release();
    ::shutdown(listening_, SHUT_RDWR);
    thread_.join();
    ::close(listening_);
  }
  int Port() const { return port_; }
  std::vector<std::string> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Sends the held answer.
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    releasedChanged_.notify_all();
  }
  // A whole message received and not yet answered, or not to be answered, on a connection the
  // sender still holds open: the sender waits for the answer now.
  bool SenderWaits() const {
    const int connection = waiting_;
    if (connection < 0) return false;
    pollfd closed{connection, POLLIN | POLLRDHUP, 0};
    return ::poll(&closed, 1, 0) == 0;  // a waiting sender sends nothing more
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
      waiting_ = connection;
      if (answer.held) {
        std::unique_lock lock(mutex_);
        releasedChanged_.wait(lock, [&] { return released_; });
      }
      if (!answer.code.empty()) {
        waiting_ = -1;
        std::string frame =
            MllpFrame("MSH|^~\\&|RIS|RAD|WL|HOSP|20261216||ACK^O01|A" + std::to_string(next) +
                      "|P|2.3.1\rMSA|" + answer.code + "|" +
                      answer.otherControlId.value_or(ControlIdOf(message)) + "|" + answer.text + "\r");
        if (answer.cutShort) frame.resize(frame.size() - 2);
        SendAll(connection, frame.data(), frame.size());
      }
      while (!answer.cutShort && ::recv(connection, buffer, sizeof buffer, 0) > 0) {
      }
      waiting_ = -1;
      ::close(connection);
    }
  }

  // MSH-10 of a received message, which the acknowledgement's MSA-2 names.
  static std::string ControlIdOf(const std::string& message) {
    std::size_t at = message.find("MSH|");
    for (int field = 0; field < 9 && at != std::string::npos; ++field) at = message.find('|', at + 1);
    if (at == std::string::npos) return std::string();
    return message.substr(at + 1, message.find_first_of("|\r", at + 1) - at - 1);
  }

  std::vector<Answer> answers_;
  int listening_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> received_;
  bool released_ = false;
  std::condition_variable releasedChanged_;
  std::atomic<int> waiting_{-1};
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

  // Two records of today, made by hand (no stored message), which the first search lists.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ManagerOnADesktop::SetUp());
    ASSERT_NO_FATAL_FAILURE(MakeDatabase(
        "INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, ACCESSION_NUMBER, MODALITY, START_DATE, "
        "SCHEDULED_STATION_AE_TITLE) VALUES ('SP1', 'DOE^JANE', 'ACC1', 'CT', strftime('%Y%m%d', "
        "'now', 'localtime'), ''), ('SP2', 'ROE^RICHARD', 'ACC2', 'MR', strftime('%Y%m%d', 'now', "
        "'localtime'), '');"));
    std::ofstream(Profile(), std::ios::app)
        << "[HL7 Host]\nIP Address=127.0.0.1\nPort=" << recordReceiver_->Port() << "\n"
        << "Receiving Application=RIS\nReceiving Facility=RAD\n";
  }

  // The receiver of "Send Record To HL7 Node", the host of the profile: it refuses the first record.
  std::unique_ptr<Receiver> recordReceiver_ =
      std::make_unique<Receiver>(std::vector<Receiver::Answer>{{"AR", "unknown patient", true}, {"AA", ""}});

  // The window answers pings while `receiver` waits for the program's send to end: its wait runs
  // beside the window's event loop. A window frozen for the send answers none before the program
  // gives up the connection, after its receive time-out of 5 s.
  static void ExpectAnswersWhileTheSendWaits(InputStallProbe& probe, const Receiver& receiver) {
    ASSERT_TRUE(WaitFor([&] { return receiver.SenderWaits(); })) << "the receiver got no message";
    const std::uint64_t before = probe.Answers();
    ASSERT_TRUE(WaitFor([&] { return probe.Answers() >= before + 3; })) << "the window answered no ping";
    EXPECT_TRUE(receiver.SenderWaits()) << "the window answered only once the send had ended";
  }

  // "Compose And Send HL7 Message" open with an order typed into it; its window.
  std::string OpenComposedMessage() {
    ClickInto(ButtonPlace(kComposeAndSendButton));
    std::string dialog;
    EXPECT_TRUE(WaitFor([&] {
      dialog = DialogWindow();
      return !dialog.empty() && GeometryOf(dialog).viewable;
    })) << "no sender dialog: "
        << Errors();
    if (dialog.empty() || !Settled(dialog)) return {};
    ClickInto(DialogControlPlace(dialog, kSendTemplate, kMessageField));
    RunCommand(
        "xdotool type 'MSH|^~\\&|HIS|WARD|RIS|RAD|20261216||ORM^O01|CTL9|P|2.3.1'; xdotool key ctrl+Return; "
        "xdotool type 'PID|1||P9||DOE^JANE'");
    return dialog;
  }

  // The dialog's port set to `port`, then Send.
  void SendTo(const std::string& dialog, int port) {
    TypeInto(dialog, kSendTemplate, kPortField, std::to_string(port));
    ClickInto(DialogControlPlace(dialog, kSendTemplate, kSendButton));
  }
};
