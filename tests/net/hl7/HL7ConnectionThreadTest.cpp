// The MLLP order server, one message per connection as a sender that closes sends it: framing,
// the database step by order control code, the acknowledgement and the raw message files.
#include "net/hl7/HL7Connection.h"

#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "net/ConnectionLimits.h"
#include "net/Socket.h"
#include "net/hl7/Mllp.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/MllpPeer.h"
#include "worklist/HL7Message.h"
#include "worklist/KeptWorklistConnections.h"

namespace {

struct UnframeCase {
  const char* name;
  std::string received;
  bool accepted;
  std::string payload;
};

TEST(MllpFraming, FrameTestAndPayload) {
  const UnframeCase cases[] = {
      {"whole frame", "\x0bMSH|x\x1c\x0d", true, "MSH|x"},
      {"no start byte", "MSH|x\x1c\x0d", true, "MSH|x"},
      {"no final CR", "\x0bMSH|x\x1c", true, "MSH|x"},
      {"two bytes ending in FS", "a\x1c", true, "a"},
      {"FS alone", "\x1c", false, ""},
      {"FS CR alone is too short", "\x1c\x0d", false, ""},
      {"three bytes with end block", "\x0b\x1c\x0d", true, ""},
      {"no end block", "\x0bMSH|x", false, ""},
      {"CR without FS", "MSH|x\x0d", false, ""},
      // Regression: a broken frame and the order behind it were parsed as one message, the broken
      // order's header first.
      {"a start byte begins the frame again", "\x0b\x0bMSH\x1c\x0d", true, "MSH"},
      {"a broken frame before a good one", "\x0bMSH|a\x1d\x0d\x0bMSH|b\x1c\x0d", true, "MSH|b"},
      {"cut at the first FS", "MSH|a\x1cjunk\x1c\x0d", true, "MSH|a"},
  };
  for (const UnframeCase& test : cases) {
    std::string payload = "untouched";
    EXPECT_EQ(MllpUnframe(test.received, payload), test.accepted) << test.name;
    EXPECT_EQ(payload, test.accepted ? test.payload : "untouched") << test.name;
  }
  EXPECT_EQ(MllpFrame("MSH|a"), std::string("\x0bMSH|a\x1c\x0d"));
  EXPECT_TRUE(MllpEndsWithEndBlock("x\x1c"));
  EXPECT_TRUE(MllpEndsWithEndBlock("x\x1c\x0d"));
  EXPECT_FALSE(MllpEndsWithEndBlock("x\x0d"));
  EXPECT_FALSE(MllpEndsWithEndBlock(""));
}

class HL7ConnectionThreadTest : public HL7ServerFixture {
 protected:
  // One connection to the HL7 listener. `pieces` are sent in order, `pause` apart; the sending side
  // is then closed. Returns every byte the server sent before it closed the connection.
  std::string Serve(const std::vector<std::string>& pieces,
                    std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    MllpPeer peer(port_);
    EXPECT_TRUE(peer.Connected());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(pause);
      peer.Send(pieces[i]);
    }
    peer.CloseSending();
    return peer.UntilClosed();
  }
  std::string Serve(const std::string& message) { return Serve(std::vector<std::string>{message}); }

  // The acknowledgement the parser builds for the text, framed: AA without a reason, else AE.
  static std::string ExpectedAcknowledgement(const std::string& text, const char* why = nullptr,
                                             int code = 0) {
    const HL7Message message(text);
    const HL7Refusal refusal{why == nullptr ? "" : why, code};
    return MllpFrame(ConvertMessageToCharset(
        why == nullptr ? message.Acknowledgement(HL7AcknowledgementCode::Accept)
                       : message.Acknowledgement(HL7AcknowledgementCode::Error, &refusal),
        DefaultCharset()));
  }
};

TEST_F(HL7ConnectionThreadTest, NewOrderIsInsertedAndAcknowledgedFramed) {
  const WorklistItem order = Order();
  const std::string text = OrderText(order, "NW", "AL");
  const std::string reply = Serve(MllpFrame(ConvertMessageToCharset(text, DefaultCharset())));

  EXPECT_EQ(reply, ExpectedAcknowledgement(text));
  ASSERT_GE(reply.size(), 3u);
  EXPECT_EQ(reply.front(), '\x0b');
  EXPECT_EQ(reply.substr(reply.size() - 2), "\x1c\x0d");
  EXPECT_NE(reply.find("\rMSA|AA|"), std::string::npos);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PATIENT_NAME, order.PATIENT_NAME);  // converted from Latin 1 ("ü" is one byte)
  EXPECT_EQ(rows[0].ACCESSION_NUMBER, order.ACCESSION_NUMBER);
  EXPECT_EQ(rows[0].MESSAGE, text);
}

