// The HL7 message sender: the send rule, the port field, the file and clipboard texts, and sends to
// the program's own HL7 port, to python3-hl7's MLLP server and to nobody.
#include "manager/dialogs/CDlgSendHL7Message.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <thread>

#include "manager/ui/CButtonColor.h"
#include "net/hl7/HL7Sender.h"
#include "platform/Text.h"
#include "tests/manager/ManagerTestFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/WaitForState.h"
#include "tests/support/WorklistItems.h"

namespace {

// The section is shared by Open, which seeds the host and port the dialog starts with, and by the
// failed-send test, which reads back what a send stored there.
constexpr const char* kHostSection = "HL7 Host";

// Each test opens the dialog through Open, drives its widgets by control id, and then checks two
// sides: the members m_port and m_message, which hold what would be sent, and desktop.messages,
// where the fixture records the message boxes.
class HL7SenderTest : public ManagerDialogTest {
 protected:
  QLineEdit* Host() { return dialog_.ControlAs<QLineEdit>(CDlgSendHL7Message::kHostId); }
  QLineEdit* Port() { return dialog_.ControlAs<QLineEdit>(CDlgSendHL7Message::kPortId); }
  QPlainTextEdit* Message() { return dialog_.ControlAs<QPlainTextEdit>(CDlgSendHL7Message::kMessageId); }
  QPushButton* Send() { return dialog_.ControlAs<QPushButton>(CDlgSendHL7Message::kSendId); }

  // The profile is written before Create, so the fields start from these values. A failed ASSERT
  // leaves only this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
  // test as well.
  void Open(const std::string& host, int port) {
    ASSERT_TRUE(WriteProfileString(kHostSection, "IP Address", host));
    ASSERT_TRUE(WriteProfileInt(kHostSection, "Port", port));
    dialog_.Create();
  }
  // Binary mode keeps CR, 0x0B and 0x1C exactly as given. The stream is a temporary that closes at
  // the end of its statement, so the file is complete before the path is returned.
  std::string WriteBytes(const std::string& name, const std::string& bytes) {
    const std::string path = folder_.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Both limits are in milliseconds and stand before dialog_, so the dialog is destroyed first,
  // while the short limits still hold.
  ScopedSetting<std::atomic<int>> sendTimeout_{g_HL7SendTimeoutMs, 2000};
  ScopedSetting<std::atomic<int>> receiveTimeout_{g_HL7SendReceiveTimeoutMs, 2000};
  CDlgSendHL7Message dialog_;
};

TEST_F(HL7SenderTest, SendFollowsHostPortAndMessage) {
  // The language is set before Open, because the header caption is checked in its translated form.
  UseFixtureLanguage({{"Send HL7 Message", "Envoyer un message HL7"}});
  ASSERT_NO_FATAL_FAILURE(Open("ris.example", 0));
  EXPECT_EQ(Host()->text(), "ris.example");
  EXPECT_EQ(Port()->text(), "0");
  EXPECT_EQ(dialog_.ControlAs<CButtonColor>(CDlgSendHL7Message::kHeaderId)->Caption(),
            "Envoyer un message HL7");
  EXPECT_FALSE(Send()->isEnabled());

  // From here one of the three conditions is missing at a time while the other two are met, so
  // each disabled button has a single cause: first port 0, then no host, then no message.
  Message()->setPlainText("MSH|^~\\&");
  EXPECT_FALSE(Send()->isEnabled()) << "port 0 keeps Send disabled";
  Port()->setText("2575");
  EXPECT_TRUE(Send()->isEnabled());
  Host()->clear();
  EXPECT_FALSE(Send()->isEnabled());
  Host()->setText("ris.example");
  Message()->clear();
  EXPECT_FALSE(Send()->isEnabled());
  EXPECT_TRUE(desktop.messages.empty());

  // As first written, loading the host field read the port and message fields back over the
  // members still to be loaded.
  dialog_.m_host = "pacs.example";
  dialog_.m_port = 104;
  dialog_.m_message = "MSH|a\r\nPID|b";
  dialog_.UpdateData(false);
  EXPECT_EQ(dialog_.m_port, 104u);
  // A plain text edit separates its lines with LF alone, so the CR LF here shows that the load did
  // not read the field back unconverted.
  EXPECT_EQ(dialog_.m_message, "MSH|a\r\nPID|b");
  EXPECT_EQ(Port()->text(), "104");
}

TEST_F(HL7SenderTest, PortTakesDigitsAndPromptsOnceAboveTheLastPort) {
  ASSERT_NO_FATAL_FAILURE(Open("127.0.0.1", 2575));
  Message()->setPlainText("MSH|^~\\&");
  Port()->clear();
  // Keys are sent one by one through the field's own input check: 7 is taken, a is dropped, 0 is
  // taken, which leaves 70.
  QTest::keyClicks(Port(), "7a0");
  EXPECT_EQ(Port()->text(), "70") << "letters are not taken";
  // The three zeros give 700, 7000 and 70000. Only the last is above 65535, so exactly one prompt
  // is due, and m_port must fall to 0 rather than keep the 7000 of the key before.
  QTest::keyClicks(Port(), "000");
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0].text, "Please enter an integer between 0 and 65535.");
  EXPECT_EQ(dialog_.m_port, 0u) << "no send to a port the field does not show";
  EXPECT_FALSE(Send()->isEnabled());