struct OrderControlCase {
  const char* code;
  bool rowBefore;
  bool createIfUpdateFailed;
  // Null for AA; else the reason of the AE and its HL7 error code.
  const char* refusal;
  int errorCode;
  std::size_t rowsAfter;
  bool descriptionChanged;
};

TEST_F(HL7ConnectionThreadTest, DatabaseStepByOrderControlCode) {
  const OrderControlCase cases[] = {
      {"NW", false, false, nullptr, 0, 1, true},
      {"", false, false, nullptr, 0, 1, true},
      {"SC", true, false, nullptr, 0, 1, true},
      {"XO", true, false, nullptr, 0, 1, true},
      {"RE", true, false, nullptr, 0, 1, true},
      {"SC", false, true, nullptr, 0, 1, true},
      {"SC", false, false, "order not found", 204, 0, false},
      {"CA", true, false, nullptr, 0, 0, false},
      {"CA", false, false, nullptr, 0, 0, false},
      {"OC", true, true, "unsupported order control code", 103, 1, false},
      {"ZZ", false, true, "unsupported order control code", 103, 0, false},
  };
  for (const OrderControlCase& test : cases) {
    SCOPED_TRACE(std::string("order control \"") + test.code + "\"");
    ASSERT_TRUE(CreateWorklistDatabaseFile(databasePath_ + ".new"));
    ASSERT_TRUE(PrepareWorklistDatabase(databasePath_ + ".new"));
    // A database file is replaced only while nothing holds it open (a kept connection's write-ahead
    // log would otherwise be read into the new file), as a site replaces it with the service stopped.
    KeptWorklistConnections::CloseAll();
    std::filesystem::rename(databasePath_ + ".new", databasePath_);
    g_CreateNewRecordIfUpdateFailed.store(test.createIfUpdateFailed);
    // The row as an earlier order message left it.
    WorklistItem order = HL7Message(OrderText(Order())).item;
    if (test.rowBefore) {
      ASSERT_TRUE(InsertWorklistRecord(order));
    }

    WorklistItem changed = Order();
    changed.SCHEDULED_PROCEDURE_STEP_DESCRIPTION = "CT HEAD WITH CONTRAST";
    const std::string text = OrderText(changed, test.code, "AL");
    const std::string reply = Serve(MllpFrame(ConvertMessageToCharset(text, DefaultCharset())));

    EXPECT_EQ(reply, ExpectedAcknowledgement(text, test.refusal, test.errorCode));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), test.rowsAfter);
    if (!rows.empty()) {
      EXPECT_EQ(rows[0].SCHEDULED_PROCEDURE_STEP_DESCRIPTION,
                test.descriptionChanged ? changed.SCHEDULED_PROCEDURE_STEP_DESCRIPTION
                                        : order.SCHEDULED_PROCEDURE_STEP_DESCRIPTION);
    }
  }
}

TEST_F(HL7ConnectionThreadTest, AcknowledgementOnlyWhenWanted) {
  // MSH-16 as HL7 table 0155 has it; "Send Acknowledgement" answers every message, and so does HL7's
  // original mode, MSH-15 and MSH-16 both empty, which once got no answer under setting 0: the
  // sender waited out its time-out and sent again, and a refused order was never reported.
  struct Case {
    bool always;
    const char* commitAcknowledgement;  // MSH-15
    const char* acceptAcknowledgement;  // MSH-16
    const char* orderControl;           // "OC" is refused
    bool answered;
  };
  const Case cases[] = {
      {false, "", "AL", "NW", true},  {false, "", "AL", "OC", true},  {false, "", "SU", "NW", true},
      {false, "", "SU", "OC", false}, {false, "", "ER", "NW", false}, {false, "", "ER", "OC", true},
      {false, "", "NE", "NW", false}, {false, "", "NE", "OC", false}, {false, "", "al", "NW", false},
      {false, "", "", "NW", true},    {false, "", "", "OC", true},    {false, "AL", "", "NW", false},
      {false, "NE", "", "OC", false}, {true, "", "", "NW", true},     {true, "", "NE", "OC", true},
  };
  int n = 0;
  std::size_t applied = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string("MSH-15 \"") + test.commitAcknowledgement + "\", MSH-16 \"" +
                 test.acceptAcknowledgement + "\", order control " + test.orderControl + ", always " +
                 (test.always ? "on" : "off"));
    g_AlwaysAcknowledge.store(test.always);
    const std::string text = WithField(OrderText(Order(++n), test.orderControl, test.acceptAcknowledgement),
                                       "MSH", 14, test.commitAcknowledgement);
    const std::string reply = Serve(MllpFrame(ConvertMessageToCharset(text, DefaultCharset())));
    EXPECT_EQ(!reply.empty(), test.answered);
    if (!reply.empty()) {
      EXPECT_NE(reply.find(std::string("MSA|") + (test.orderControl == std::string("NW") ? "AA" : "AE")),
                std::string::npos);
    }
    if (test.orderControl == std::string("NW")) ++applied;
  }
  EXPECT_EQ(Rows().size(), applied);  // applied whether answered or not
}

TEST_F(HL7ConnectionThreadTest, FramingVariantsOnTheWire) {
  const std::string bytes = OrderBytes(Order(1), "NW", "AL");
  EXPECT_FALSE(Serve(bytes + "\x1c\x0d").empty()) << "without the start byte";
  EXPECT_FALSE(Serve("\x0b" + OrderBytes(Order(2), "NW", "AL") + "\x1c").empty()) << "without the final CR";
  EXPECT_FALSE(Serve("\x0b\r\n\r\n" + OrderBytes(Order(3), "NW", "AL") + "\x1c\x0d").empty())
      << "blank lines before MSH";
  EXPECT_EQ(Rows().size(), 3u);

  // Without an end block the sender's close ends the message: kept, not applied, not answered.
  EXPECT_TRUE(Serve("\x0b" + OrderBytes(Order(4), "NW", "AL")).empty());
  // No MSH: nothing to apply; no header names an acknowledgement type, so HL7's original mode
  // answers it.
  EXPECT_EQ(Serve(MllpFrame("PID|1||X\r")),
            MllpFrame("MSH|^~\\&|||||||ACK||P|2.3.1\rMSA|AR||no message header|||100^no message header\r"));
  // A header alone holds no order.
  EXPECT_EQ(Serve(MllpFrame("MSH|^~\\&|HIS|H|RIS|R|20261215||ORM^O01|1|P|2.3.1||||AL\r")),
            MllpFrame("MSH|^~\\&|RIS|R|HIS|H|20261215||ACK^O01|1|P|2.3.1||||AL\r"
                      "MSA|AR|1|no order in message|||101^no order in message\r"));
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(HL7ConnectionThreadTest, MessageInPiecesIsAppliedLikeAWholeOne) {
  const std::string framed = MllpFrame(OrderBytes(Order(), "NW", "AL"));
  const std::size_t half = framed.find("\rPID") + 1;
  const std::string reply = Serve({framed.substr(0, half), framed.substr(half, 10), framed.substr(half + 10)},
                                  std::chrono::milliseconds(200));
  EXPECT_NE(reply.find("MSA|AA|"), std::string::npos);
  EXPECT_EQ(Rows().size(), 1u);
  ASSERT_EQ(MessageFiles().size(), 1u);
  EXPECT_EQ(ReadFile(MessageFiles()[0]), framed);
}

TEST_F(HL7ConnectionThreadTest, MissingDatabaseIsAnApplicationError) {
  std::filesystem::remove(databasePath_);
  const std::string text = OrderText(Order(), "NW", "AL");
  EXPECT_EQ(Serve(MllpFrame(ConvertMessageToCharset(text, DefaultCharset()))),
            ExpectedAcknowledgement(text, "database unavailable", 207));
  EXPECT_FALSE(std::filesystem::exists(databasePath_));
}

TEST_F(HL7ConnectionThreadTest, OneRawFilePerMessageOfMoreThanOneByte) {
  const std::vector<std::string> messages = {
      MllpFrame(OrderBytes(Order(1), "NW", "AL")),  // applied
      MllpFrame(OrderBytes(Order(2), "OC", "AL")),  // refused
      "\x0bno end block",                           // rejected by the frame test
      "ab",                                         // two bytes
  };
  for (const std::string& message : messages) Serve(message);
  Serve("x");  // one byte: no file
  Serve("");   // nothing at all: no file

  const auto files = MessageFiles();
  ASSERT_EQ(files.size(), messages.size());
  std::uint32_t last = 0;
  {
    std::lock_guard<ServerMutex> lock(g_SequenceMutex);
    last = g_SequenceCounter;
  }
  const std::regex name("[0-9]{6} - Message ([0-9A-F]{4,})H\\.txt");
  std::vector<std::string> contents;
  std::vector<std::uint32_t> numbers;
  for (const auto& file : files) {
    std::smatch match;
    const std::string filename = file.filename().string();
    ASSERT_TRUE(std::regex_match(filename, match, name)) << filename;
    numbers.push_back(static_cast<std::uint32_t>(std::stoul(match[1], nullptr, 16)));
    contents.push_back(ReadFile(file));
  }
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers.back(), last);  // the counter shared with the association names
  EXPECT_EQ(numbers.front(), last - messages.size() + 1);
  for (const std::string& message : messages)
    EXPECT_NE(std::find(contents.begin(), contents.end(), message), contents.end()) << "kept byte for byte";
  // Each file lies in the dated folder of today.
  EXPECT_EQ(files[0].parent_path().parent_path().parent_path().parent_path(),
            std::filesystem::path(folder_ + ".Log Files"));
}