  // The field already holds 70000, so both texts move from one value out of range to another and
  // must not prompt again.
  Port()->setText("700001");
  Port()->setText("7000011");
  EXPECT_EQ(desktop.messages.size(), 1u) << "one prompt while the field stays out of range";
  // A value in range ends the silent stretch: the port is taken at once, and the next value out of
  // range prompts anew.
  Port()->setText("7000");
  EXPECT_EQ(dialog_.m_port, 7000u);
  EXPECT_TRUE(Send()->isEnabled());
  // 65536 is the first value past the range, and the field came from 7000, so this is a fresh step
  // out of range and brings the second prompt.
  Port()->setText("65536");
  EXPECT_EQ(desktop.messages.size(), 2u);
  Port()->clear();
  EXPECT_EQ(desktop.messages.size(), 2u) << "an empty field is port 0, without a prompt";
  EXPECT_FALSE(Send()->isEnabled());
}

// All cases run on one dialog and rewrite one file, so each load must replace the message of the
// case before it. The rows also show that the last line end is dropped: MSH|a CR PID|b CR gives
// two lines and no empty third.
TEST_F(HL7SenderTest, LoadMessageFileTable) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;  // the member, as it is sent
  };
  // In the second row the CR LF after MSH|a stays a single break, the lone CR after PID|b grows to
  // CR LF, and the closing CR LF goes. 0x0B and 0x1C 0x0D are the start and end marks of an MLLP
  // frame, which a file saved from the wire may still carry.
  const Case cases[] = {
      {"CR only becomes CR LF", "MSH|a\rPID|b\r", "MSH|a\r\nPID|b"},
      {"CR LF kept; a lone CR beside it is a line end of the field too", "MSH|a\r\nPID|b\rPV1|c\r\n",
       "MSH|a\r\nPID|b\r\nPV1|c"},
      {"a trailing 0x1C 0x0D goes", "MSH|a\rPID|b\x1c\r", "MSH|a\r\nPID|b"},
      {"a leading 0x0B becomes a blank", "\x0bMSH|a\r", " MSH|a"},
  };
  ASSERT_NO_FATAL_FAILURE(Open("127.0.0.1", 2575));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(dialog_.LoadMessageFile(WriteBytes("message.hl7", c.bytes)));
    EXPECT_EQ(dialog_.m_message, c.message);
    // The widget reports LF between lines where the member holds CR LF, so the expected text is
    // reduced to LF before the comparison.
    EXPECT_EQ(Message()->toPlainText().toStdString(), ReplaceAll(c.message, "\r\n", "\n"));
    EXPECT_TRUE(Send()->isEnabled());
  }
  // An empty file counts as not read, just like a missing one. Both are told by the return value
  // alone, without a message box.
  EXPECT_FALSE(dialog_.LoadMessageFile(WriteBytes("empty.hl7", "")));
  EXPECT_FALSE(dialog_.LoadMessageFile(folder_.File("missing.hl7")));
  EXPECT_EQ(dialog_.m_message, " MSH|a") << "a file not read leaves the message";
  EXPECT_TRUE(desktop.messages.empty());
}