// The raw file is written behind the answer; a stop right after the answer still leaves it whole.
TEST_F(HL7ConnectionThreadTest, RawFileWrittenBehindTheAnswerSurvivesAStop) {
  const std::string framed = MllpFrame(OrderBytes(Order(), "NW", "AL"));
  MllpPeer peer(port_);
  ASSERT_TRUE(peer.Send(framed));
  EXPECT_NE(peer.Answer().find("MSA|AA|"), std::string::npos);
  ShutdownServer();
  EXPECT_EQ(RunningConnectionThreads(), 0) << "the stop waited for the file's writer";
  ASSERT_EQ(MessageFiles().size(), 1u);
  EXPECT_EQ(ReadFile(MessageFiles()[0]), framed);
}

// Regression: a small order that came while large ones waited was committed in one transaction with
// them, after they were all written: under load its answer waited for seconds. Small orders now
// commit before the large ones that wait, and each large one alone (the rows' keys tell the order).
TEST_F(HL7ConnectionThreadTest, SmallOrdersCommitBeforeTheLargeOnesThatWait) {
  // Another writer holds the file: the first order's commit waits for it, and the next ones queue.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open_v2(databasePath_.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto send = [this](int n, std::size_t extra) {
    std::string text = OrderText(Order(n), "NW", "AL");
    if (extra > 0) text += "OBX|1|TX|||" + std::string(extra, 'X') + "\r";
    return std::async(std::launch::async,
                      [this, framed = MllpFrame(ConvertMessageToCharset(text, DefaultCharset()))] {
                        MllpPeer peer(port_, 60000);
                        peer.Send(framed);
                        return peer.Answer();
                      });
  };
  std::vector<std::future<std::string>> answers;
  const std::size_t sizes[] = {0, 2 * 1024 * 1024, 2 * 1024 * 1024, 0, 0};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    answers.push_back(send(static_cast<int>(i + 1), sizes[i]));
    ASSERT_TRUE(WaitForState([&] { return HL7MessagesBeingApplied() == i + 1; }));
  }
  sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  for (auto& answer : answers) EXPECT_NE(answer.get().find("\rMSA|AA|"), std::string::npos);

  std::vector<std::string> committed;
  for (const WorklistItem& row : Rows()) committed.push_back(row.PATIENT_ID);
  const std::vector<std::string> expected = {"P00001", "P00004", "P00005", "P00002", "P00003"};
  EXPECT_EQ(committed, expected);
  ASSERT_EQ(MessageFiles().size(), 5u);
  for (const auto& file : MessageFiles()) EXPECT_EQ(ReadFile(file).back(), '\x0d') << "each raw file whole";
}

TEST_F(HL7ConnectionThreadTest, OverlongMessageIsDiscarded) {
  std::string message = "\x0b" + OrderBytes(Order(), "NW", "AL");
  message += std::string(kMaxHL7MessageSize, 'Z');
  message += "\x1c\x0d";
  EXPECT_TRUE(Serve(message).empty());
  EXPECT_TRUE(MessageFiles().empty());
  EXPECT_TRUE(Rows().empty());
}