TEST_F(HL7SenderTest, LoadFromFileAndPasteReplaceTheMessage) {
  // File bytes are decoded by the default character set, so it is chosen before the load. In
  // ISO_IR 100 the byte 0xE9 is one letter, which the member then holds in UTF-8 as 0xC3 0xA9.
  g_DefaultCharsetIndex = 0;  // ISO_IR 100
  ASSERT_NO_FATAL_FAILURE(Open("127.0.0.1", 2575));
  // The answer is queued before the click because the file request is made and answered within it.
  desktop.openAnswers.push_back(WriteBytes("latin.hl7", "MSH|a\rPID|||Jos\xe9\r"));
  dialog_.ControlAs<QPushButton>(CDlgSendHL7Message::kLoadFromFileId)->click();
  ASSERT_EQ(desktop.openRequests.size(), 1u);
  // The filter is a list of label and pattern pairs divided by bars, with a double bar at its end.
  EXPECT_EQ(desktop.openRequests[0].filter, "HL7 Files (*.hl7,*.txt)|*.hl7;*.txt|All Files (*.*)|*.*||");
  EXPECT_EQ(dialog_.m_message, "MSH|a\r\nPID|||Jos\xc3\xa9");
  // Focus is required only while the dialog is the active window, as a widget in an inactive
  // window does not report having it.
  EXPECT_TRUE(Message()->hasFocus() || !dialog_.isActiveWindow());

  desktop.clipboard = "MSH|pasted\r\nPID|1";
  dialog_.ControlAs<QPushButton>(CDlgSendHL7Message::kPasteId)->click();
  EXPECT_EQ(dialog_.m_message, "MSH|pasted\r\nPID|1");
  // Pasting from an empty clipboard still replaces the text, so the message ends up empty and Send
  // is disabled with it.
  desktop.clipboard.clear();
  dialog_.ControlAs<QPushButton>(CDlgSendHL7Message::kPasteId)->click();
  EXPECT_EQ(dialog_.m_message, "");
  EXPECT_FALSE(Send()->isEnabled());
}

// The program's own HL7 port takes an order typed segment by segment, Ctrl+Return ending each line,
// and applies it; Return in the message field sends, and so does the keypad's Enter.
TEST_F(HL7SenderTest, OrderTypedAndSentToTheOwnHL7PortIsApplied) {
  // The received order becomes a row of this database, so it is created before the server starts.
  ASSERT_TRUE(theApp.CreateWorklistDatabase());
  ASSERT_TRUE(theApp.CreateServiceLogFile());
  const int port = FreeLoopbackPort();
  StartServer(kServerCoreName, "1", 0, "RERAZ", port, 1,
              g_ServerStrings[kServerDatabasePath]);  // "Send Acknowledgement"
  // The listener must be bound before anything is sent, or the connection could be refused merely
  // because the server was still starting.
  ASSERT_EQ(WaitForListenerBind(g_HL7Listener, 30000), 0);
  ASSERT_NO_FATAL_FAILURE(Open("127.0.0.1", port));
  // The dialog is shown and exposed first, since this test works through focus and real key events
  // rather than button clicks.
  dialog_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
  const std::string order = BuildHL7OrderMessage(Item("P-7", "DOE^JANE", "CT", "CT1"), "WL", "RAD");
  std::vector<std::string> segments;
  std::string typed;  // what the field then holds, CR LF between the segments
  // The order is cut at each CR LF. When none is left, find returns npos, min turns that into the
  // size, and start then passes the end and stops the loop. "A\r\nB\r\n" has six characters: the
  // segments start at 0 and 3, the next start is 6, and no empty third segment arises.
  for (std::size_t start = 0, end; start < order.size(); start = end + 2) {
    end = std::min(order.find("\r\n", start), order.size());
    segments.push_back(order.substr(start, end - start));
    typed += (typed.empty() ? "" : "\r\n") + segments.back();
  }
  // With fewer than two segments no Ctrl+Return would be pressed, and the test would prove nothing
  // about it.
  ASSERT_GE(segments.size(), 2u);
  Message()->setFocus();
  for (std::size_t at = 0; at < segments.size(); ++at) {
    // The break is typed between segments and not after the last, so the field has exactly one
    // block for each segment.
    if (at > 0) QTest::keyClick(Message(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(Message(), QString::fromStdString(segments[at]));
  }
  EXPECT_TRUE(desktop.messages.empty()) << "Ctrl+Return sends nothing";
  EXPECT_EQ(Message()->document()->blockCount(), static_cast<int>(segments.size()));
  EXPECT_EQ(dialog_.m_message, typed);

  // The send has finished when keyClick returns, so its message box can be checked at once.
  QTest::keyClick(Message(), Qt::Key_Return);
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0].text, "The message was sent successfully");
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Information);
  EXPECT_EQ(Message()->toPlainText().toStdString(), ReplaceAll(dialog_.m_message, "\r\n", "\n"))
      << "the message stays for another send";
  // Qt gives the keypad's Enter a key code of its own, apart from Return, so it needs its own
  // check.
  QTest::keyClick(Message(), Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_EQ(desktop.messages.size(), 2u);
  EXPECT_EQ(desktop.messages[1].text, "The message was sent successfully");

  // The order read from its segments; sent again, it is the same order and adds no row.
  const std::vector<WorklistItem> rows =
      WaitForWorklistRows(BuildWorklistSelect("", "P-7", "", "", "", "", "", ""), 1);
  ASSERT_EQ(rows.size(), 1u);
  for (const WorklistItem& row : rows) {
    EXPECT_EQ(row.PATIENT_NAME, "DOE^JANE");
    EXPECT_EQ(row.MODALITY, "CT");
  }
}