// The limit counted the frame's start byte and end block: messages of 16,777,214 and 16,777,215
// bytes were closed without an answer. It counts the message between them.
TEST_F(HL7ConnectionThreadTest, AMessageOfTheLimitsSizeIsTakenAndOneByteMoreIsNot) {
  // An order of `size` bytes, its last segment an OBX padded to fit; ASCII, stored as it came.
  const auto ofSize = [&](int n, std::size_t size) {
    WorklistItem order = Order(n);
    order.PATIENT_NAME = "DOE^JOHN";
    std::string message = OrderBytes(order, "NW", "AL") + "OBX|1|TX|||";
    message += std::string(size - message.size() - 1, 'Z');
    return message + "\r";
  };
  // A message this large takes a while to parse and store in the test build: the answer is awaited
  // far longer than a small one's.
  const auto serveLarge = [&](const std::string& message) {
    MllpPeer peer(port_, 300000);
    peer.Send(MllpFrame(message));
    peer.CloseSending();
    return peer.UntilClosed();
  };
  const std::size_t taken[] = {kMaxHL7MessageSize - 2, kMaxHL7MessageSize - 1, kMaxHL7MessageSize};
  int n = 0;
  for (const std::size_t size : taken) {
    SCOPED_TRACE(size);
    const std::string message = ofSize(++n, size);
    ASSERT_EQ(message.size(), size);
    const std::string reply = serveLarge(message);
    EXPECT_NE(reply.find(Format("\rMSA|AA|CTLP%05d", n)), std::string::npos) << reply.substr(0, 200);
  }
  EXPECT_TRUE(serveLarge(ofSize(++n, kMaxHL7MessageSize + 1)).empty()) << "closed without an answer";
  std::vector<std::size_t> stored;
  for (const WorklistItem& row : Rows()) stored.push_back(row.MESSAGE.size());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, std::vector<std::size_t>(std::begin(taken), std::end(taken)));
  EXPECT_EQ(MessageFiles().size(), std::size(taken));
}

// A stray end byte before the first frame was taken for a message of its own: the connection was
// closed, and the whole order behind it, in the same read, was never answered or stored.
TEST_F(HL7ConnectionThreadTest, BytesOutsideAFrameAreSkippedAndTheOrderBehindThemIsAnswered) {
  const struct {
    const char* what;
    std::string before;
  } cases[] = {{"a stray end byte", "\x1c"},
               {"a stray end block", "\x1c\x0d"},
               {"a stray CR", "\x0d"},
               {"CR LF and an end byte", "\x0d\x0a\x1c"}};
  testing::internal::CaptureStderr();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const WorklistItem order = Order(++n);
    const std::string text = OrderText(order, "NW", "AL");
    EXPECT_EQ(Serve(c.before + MllpFrame(ConvertMessageToCharset(text, DefaultCharset()))),
              ExpectedAcknowledgement(text));
  }
  // On a kept connection, between two frames too.
  {
    MllpPeer peer(port_);
    const std::string first = OrderText(Order(++n), "NW", "AL");
    peer.Send(MllpFrame(ConvertMessageToCharset(first, DefaultCharset())));
    EXPECT_EQ(peer.Answer(), ExpectedAcknowledgement(first));
    const std::string second = OrderText(Order(++n), "NW", "AL");
    peer.Send("\x1c" + MllpFrame(ConvertMessageToCharset(second, DefaultCharset())));
    EXPECT_EQ(peer.Answer(), ExpectedAcknowledgement(second));
  }
  EXPECT_EQ(Rows().size(), static_cast<std::size_t>(n));
  EXPECT_EQ(MessageFiles().size(), static_cast<std::size_t>(n)) << "noise leaves no raw file";
  const std::string journal = testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = journal.find("outside a frame", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << "at most one line a minute: " << journal;
  EXPECT_NE(
      journal.find("HL7 peer 127.0.0.1 sent 1 byte(s) outside a frame (the first 0x1C), skipped as noise"),
      std::string::npos)
      << journal;
}

// Noise before the first frame is no message, but it holds the connection no longer than one: a
// peer that trickles stray end bytes is closed by the message's deadline from the first of them.
TEST_F(HL7ConnectionThreadTest, NoiseTrickledBeforeAFrameIsClosedByTheMessagesDeadline) {
  const ScopedSetting<std::atomic<int>> deadline(g_HL7MessageDeadlineMs, 300);
  MllpPeer peer(port_);
  ASSERT_TRUE(peer.Connected());
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  // Bounded: far past the deadline, a peer still served is a fault.
  while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    closed = !peer.Send("\x1c");
    pollfd readable{peer.Descriptor(), POLLIN, 0};
    closed = closed || ::poll(&readable, 1, 50) > 0;
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(peer.UntilClosed().empty()) << "nothing answered";
  EXPECT_TRUE(MessageFiles().empty());
}

TEST_F(HL7ConnectionThreadTest, SilentPeerIsClosedAfterTheTimeout) {
  const ScopedSetting<std::atomic<int>> timeout(g_HL7ConnectionTimeoutMs, 200);
  MllpPeer peer(port_);
  peer.Send("\x0b" + OrderBytes(Order(), "NW", "AL"));
  EXPECT_TRUE(peer.ClosedByServer()) << "closed by the server, nothing sent";
  EXPECT_EQ(MessageFiles().size(), 1u);
  EXPECT_TRUE(Rows().empty());
}

}  // namespace