TEST_F(HL7SenderTest, FailedSendStillStoresHostAndPort) {
  // ListenOnLoopback fills in the port it bound. Closing its socket frees that port, so the
  // connect is refused.
  int port = 0;
  ::close(ListenOnLoopback(port));  // a port nobody listens on
  // The profile starts with another host and port 0, so the values read back at the end can only
  // come from the send.
  ASSERT_NO_FATAL_FAILURE(Open("ris.example", 0));
  Host()->setText("127.0.0.1");
  Port()->setText(QString::number(port));
  Message()->setPlainText("MSH|^~\\&");
  Send()->click();
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0].text,
            "The message could not be sent\nThe connection to the receiver could not be made");
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Error);
  EXPECT_EQ(GetProfileString(kHostSection, "IP Address", ""), "127.0.0.1");
  EXPECT_EQ(GetProfileInt(kHostSection, "Port", 0), port);
}

// python3-hl7's MLLP server receives exactly the frame's bytes, reads the message and acknowledges it.
// The editor's line ends go out as CR alone: a CR LF's LF was sent, which a strict receiver reads as
// the first byte of the next segment's name.
class HL7SenderPeerTest : public HL7SenderTest {
 protected:
  // The check runs before the base SetUp, and GTEST_SKIP returns from here, so a machine without
  // the library skips the test instead of failing it. The shell prints the import's errors and
  // exit status together, so only a silent, successful import yields exactly "0\n".
  void SetUp() override {
    if (::access("/usr/bin/python3", X_OK) != 0 ||
        RunCommand("/usr/bin/python3 -c 'import hl7.mllp' 2>&1; echo $?") != "0\n")
      GTEST_SKIP() << "no python3-hl7 under /usr/bin";
    HL7SenderTest::SetUp();
    ASSERT_TRUE(theApp.CreateWorklistDatabase());  // the sender keeps each answer beside it
  }

  // The answers the sender kept in the dated log folders.
  std::vector<std::string> KeptAnswers() const {
    // The directory walk has no fixed order, so callers may count the answers or check each one,
    // but must not rely on which comes first.
    std::vector<std::string> answers;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(LogFolder(g_ServerStrings[kServerDatabasePath])))
      if (entry.is_regular_file() &&
          entry.path().filename().string().find(" - Message ") != std::string::npos)
        answers.push_back(ReadFile(entry.path().string()));
    return answers;
  }

  // Starts the receiver, sends the dialog's message to it and returns what it recorded. The receiver
  // answers with `code` ("none": no answer) and MSA-3 `text`.
  std::string SendToPeer(const std::string& encoding, const std::string& code = "AA",
                         const std::string& text = "") {
    const std::string portFile = folder_.File("peer.port");
    const std::string record = folder_.File("peer.record");
    // Both files go before the receiver starts. A test may send several times, and a port file
    // left from the last round would be read as the new receiver's port.
    std::filesystem::remove(portFile);
    std::filesystem::remove(record);
    const pid_t peer = SpawnProgram({"/usr/bin/python3", RERAZ_SOURCE_DIR "/tests/interop/mllp_peer.py",
                                     "receive", portFile, record, encoding, code, text},
                                    "", PeerErrors::Shown);
    EXPECT_GT(peer, 0);
    std::string port;
    // The receiver announces its port by writing this file, so waiting for a readable value also
    // waits until it has started. If none comes, port stays empty and the next check reports it.
    WaitForState([&] { return static_cast<bool>(std::ifstream(portFile) >> port); });
    EXPECT_FALSE(port.empty()) << "the receiver did not start";
    Host()->setText("127.0.0.1");
    Port()->setText(QString::fromStdString(port));
    // The click returns once the answer has arrived or the receive limit has passed, so the wait
    // for the receiver comes after it.
    Send()->click();
    int status = 0;
    ::waitpid(peer, &status, 0);
    // The receiver has ended by now, so its record is complete when it is read. The checks here
    // are EXPECTs because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return ReadFile(record);
  }
};

TEST_F(HL7SenderPeerTest, BytesAreExactInTheDefaultCharacterSetAndTheAckComesBack) {
  ASSERT_NO_FATAL_FAILURE(Open("", 0));
  struct Case {
    int charset;
    const char* encoding;
    const char* name;  // PID-5 as bytes on the wire, in hex
  };
  // The same name goes out in two character sets: its last letter is the single byte e9 in Latin-1
  // and the two bytes c3 a9 in UTF-8.
  for (const Case& c : {Case{0, "latin-1", "4a6f73e9"}, Case{10, "utf-8", "4a6f73c3a9"}}) {
    SCOPED_TRACE(c.encoding);
    // The cases pick character sets by index, so this guards against a reordered table making them
    // test a different set.
    ASSERT_EQ(g_CharacterSets[static_cast<std::size_t>(c.charset)].definedTerm,
              c.charset == 0 ? "ISO_IR 100" : "ISO_IR 192");
    g_DefaultCharsetIndex = c.charset;
    desktop.messages.clear();
    Message()->setPlainText(
        "MSH|^~\\&|RIS|RAD|WL|HOSP|20261215080000||ORM^O01|CTL9|P|2.3\nPID|1||P-9||Jos\xc3\xa9");
    const std::string record = SendToPeer(c.encoding);
    // The expected bytes in hex. The text was set with LF between its segments, while here a
    // single 0d stands between 2e33, the end of "2.3", and 504944, "PID".
    const std::string payload =
        "4d53487c5e7e5c267c5249537c5241447c574c7c484f53507c32303236313231353038303030307c7c4f524d5e4f30317c"
        "43544c397c507c322e330d5049447c317c7c502d397c7c" +
        std::string(c.name);
    // The newline after the payload pins its end, so a stray CR or LF behind the last segment
    // would fail too.
    EXPECT_NE(record.find("payload " + payload + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("MSH-9 ORM^O01\nMSH-10 CTL9\nPID-5 Jos\xc3\xa9\n"), std::string::npos) << record;
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, "The message was sent successfully");
  }
  // One answer is kept for each of the two sends, and its MSA segment repeats CTL9, the control id
  // from MSH-10.
  const std::vector<std::string> answers = KeptAnswers();
  ASSERT_EQ(answers.size(), 2u);
  for (const std::string& answer : answers)
    EXPECT_NE(answer.find("\rMSA|AA|CTL9\r"), std::string::npos) << answer;
}

// The dialog once said "The message was sent successfully" to every answer, and to none.
TEST_F(HL7SenderPeerTest, TheBoxSaysWhatTheReceiverAnswered) {
  ASSERT_NO_FATAL_FAILURE(Open("", 0));
  // This overrides the fixture's two seconds. It shortens the case without an answer and fixes the
  // number in its text, as 1000 ms is shown as 1 seconds.
  ScopedSetting receiveTimeout(g_HL7SendReceiveTimeoutMs, 1000);
  Message()->setPlainText(
      "MSH|^~\\&|RIS|RAD|WL|HOSP|20261215080000||ORM^O01|CTL9|P|2.3\nPID|1||P-9||Jos\xc3\xa9");
  struct Case {
    const char* code;
    const char* text;  // MSA-3, in the message's character set (Latin-1)
    const char* shown;
    MessageIcon icon;
  };
  // Only AA counts as success. AE and AR show the code followed by the receiver's text, whose
  // Latin-1 bytes must reach the box as UTF-8.
  const Case cases[] = {
      {"AA", "", "The message was sent successfully", MessageIcon::Information},
      {"AE", "unknown patient Jos\xc3\xa9",
       "The receiver refused the message\nAE: unknown patient Jos\xc3\xa9", MessageIcon::Error},
      {"AR", "unsupported message type", "The receiver refused the message\nAR: unsupported message type",
       MessageIcon::Error},
      {"none", "", "The receiver did not answer within 1 seconds", MessageIcon::Error},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the single box counted below belongs to this send.
    desktop.messages.clear();
    SendToPeer("latin-1", c.code, c.text);
    ASSERT_EQ(desktop.messages.size(), 1u) << c.code;
    EXPECT_EQ(desktop.messages[0].text, c.shown) << c.code;
    EXPECT_EQ(desktop.messages[0].icon, c.icon) << c.code;
  }
  // One hold is counted for each send, whether it was accepted, refused or left unanswered.
  EXPECT_EQ(desktop.inputHolds, static_cast<int>(std::size(cases)));
}

}  // namespace
