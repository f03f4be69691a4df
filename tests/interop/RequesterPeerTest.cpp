// The worklist query and verification clients against dcmtk's wlmscpfs (worklist items made with
// dump2dcm), against a peer that accepts and then stays silent, and through the command-line
// driver; the association logs are read back line by line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/ScriptedProvider.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/LogWriteQueue.h"
#include "net/MCNetAAssociate.h"
#include "net/UpperLayerPdu.h"
#include "net/requester/MCEchoSCU.h"
#include "net/requester/MCWorklistSCU.h"
#include "platform/ServerState.h"
#include "tests/support/DcmtkWorklistServer.h"
#include "tests/support/ServerHarness.h"
#include "worklist/WorklistItem.h"

namespace {

namespace fs = std::filesystem;

// Serves two purposes: a port to hand to storescp on its command line, and a port nobody listens
// on, so that connecting to it is refused.
std::uint16_t FreePort() { return static_cast<std::uint16_t>(FreeLoopbackPort()); }

using Item = DcmtkWorklistItem;
using WorklistServer = DcmtkWorklistServer;

// Accepts one association (its A-ASSOCIATE-AC sent in two pieces), then hands every later chunk
// to `answer`; the silent peer answers nothing.
class ScriptedPeer {
 public:
  using Answer = std::function<void(int connection)>;

  // Everything up to `listen` runs on the caller's thread, so `port` is set and the kernel takes
  // connections by the time the constructor returns. A client may connect at once, even if the new
  // thread has not reached `accept` yet.
  explicit ScriptedPeer(Answer answer = nullptr) : answer(std::move(answer)) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `address` is still zero from the value initialisation, which lets the kernel
    // choose a free one. Tests with several peers therefore never compete for a fixed number.
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    // Reads back the port the kernel chose. It comes in network byte order, hence the `ntohs` when
    // it is stored.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    listen(listener, 1);
    // Started last, because `Serve` reads `listener` and `answer` on the new thread without a
    // lock. Neither member is written again after this line.
    thread = std::thread([this] { Serve(); });
  }
  // The shutdown makes an `accept` that no client has reached return with an error, so the join
  // cannot wait for a connection that never comes. With a client connected, the join lasts until
  // that client closes or the receive time-out expires. The listener is closed only after the
  // join, so the thread never uses a descriptor number that has been given away.
  ~ScriptedPeer() {
    shutdown(listener, SHUT_RDWR);
    thread.join();
    close(listener);
  }

  std::uint16_t port = 0;
  // Counted on the serving thread and read by the test while that thread may still be running,
  // hence atomic.
  std::atomic<std::size_t> receivedBytes{0};

 private:
  // Runs on the peer's own thread and serves a single connection. The bytes are gathered until
  // they form a complete A-ASSOCIATE-RQ, which is accepted; from then on each chunk goes to
  // `answer`, or is only counted when there is none.
  void Serve() {
    const int connection = accept(listener, nullptr, nullptr);
    // A negative result is the normal end of a peer to which no client connected: the destructor
    // has shut the listener down.
    if (connection < 0) return;
    const timeval timeout{30, 0};  // a client that never gives up fails the test, never hangs it
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    MCNetAAssociate negotiation;
    AssociateRequestHeader header{};
    MCNetAssociationData association;
    std::atomic<bool> stop{false};
    std::vector<std::uint8_t> received;
    std::uint8_t chunk[4096];
    std::uint32_t consumed = 0;
    bool accepted = false;
    // Ends when the client closes (0 bytes) or when `recv` fails (-1), which includes the 30 s
    // receive time-out.
    for (ssize_t got; (got = recv(connection, chunk, sizeof chunk, 0)) > 0;) {
      receivedBytes += static_cast<std::size_t>(got);
      // TCP may deliver the request in several chunks, so the parser is given everything received
      // so far and is tried again after each chunk until it succeeds.
      received.insert(received.end(), chunk, chunk + got);
      if (!accepted && negotiation.ParseAssociateRequest(received.data(), received.size(), stop, header,
                                                         association, consumed)) {
        std::unique_ptr<MCNetData> accept = negotiation.BuildAssociateAccept(header, association);
        // A PDU header has 6 bytes (type, reserved, 4 of length), so 7 bytes end one byte into the
        // body. A client that took the first read for the whole answer would fail here.
        // MSG_NOSIGNAL turns a write to a client that has gone into an error instead of a SIGPIPE
        // that would end the test program.
        send(connection, accept->data, 7, MSG_NOSIGNAL);
        // The pause keeps the two pieces from arriving together in one read of the client.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send(connection, accept->data + 7, accept->size - 7, MSG_NOSIGNAL);
        accepted = true;
      } else if (accepted && answer) {
        // Called once per chunk received, not once per PDU: a request that arrives in two reads
        // calls it twice. The chunk that completes the association request is not passed on.
        answer(connection);
      }
    }
    close(connection);
  }

  // An empty function is the silent peer: it converts to false in `Serve`, so nothing is sent
  // after the accept.
  Answer answer;
  int listener = -1;
  std::thread thread;
};

// One association log as read from disk: the bare file name, whose ending tells the result, and
// the text split at CR LF with the line ends removed.
struct LogFile {
  std::string name;
  std::vector<std::string> lines;
};

// What the operator is told of each kind of answer, and what the peer saw of the client: a refused
// context carries no request, the association is released unused; a rejection is not answered; an
// A-ABORT is followed by nothing; only success, or a warning, answers a query, the matches before
// a failure kept. Driven through the clients' entry points, which is all the dialog adds to them.
struct PeerCase {
  // Shown in the trace of a failing check, with " (driver)" added for the second run, so it should
  // tell the rows of a table apart.
  const char* what;
  // True runs the verification client and false the worklist query; the driver is called with
  // "echo" or "find" to match.
  bool echo;
  // Passed to ScriptedProvider as it stands. The words choose how the peer treats the association
  // and what it answers.
  std::vector<std::string> script;
  // Also decides which ending the log's file name must have. Success together with a non-empty
  // `reason` means a warning is expected.
  bool succeeded;
  std::string reason;              // beneath the localised "Failed operation", and in the log
  // In ascending order, because `Names` sorts what it collects. The driver run compares only how
  // many there are.
  std::vector<std::string> names;  // the matches the query hands on
  std::vector<std::string> peer;   // what the peer received and sent, in order
  int timeoutSeconds = 30;         // the client's; a case ends well within 4 times it
};

// Gives each test its own temporary folder, in which the association logs are written, and puts
// the process-wide settings back afterwards. The helpers read the logs back, reduce them to their
// steps and compare those; `RunCases` drives tables of `PeerCase` through both the classes and the
// command-line program.
class RequesterPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The third string is the AE title the clients call with, as the test of a 17-character title
    // shows. The fourth places the database in the temporary folder, beneath which `Logs` looks
    // for ".Log Files".
    g_ServerStrings.SetAll({"RerazWorklistServer", "1.0.0", "RERAZ", root + "/Worklist.db"});
    // `Banner` expects this same name and version at the head of the logs, so the strings here and
    // there have to change together.
    g_ProgramName.Set("RerazWorklistServer");
    g_ProgramVersion.Set("1.0.0");
  }

  // The association logs in the order of their sequence numbers, of this process or of the driver
  // run with `dataDir`.
  std::vector<LogFile> Logs(const std::string& dataDir = std::string()) const {
    // This process's are written behind their associations.
    EXPECT_TRUE(LogWriteQueue::WaitUntilWritten(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
    std::vector<LogFile> logs;
    // The iterator throws if the log folder does not exist, so a test should have started at least
    // one association before it calls this.
    for (const auto& entry :
         fs::recursive_directory_iterator((dataDir.empty() ? root : dataDir) + "/.Log Files")) {
      // Debug mode leaves ".dump" files in the same tree; they are not association logs.
      if (entry.path().extension() != ".txt") continue;
      std::ifstream file(entry.path(), std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      LogFile log{entry.path().filename().string(), {}};
      const std::string content = text.str();
      // Cuts at each CR LF and keeps empty lines. The text "a\r\n\r\nb\r\n" gives "a", "" and "b":
      // `start` moves 0, 3, 5, 8, and 8 is the size, so the final line end adds no empty entry. A
      // last line without CR LF is taken as it is.
      for (std::size_t start = 0; start < content.size();) {
        const std::size_t end = content.find("\r\n", start);
        log.lines.push_back(
            content.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? content.size() : end + 2;
      }
      logs.push_back(std::move(log));
    }
    // Directory iteration has no defined order. The names are compared as text from the word
    // "Service" on, so whatever stands before it has no influence. A log name without that word
    // would make `substr` throw. The tests rely on this order when they index the result or take
    // its last entry.
    std::sort(logs.begin(), logs.end(), [](const LogFile& a, const LogFile& b) {
      return a.name.substr(a.name.find("Service")) < b.name.substr(b.name.find("Service"));
    });
    return logs;
  }

  // The steps of a log: every line but the element lines of the data-set dumps.
  static std::vector<std::string> Steps(const LogFile& log) {
    std::vector<std::string> steps;
    // Element lines are recognised by at least ten leading blanks. The deepest step lines, such as
    // "        - Message Contents:", have eight and are kept, so a dump shrinks to its heading and
    // the blank line after it.
    for (const std::string& line : log.lines)
      if (line.rfind(std::string(10, ' '), 0) != 0) steps.push_back(line);
    return steps;
  }

  // Expected lines ending in "*" match any line beginning with the text before it.
  static void ExpectSteps(const std::vector<std::string>& steps, const std::vector<std::string>& expected) {
    // Makes the indexing of `expected` in the loop valid. A failed ASSERT leaves only this
    // function; the calling test goes on with its next statement.
    ASSERT_EQ(steps.size(), expected.size()) << ::testing::PrintToString(steps);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::string& want = expected[i];
      if (!want.empty() && want.back() == '*') {
        // Searching backwards from position 0 can only find the text at the very start, so the
        // result is 0 for a matching prefix and npos otherwise. It serves lines with a varying
        // tail, such as "# Connection is closed (Service Duration: *".
        EXPECT_EQ(steps[i].rfind(want.substr(0, want.size() - 1), 0), 0u) << "line " << i << ": " << steps[i];
      } else {
        EXPECT_EQ(steps[i], want) << "line " << i;
      }
    }
  }

  // These four lines open a log, which is why tests that index the steps directly find the first
  // real step at index 4.
  static std::vector<std::string> Banner() {
    const std::string rule(65, '=');
    return {rule, "RerazWorklistServer (1.0.0) - Message Contents", rule, ""};
  }

  // Flattens the parts in the order given, so expected logs and peer transcripts can be put
  // together from named blocks.
  static std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  }

  // Collects the Patient's Name (0010,0010) of each match. A match without the element shows up as
  // "?" rather than being dropped, so a wrong row still changes the comparison.
  static std::vector<std::string> Names(std::vector<MCNetFieldArray>& rows) {
    std::vector<std::string> names;
    for (const MCNetFieldArray& row : rows) {
      const MCNetField* name = row.FindField(0x0010, 0x0010);
      std::string text = name ? name->GetValueText() : "?";
      // DICOM pads text to an even length: "PENDING^1" has 9 characters and travels as 10. For a
      // value that is empty or all blanks the search returns npos, and npos + 1 wraps to 0, so the
      // erase empties the string.
      text.erase(text.find_last_not_of(' ') + 1);  // the padding of an odd-length value
      names.push_back(text);
    }
    // The order in which a server returns its matches is not under test, so expected lists are
    // written in ascending order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Each case through the clients' entry points, then through the command-line driver: the
  // operator's text, the matches, the peer's side and the log line.
  void RunCases(const std::vector<PeerCase>& cases) {
    // The same trailing "*" rule as in `ExpectSteps`, but as a plain bool, because it is also used
    // as the search condition over the log lines.
    const auto reasonMatches = [](const std::string& reason, const std::string& want) {
      if (!want.empty() && want.back() == '*') return reason.rfind(want.substr(0, want.size() - 1), 0) == 0;
      return reason == want;
    };
    for (const PeerCase& c : cases) {
      for (const bool viaDriver : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (viaDriver ? " (driver)" : ""));
        // A fresh peer for every run, since its script covers one conversation. The transcript
        // checked below therefore holds this run alone.
        ScriptedProvider peer(root + "/peer.txt", c.script);
        // python's start is no silence of the peer
        ASSERT_TRUE(WaitForState([&] { return peer.Ready(); }));
        // Sets both clients, whichever the case uses. This reaches only the runs inside this
        // process; the driver is a process of its own and gets the value through --timeout.
        MCEchoSCU::timeoutSeconds = MCWorklistSCU::timeoutSeconds = c.timeoutSeconds;
        // Taken after the peer is ready, so that the start of its interpreter does not count
        // against the limit checked below.
        const auto start = std::chrono::steady_clock::now();
        std::vector<MCNetFieldArray> rows;
        std::size_t driverRows = 0;
        RequesterOutcome outcome;
        const std::string driverDir = root + "/driver";
        if (viaDriver) {
          // Emptied before each run, so the log found there afterwards can only come from this
          // one.
          fs::remove_all(driverDir);
          fs::create_directories(driverDir);
          const std::string said = root + "/driver.txt";
          const int status =
              RunProgram({RERAZ_DICOM_CLIENT, c.echo ? "echo" : "find", "--peer", "PEER", "--host",
                          "127.0.0.1", "--port", std::to_string(peer.port), "--data-dir", driverDir,
                          "--timeout", std::to_string(c.timeoutSeconds)},
                         said);
          std::ifstream file(said);
          // Rebuilds an outcome from the driver's printed text: "Reason: " is 8 characters long,
          // and what follows it is the reason. Each "Data set:" line stands for one match.
          for (std::string line; std::getline(file, line);) {
            if (line.rfind("Reason: ", 0) == 0) outcome.reason = line.substr(8);
            if (line == "Data set:") ++driverRows;
          }
          outcome.succeeded = status == 0;
          // The printed text is not searched for a separate warning mark; a run that exits with 0
          // and still gives a reason counts as a warning.
          outcome.warning = outcome.succeeded && !outcome.reason.empty();
        } else if (c.echo) {
          // The run object is used instead of `EchoPeer`, whose bool would not tell the reason.
          // The outcome is read after the join, when the run is over.
          EchoRun run("PEER", "127.0.0.1", peer.port);
          run.Join();
          outcome = run.Outcome();
        } else {
          // No keys and three empty filters ask for everything the peer has. `rows` is declared
          // outside this block because the matches are compared after the run object is gone.
          WorklistQueryRun run("PEER", "127.0.0.1", peer.port, MCNetFieldArray(), "", "", "", &rows);
          run.Join();
          outcome = run.Outcome();
        }
        // Keeps a client that gives up far too late from passing just because it gives up in the
        // end. With the default of 30 s the limit is 120 s; a case with 3 s has to end within 12
        // s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4 * c.timeoutSeconds));
        EXPECT_EQ(outcome.succeeded, c.succeeded);
        EXPECT_TRUE(reasonMatches(outcome.reason, c.reason)) << outcome.reason;
        EXPECT_EQ(outcome.warning, c.succeeded && !c.reason.empty());
        if (viaDriver) {
          // Only the number of printed data sets is compared for the driver; the names are checked
          // in the run through the classes.
          EXPECT_EQ(driverRows, c.names.size());
        } else {
          EXPECT_EQ(Names(rows), c.names);
        }
        // The peer's own record shows what really crossed the connection, including whether the
        // client ended with a release, with an abort or by simply closing.
        EXPECT_EQ(peer.Lines(), c.peer);
        // Logs of the runs in this process pile up in `root` from case to case, so the last one in
        // sequence belongs to the run just made. The driver's logs lie in a separate folder and do
        // not disturb that order.
        const LogFile log = Logs(viaDriver ? driverDir : std::string()).back();
        EXPECT_NE(log.name.find(c.succeeded ? ") - Succeeded.txt" : ") - Failed.txt"), std::string::npos)
            << log.name;
        // The reason has to stand in the log as a line of its own after "# ". A case without a
        // reason asks for no such line.
        if (!c.reason.empty()) {
          EXPECT_NE(std::find_if(log.lines.begin(), log.lines.end(),
                                 [&](const std::string& line) {
                                   return line.rfind("# ", 0) == 0 && reasonMatches(line.substr(2), c.reason);
                                 }),
                    log.lines.end())
              << ::testing::PrintToString(log.lines);
        }
      }
    }
  }

  // Has to be declared before `root`, because members are initialised in the order of their
  // declaration and `root` takes its value from this folder.
  TemporaryFolder folder_{"reraz-requester"};
  const std::string root = folder_.Path();
  // The tests change these; the next test finds them as they were.
  ScopedSetting<ServerStrings> serverStrings_{g_ServerStrings};
  // Member initialisers run before `SetUp`, so this holds the value from before the fixture set
  // its own. The same goes for the other settings here.
  ScopedSetting<LockedValue<std::string>> programName_{g_ProgramName};
  ScopedSetting<LockedValue<std::string>> programVersion_{g_ProgramVersion};
  ScopedSetting<std::atomic<bool>> debugMode_{g_DebugMode};
  // Changed only by the silent-peer test, which places it once below and once above the clients'
  // own time-outs.
  ScopedSetting<std::atomic<std::uint32_t>> serviceTimeout_{MCServiceCU::serviceTimeoutMs};
  ScopedSetting<std::atomic<int>> worklistTimeout_{MCWorklistSCU::timeoutSeconds};
  ScopedSetting<std::atomic<int>> echoTimeout_{MCEchoSCU::timeoutSeconds};
};

// Name, patient ID and modality. CT occurs once, so a query for it has a single right answer, and
// the names are deliberately checked in sorted order rather than in this one.
const std::vector<Item> kItems = {
    {"DOE^JOHN", "PID001", "MR"}, {"ROE^JANE", "PID002", "CT"}, {"POE^EDGAR", "PID003", "MR"}};

// Three queries on one server: everything, then narrowed by modality and date, then narrowed by a
// key of the caller. The log of the second is compared step by step.
TEST_F(RequesterPeer, WorklistQueryReturnsTheMatchingItems) {
  WorklistServer server(root, kItems);
  ASSERT_TRUE(server.Ready());

  std::vector<MCNetFieldArray> rows;
  ASSERT_TRUE(RunWorklistQuery("WORKLIST", "127.0.0.1", server.port, MCNetFieldArray(), "", "", "", &rows));
  EXPECT_EQ(Names(rows), (std::vector<std::string>{"DOE^JOHN", "POE^EDGAR", "ROE^JANE"}));
  for (MCNetFieldArray& row : rows) {
    // The Scheduled Procedure Step Sequence (0040,0100) must arrive as a nested sequence with
    // exactly one item, and the Requested Procedure ID (0040,1001) next to it. The pointer is
    // tested first because a missing element gives null.
    const MCNetField* step = row.FindField(0x0040, 0x0100);
    ASSERT_TRUE(step && step->items.size() == 1);
    EXPECT_TRUE(row.FindField(0x0040, 0x1001));
  }

  // The vector is reused, so it is emptied first and the comparison sees the matches of the next
  // query alone.
  rows.clear();
  // Goes to "localhost" instead of the numeric address, so name resolution is covered as well.
  // Only the CT item may come back.
  ASSERT_TRUE(
      RunWorklistQuery("WORKLIST", "localhost", server.port, MCNetFieldArray(), "CT", "", "20261215", &rows));
  EXPECT_EQ(Names(rows), std::vector<std::string>{"ROE^JANE"});

  MCNetFieldArray keys;
  MCNetField patientId;
  // Patient ID (0010,0020) as a matching key handed in by the caller, while the filter arguments
  // stay empty.
  patientId.SetValue(0x0010, 0x0020, 6, "PID003");
  keys.SetField(&patientId);
  rows.clear();
  ASSERT_TRUE(RunWorklistQuery("WORKLIST", "127.0.0.1", server.port, keys, "", "", "", &rows));
  EXPECT_EQ(Names(rows), std::vector<std::string>{"POE^EDGAR"});

  const std::vector<LogFile> logs = Logs();
  // Each query opens its own association and so leaves its own log. Entry 1 is the second query,
  // the one with a single match, which keeps the expected dumps few.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_NE(logs[1].name.find("(C-FIND-SCU) - Succeeded.txt"), std::string::npos) << logs[1].name;
  // `Steps` removes the element lines, so each dumped message appears below as this heading
  // followed by an empty line: two for the request (command and identifier) and three for the
  // answers (pending command, its match, final command).
  const std::string dump = "        - Message Contents:";
  ExpectSteps(
      Steps(logs[1]),
      Joined({Banner(),
              {"# Sending A-ASSOCIATE-RQ to AE Title \"WORKLIST\"...",
               "    - Presentation Context 1: 1.2.840.10008.5.1.4.31",
               "        - Proposed transfer syntax 1: 1.2.840.10008.1.2",
               "        - Proposed transfer syntax 2: 1.2.840.10008.1.2.1", "",
               "    - A-ASSOCIATE-RQ was sent", "", "# Waiting for A-ASSOCIATE-AC...",
               "    - A-ASSOCIATE-AC was received from AE Title \"WORKLIST\"", "    - Presentation Context 1",
               "        - Accepted transfer syntax 1: 1.2.840.10008.1.2*", "",
               "# Sending C-Find-RQ to AE Title \"WORKLIST\"...", "    - C-FIND-RQ was sent", dump, "", dump,
               "", "# Waiting for C-FIND-RSP...", "    - C-FIND-RSP was received from AE Title \"WORKLIST\"",
               // the pending response with its match, then the final response
               dump, "", dump, "", dump, "", "", "# Sending A-RELEASE-RQ to AE Title \"WORKLIST\"...",
               "    - A-RELEASE-RQ was sent", "", "# Waiting for A-RELEASE-AC...",
               "    - A-RELEASE-AC was received from AE Title \"WORKLIST\"", "",
               "# Connection is closed (Service Duration: *"}}));
}

// Regression: the query client read a person name under code extensions with the first group in
// Latin-1 and dropped one whose JIS bytes held ";", and it cut every value at 511 bytes.
TEST_F(RequesterPeer, WorklistQueryReadsEveryCharacterSetWhole) {
  // Each "山" takes 3 bytes in UTF-8, so a group of 64 has 192 bytes and three groups with their
  // two "=" have 578, well past 511. DICOM allows 64 characters per group of a person name, so
  // this is a legal value.
  std::string longGroup;
  for (int i = 0; i < 64; ++i) longGroup += "山";
  const std::string longName = longGroup + "=" + longGroup + "=" + longGroup;
  // Each row gives the Specific Character Set, the name as encoded in it and the UTF-8 text
  // expected. A leading backslash means that the first character set is empty, which stands for
  // the default repertoire. In JIS the character 山 is the bytes 0x3B 0x33, that is ";3", which is
  // how a ";" gets into the middle of a name.
  const struct {
    const char* charset;
    std::string bytes;
    std::string name;
  } cases[] = {
      {"\\ISO 2022 IR 87",
       "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B=\x1B$B$d$^$@\x1B(B^\x1B$B$?$m$&\x1B(B",
       "Yamada^Tarou=山田^太郎=やまだ^たろう"},
      {"ISO 2022 IR 6\\ISO 2022 IR 87", "\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B", "山田^太郎"},
      {"\\ISO 2022 IR 149",
       "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF",
       "Hong^Gildong=洪^吉洞=홍^길동"},
      {"ISO 2022 IR 6\\ISO 2022 IR 100", "M\x1B-A\xDCLLER^J\x1B-A\xD6RG", "MÜLLER^JÖRG"},
      {"GBK", "\xCD\xF5^\xD0\xA1\xC3\xF7", "王^小明"},
      {"ISO_IR 192", longName, longName},
  };
  std::vector<Item> items;
  std::vector<std::string> expected;
  // Iterates by reference so that the pointer from `c_str()` below leads into `cases`, which
  // outlives the items and the server, and not into a copy that ends with the iteration.
  for (const auto& c : cases) {
    items.push_back({c.bytes.c_str(), "PID", "MR"});
    items.back().characterSet = c.charset;
    expected.push_back(c.name);
  }
  WorklistServer server(root, items, true);
  ASSERT_TRUE(server.Ready());

  std::vector<MCNetFieldArray> rows;
  ASSERT_TRUE(RunWorklistQuery("WORKLIST", "127.0.0.1", server.port, MCNetFieldArray(), "", "", "", &rows));
  std::vector<std::string> names;
  // Reads the name through WorklistItem, unlike `Names`, which takes the text of the field itself.
  // The comparison thus covers the conversion to UTF-8 on the way into the item.
  for (const MCNetFieldArray& row : rows) names.push_back(WorklistItem::SetFromDataSet(row).PATIENT_NAME);
  std::sort(names.begin(), names.end());
  // Both sides are sorted by bytes with the same comparison, so the order of the rows in the table
  // does not matter.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// The server does not know the called title and answers with A-ASSOCIATE-RJ. The query must fail
// without rows, and its log must name the three parts of the rejection.
TEST_F(RequesterPeer, UnknownCalledTitleIsRejected) {
  WorklistServer server(root, kItems);
  ASSERT_TRUE(server.Ready());
  std::vector<MCNetFieldArray> rows;
  EXPECT_FALSE(RunWorklistQuery("NOSUCHAE", "127.0.0.1", server.port, MCNetFieldArray(), "", "", "", &rows));
  EXPECT_TRUE(rows.empty());
  const std::vector<LogFile> logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].name.find("(C-FIND-SCU) - Failed.txt"), std::string::npos) << logs[0].name;
  const std::vector<std::string> steps = Steps(logs[0]);
  // Guards the subtraction below: with fewer steps the unsigned index would wrap around.
  ASSERT_GE(steps.size(), 5u);
  EXPECT_EQ(steps[steps.size() - 5], "    - Association is rejected by the server");
  EXPECT_EQ(
      steps[steps.size() - 3],
      "# Association Rejected: Result: Rejected Permanent, Source: Service User, Reason: Called AE Title "
      "Not Recognized");
  // A rejection means that no association exists, so there is nothing to release.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "# Sending A-RELEASE-RQ to AE Title \"NOSUCHAE\"..."), 0);
}

// wlmscpfs taking implicit VR little endian only (+xi) answers as the default one does.
TEST_F(RequesterPeer, WlmscpfsOfImplicitVROnly) {
  WorklistServer server(root, kItems, false, {"+xi"});
  ASSERT_TRUE(server.Ready());
  std::vector<MCNetFieldArray> rows;
  // The run objects are used here because they keep a reason, which is printed if the join reports
  // a failure.
  WorklistQueryRun query("WORKLIST", "127.0.0.1", server.port, MCNetFieldArray(), "", "", "", &rows);
  EXPECT_TRUE(query.Join()) << query.Outcome().reason;
  EXPECT_EQ(Names(rows), (std::vector<std::string>{"DOE^JOHN", "POE^EDGAR", "ROE^JANE"}));
  EchoRun echo("WORKLIST", "127.0.0.1", server.port);
  EXPECT_TRUE(echo.Join()) << echo.Outcome().reason;
}

// storescp refuses the worklist context (result 3): no C-FIND goes out, the association is
// released, and the query fails naming the refusal; its verification is answered.
TEST_F(RequesterPeer, StorescpRefusesTheWorklistAndAnswersTheEcho) {
  // Chosen before the start, since storescp takes its port as an argument and does not report one
  // back.
  const std::uint16_t port = FreePort();
  // Made before storescp starts, which is given it as its output directory.
  std::filesystem::create_directories(root + "/store");
  const std::string output = root + "/storescp.txt";
  // The -v option makes storescp report each association; the last checks of this test read that
  // report from `output`.
  const pid_t storescp = SpawnProgram({"storescp", "-v", "-od", root + "/store", std::to_string(port)},
                                      output, PeerErrors::InOutput);
  ASSERT_GT(storescp, 0);
  ASSERT_TRUE(WaitForState([&] { return LoopbackPortAnswers(port); })) << "storescp did not start";
  MCEchoSCU::timeoutSeconds = 30;
  std::vector<MCNetFieldArray> rows;
  WorklistQueryRun query("STORESCP", "127.0.0.1", port, MCNetFieldArray(), "", "", "", &rows);
  EXPECT_FALSE(query.Join());
  EXPECT_EQ(query.Outcome().reason,
            "No Acceptable Presentation Contexts: Modality Worklist Information Model - FIND "
            "(1.2.840.10008.5.1.4.31): Abstract Syntax Not Supported");
  EchoRun echo("STORESCP", "127.0.0.1", port);
  EXPECT_TRUE(echo.Join()) << echo.Outcome().reason;
  // Stopped and waited for before its output is read, so the text is complete and no process is
  // left behind. The signal can be sent this early because both clients have already finished.
  kill(storescp, SIGTERM);
  waitpid(storescp, nullptr, 0);

  const std::vector<LogFile> logs = Logs();
  ASSERT_GE(logs.size(), 2u);
  // The echo ran last and owns the last log, so the one before it belongs to the query.
  const std::vector<std::string> steps = Steps(logs[logs.size() - 2]);
  // Looks for a whole line, not a part of one, so the indentation in the arguments has to be
  // exact.
  const auto has = [&](const std::string& line) {
    return std::find(steps.begin(), steps.end(), line) != steps.end();
  };
  EXPECT_TRUE(has("        - Refused: Abstract Syntax Not Supported")) << ::testing::PrintToString(steps);
  EXPECT_FALSE(has("# Sending C-Find-RQ to AE Title \"STORESCP\"..."));
  EXPECT_TRUE(has("    - A-RELEASE-AC was received from AE Title \"STORESCP\""));
  // storescp, which found no context to accept, heard a release, not an abort at a request.
  std::ifstream said(output);
  const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
  // The two lines must follow each other directly: after storescp found nothing to accept, the
  // next thing it heard was the release.
  EXPECT_NE(text.find("(but no valid presentation contexts)\nI: Association Release\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("Abort"), std::string::npos) << text;
}

TEST_F(RequesterPeer, EchoOfWlmscpfs) {
  // Verification needs no worklist items, so the server starts with none.
  WorklistServer server(root, {});
  ASSERT_TRUE(server.Ready());
  // Makes the client write the received bytes to ".dump" files. The fixture's `debugMode_`
  // restores the setting.
  g_DebugMode = true;
  EXPECT_TRUE(EchoPeer("WORKLIST", "127.0.0.1", server.port));

  // Debug mode leaves the bytes of every wait: A-ASSOCIATE-AC (0x02), P-DATA-TF, A-RELEASE-RP.
  std::vector<std::string> dumps;
  for (const auto& entry : fs::recursive_directory_iterator(root + "/.Log Files"))
    if (entry.path().extension() == ".dump")
      dumps.push_back(entry.path().filename().string().substr(0, entry.path().filename().string().find('-')));
  // Sorted because directory order is undefined. The kind of message is the part of the file name
  // before its first "-", and there must be exactly one dump of each kind.
  std::sort(dumps.begin(), dumps.end());
  EXPECT_EQ(dumps, (std::vector<std::string>{"AAssociateAC", "AReleaseAC", "CEchoResponse"}));

  const std::vector<LogFile> logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].name.find("(C-ECHO-SCU) - Succeeded.txt"), std::string::npos) << logs[0].name;
  const std::string dump = "        - Message Contents:";
  // Unlike the query, the echo proposes a single transfer syntax, so the accepted one can be
  // compared exactly. Neither its request nor its response carries a data set, which leaves one
  // dump heading each.
  ExpectSteps(Steps(logs[0]), Joined({Banner(),
                                      {"# Sending A-ASSOCIATE-RQ to AE Title \"WORKLIST\"...",
                                       "    - Presentation Context 1: 1.2.840.10008.1.1",
                                       "        - Proposed transfer syntax 1: 1.2.840.10008.1.2",
                                       "",
                                       "    - A-ASSOCIATE-RQ was sent",
                                       "",
                                       "# Waiting for A-ASSOCIATE-AC...",
                                       "    - A-ASSOCIATE-AC was received from AE Title \"WORKLIST\"",
                                       "    - Presentation Context 1",
                                       "        - Accepted transfer syntax 1: 1.2.840.10008.1.2",
                                       "",
                                       "# Sending C-ECHO-RQ to AE Title \"WORKLIST\"...",
                                       "    - C-ECHO-RQ was sent",
                                       dump,
                                       "",
                                       "# Waiting for C-ECHO-RSP...",
                                       "    - C-ECHO-RSP was received from AE Title \"WORKLIST\"",
                                       dump,
                                       "",
                                       "# Sending A-RELEASE-RQ to AE Title \"WORKLIST\"...",
                                       "    - A-RELEASE-RQ was sent",
                                       "",
                                       "# Waiting for A-RELEASE-AC...",
                                       "    - A-RELEASE-AC was received from AE Title \"WORKLIST\"",
                                       "",
                                       "# Connection is closed (Service Duration: *"}}));
}

// Client and server of this program talk to each other without dcmtk between them. Of the three
// seeded items only one matches CT, the one with patient ID P00002.
TEST_F(RequesterPeer, EchoAndQueryOfOurOwnServer) {
  harness::Server server;
  server.SeedWorklist(3);
  EXPECT_TRUE(EchoPeer("RERAZ", "127.0.0.1", server.port));
  std::vector<MCNetFieldArray> rows;
  ASSERT_TRUE(RunWorklistQuery("RERAZ", "127.0.0.1", server.port, MCNetFieldArray(), "CT", "", "", &rows));
  ASSERT_EQ(rows.size(), 1u);
  const MCNetField* patientId = rows[0].FindField(0x0010, 0x0020);
  ASSERT_TRUE(patientId);
  EXPECT_EQ(patientId->GetValueText(), "P00002");
  EXPECT_TRUE(server.SettleRecords());
}

// Covers two ways of not reaching the peer at all: nobody listening on the port, and a host name
// that cannot be resolved. Each is tried once with `EchoPeer` and once with `EchoRun`, because
// only the latter gives the reason; that makes four logs.
TEST_F(RequesterPeer, RefusedConnectionIsLoggedWithThePeerTitle) {
  const std::uint16_t closedPort = FreePort();
  EXPECT_FALSE(EchoPeer("NOBODY", "127.0.0.1", closedPort));
  // The ending ".invalid" is reserved and never resolves in the public DNS, so the result does not
  // depend on the network the test runs in.
  EXPECT_FALSE(EchoPeer("NOBODY", "no-such-host.invalid", closedPort));
  EchoRun refused("NOBODY", "127.0.0.1", closedPort);
  refused.Join();
  EXPECT_EQ(refused.Outcome().reason, "TCP Initialization Error: Connection refused");
  EchoRun unknown("NOBODY", "no-such-host.invalid", closedPort);
  unknown.Join();
  EXPECT_EQ(unknown.Outcome().reason, "Attempt to connect to unknown host: no-such-host.invalid");
  const std::vector<LogFile> logs = Logs();
  ASSERT_EQ(logs.size(), 4u);
  // Index 4 is the first line after the banner. Log 0 is the refused port and log 1 the unknown
  // host, in the order of the calls above.
  EXPECT_EQ(Steps(logs[0])[4], "# The Peer NOBODY is not accessible");
  EXPECT_EQ(Steps(logs[0])[5], "# TCP Initialization Error: Connection refused");
  EXPECT_NE(logs[0].name.find("(C-ECHO-SCU) - Failed.txt"), std::string::npos) << logs[0].name;
  // An unresolved name logs why and leaves the result empty.
  EXPECT_EQ(Steps(logs[1])[4], "# Attempt to connect to unknown host: no-such-host.invalid");
  EXPECT_EQ(Steps(logs[1]).size(), 7u);
  // Between ") - " and ".txt" nothing stands here, whereas the refused connection above is marked
  // as failed.
  EXPECT_NE(logs[1].name.find("(C-ECHO-SCU) - .txt"), std::string::npos) << logs[1].name;
}

// Both clients face a peer that accepts the association and then says nothing. The two time-outs
// are put in opposite order, since the log differs depending on which expires first.
TEST_F(RequesterPeer, SilentPeerEndsTheQueryWithTheServiceTimeOut) {
  MCWorklistSCU::timeoutSeconds = 1;
  // At 500 ms the service time-out expires before the read time-out of 1 s, so the query's log
  // shows both, the service time-out first.
  MCServiceCU::serviceTimeoutMs = 500;
  {
    // The peer lives in a block of its own, so its thread has been joined before the next one
    // starts and before the logs are read.
    ScriptedPeer peer;
    std::vector<MCNetFieldArray> rows;
    EXPECT_FALSE(RunWorklistQuery("SILENT", "127.0.0.1", peer.port, MCNetFieldArray(), "", "", "", &rows));
  }
  {
    ScriptedPeer peer;
    MCEchoSCU::timeoutSeconds = 1;
    // Now 60 s against a read time-out of 1 s, so the service time-out cannot expire during the
    // echo.
    MCServiceCU::serviceTimeoutMs = 60000;
    EXPECT_FALSE(EchoPeer("SILENT", "127.0.0.1", peer.port));
  }
  const std::vector<LogFile> logs = Logs();
  ASSERT_EQ(logs.size(), 2u);
  const std::vector<std::string> query = Steps(logs[0]);
  ASSERT_GE(query.size(), 6u);
  // Counted from the end of the log, where the positions are fixed however many lines the
  // negotiation took.
  EXPECT_EQ(query[query.size() - 3], "# Network Read Timeout: No Answer within 1 s");
  EXPECT_EQ(query[query.size() - 5], "# Service time-out");
  EXPECT_EQ(query[query.size() - 6], "# Waiting for C-FIND-RSP...");
  EXPECT_NE(logs[0].name.find("(C-FIND-SCU) - Failed.txt"), std::string::npos) << logs[0].name;
  // The verification's socket time-out is shorter than the service time-out: only the reason.
  const std::vector<std::string> echo = Steps(logs[1]);
  ASSERT_GE(echo.size(), 4u);
  EXPECT_EQ(echo[echo.size() - 3], "# Network Read Timeout: No Answer within 1 s");
  EXPECT_EQ(echo[echo.size() - 4], "# Waiting for C-ECHO-RSP...");
  EXPECT_NE(logs[1].name.find("(C-ECHO-SCU) - Failed.txt"), std::string::npos) << logs[1].name;
}

// A node that never completes the handshake: its listener's queue is full, so the kernel drops the
// connection's SYNs. Stopping the query ends its connect at once, however long the connect may wait
// (an hour here: a stop that did not reach the connect would hang the test), whether the stop comes
// as the query starts or while it connects.
TEST_F(RequesterPeer, StopEndsAConnectThatTheNodeNeverCompletes) {
  MCWorklistSCU::timeoutSeconds = 3600;
  // A plain listener without a thread: nothing ever calls `accept` on it, which is what keeps its
  // queue full.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // Even with a backlog of 0 Linux lets a connection into the queue, so the queue has to be filled
  // by the sockets below before it turns others away.
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> queued;  // never accepted: they fill the queue, and the SYNs of others go unanswered
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because the attempts that no longer fit in the queue never complete, and a
    // blocking `connect` would hold up the test itself. For the same reason the results are not
    // checked.
    queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // With 0 ms the stop comes as the query starts; with 300 ms the query is already waiting in its
  // connect.
  for (const int stopAfterMs : {0, 300}) {
    std::vector<MCNetFieldArray> rows;
    WorklistQueryRun query("SILENT", "127.0.0.1", ntohs(address.sin_port), MCNetFieldArray(), "", "", "",
                           &rows);
    std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
    // Has to come before the join, which would otherwise last as long as the connect is allowed to
    // take.
    query.Stop();
    EXPECT_FALSE(query.Join()) << stopAfterMs;
  }
  for (const int socket : queued) close(socket);
  close(listener);
  // The stop while connecting is in the log of that attempt.
  const std::vector<LogFile> logs = Logs();
  // The number of logs is not fixed here; the test needs only the last one, which is that of the
  // stop after 300 ms.
  ASSERT_FALSE(logs.empty());
  const std::vector<std::string> steps = Steps(logs.back());
  // The blank at the end belongs to the logged line, and the comparison is exact.
  EXPECT_NE(std::find(steps.begin(), steps.end(), "# The connection with \"SILENT\" has been interrupted "),
            steps.end())
      << ::testing::PrintToString(steps);
  EXPECT_NE(std::find(steps.begin(), steps.end(), "# The Peer SILENT is not accessible"), steps.end());
}

// Regression: an own AE title of 17 characters, stored by an older profile, went out as 16 blanks.
// Now neither client sends a request with it: the log says why, and not one byte leaves.
TEST_F(RequesterPeer, AStoredTitleThatDoesNotFitSendsNoRequest) {
  // 17 characters, one more than the 16-byte title field of an A-ASSOCIATE-RQ holds.
  g_ServerStrings.SetAll({"RerazWorklistServer", "1.0.0", "ABCDEFGHIJKLMNOPQ", root + "/Worklist.db"});
  for (const bool query : {false, true}) {
    ScriptedPeer peer;
    std::vector<MCNetFieldArray> rows;
    EXPECT_FALSE(
        query ? RunWorklistQuery("WORKLIST", "127.0.0.1", peer.port, MCNetFieldArray(), "", "", "", &rows)
              : EchoPeer("WORKLIST", "127.0.0.1", peer.port));
    // Gives bytes that were sent all the same time to reach the peer's thread; reading the counter
    // at once could show 0 too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(peer.receivedBytes.load(), 0u) << (query ? "query" : "echo");
  }
  const std::vector<LogFile> logs = Logs();
  ASSERT_EQ(logs.size(), 2u);
  for (const LogFile& log : logs) {
    // The shortened text fits both "(C-ECHO-SCU)" and "(C-FIND-SCU)".
    EXPECT_NE(log.name.find("-SCU) - Failed.txt"), std::string::npos) << log.name;
    // The same list serves both clients, because the title is refused before the presentation
    // contexts, in which they differ, would be logged.
    ExpectSteps(
        Steps(log),
        Joined({Banner(),
                {"# Sending A-ASSOCIATE-RQ to AE Title \"WORKLIST\"...",
                 "    - The calling AE title \"ABCDEFGHIJKLMNOPQ\" cannot be sent: it has more than 16 "
                 "characters",
                 "    - A-ASSOCIATE-RQ was NOT sent", "", "# Connection is closed (Service Duration: *"}}));
  }
}

TEST_F(RequesterPeer, AbortWhileTheEchoResponseIsAwaited) {
  {
    // Runs when the first bytes after the accept arrive, that is, with the echo request, so the
    // abort meets the client while it waits for the response.
    ScriptedPeer peer([](int connection) {
      // An A-ABORT PDU: type, a reserved byte, the length 4 in big-endian order, two reserved
      // bytes, then source 2 and reason 0. The log has to translate these last two as "Service
      // Provider" and "Not Specified".
      const std::uint8_t abort[10] = {kPduAbort, 0, 0, 0, 0, 4, 0, 0, 2, 0};
      send(connection, abort, sizeof abort, MSG_NOSIGNAL);
    });
    EXPECT_FALSE(EchoPeer("ABORTER", "127.0.0.1", peer.port));
  }
  const std::vector<LogFile> logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].name.find("(C-ECHO-SCU) - Failed.txt"), std::string::npos) << logs[0].name;
  const std::vector<std::string> steps = Steps(logs[0]);
  const std::vector<std::string> banner = {
      "", std::string(42, '='), "### C-ECHO request was aborted by the server", std::string(42, '='), ""};
  // The tail compared next has 9 lines: the wait, the 5 of the banner, then the reason, an empty
  // line and the closing line. Requiring the tail to match exactly is what rules out a release
  // after the abort.
  ASSERT_GE(steps.size(), 9u);
  // Regression: a release was tried after the abort, and waited for. Now nothing follows it.
  ExpectSteps(std::vector<std::string>(steps.end() - 9, steps.end()),
              Joined({{"# Waiting for C-ECHO-RSP..."},
                      banner,
                      {"# Peer Aborted Association: Source: Service Provider, Reason: Not Specified", "",
                       "# Connection is closed (Service Duration: *"}}));
}

// Runs the command-line program as a process of its own against wlmscpfs and checks its exit
// status: 0 for a success, 1 for a rejected association.
TEST_F(RequesterPeer, DriverRunsOneEchoAndOneQuery) {
  WorklistServer server(root, kItems);
  ASSERT_TRUE(server.Ready());
  const std::string port = std::to_string(server.port);
  // The data directory is `root` itself, so the driver's logs appear where `Logs` looks without an
  // argument.
  EXPECT_EQ(RunProgram({RERAZ_DICOM_CLIENT, "echo", "--peer", "WORKLIST", "--host", "127.0.0.1", "--port",
                        port, "--data-dir", root}),
            0);
  EXPECT_EQ(RunProgram({RERAZ_DICOM_CLIENT, "find", "--peer", "WORKLIST", "--host", "127.0.0.1", "--port",
                        port, "--data-dir", root, "--key", "0010,0010=ROE^JANE"}),
            0);
  EXPECT_EQ(RunProgram({RERAZ_DICOM_CLIENT, "echo", "--peer", "NOSUCHAE", "--host", "127.0.0.1", "--port",
                        port, "--data-dir", root}),
            1);
  // The rejected run leaves a log too, so there are three.
  EXPECT_EQ(Logs().size(), 3u);
}

TEST_F(RequesterPeer, EachAnswerIsReportedAsThePeerGaveIt) {
  MCEchoSCU::timeoutSeconds = 30;  // python's start is no silence of the peer
  const std::string rq = "received A-ASSOCIATE-RQ";
  // In these transcript lines "1:0" is presentation context 1 with result 0, accepted. The
  // refusals below show the results 1 to 4 in the same place.
  const std::string accepted = "sent A-ASSOCIATE-AC 1:0";
  // The query arrives as a command and an identifier, whose empty PatientName matches any name.
  // The cases use the entries singly as well: an echo sends only the command, and a peer that
  // aborts on the request never gets to decode the identifier.
  const std::vector<std::string> request = {"received P-DATA-TF on context 1 (command)",
                                            "received P-DATA-TF on context 1", "identifier PatientName=''"};
  // One line per PDU sent. The statuses FF00 and 0000 give three of them: the pending command, the
  // match that goes with it, and the final command, which has no data set.
  const std::string response = "sent P-DATA-TF";
  // The orderly end: the client asks for the release, the peer grants it, and the connection
  // closes. It follows failures reported in a response too, because the association itself is
  // still intact.
  const std::vector<std::string> released = {"received A-RELEASE-RQ", "sent A-RELEASE-RP", "closed"};
  const auto lines = [](std::initializer_list<std::vector<std::string>> parts) { return Joined(parts); };
  const std::string noFind =
      "No Acceptable Presentation Contexts: Modality Worklist Information Model - FIND "
      "(1.2.840.10008.5.1.4.31): ";
  const std::string noEcho =
      "No Acceptable Presentation Contexts: Verification SOP Class (1.2.840.10008.1.1): ";
  const std::string rejected = "Association Rejected: Result: ";
  const std::vector<std::string> pending = {"PENDING^1"};
  // The words of a "reject" script are result, source and reason, in that order. For example "2 3
  // 1" reads as Rejected Transient, Service Provider (Presentation Related), Temporary Congestion.
  // Reason 1 has another meaning with source 1 or 2, where it is "No Reason", so the text depends
  // on the pair. The rows with "FF00" before a failure check that the match is kept although the
  // query fails.
  const std::vector<PeerCase> cases = {
      {"refused 3 with a transfer syntax",
       false,
       {"refuse", "3", "ts"},
       false,
       noFind + "Abstract Syntax Not Supported",
       {},
       lines({{rq, "sent A-ASSOCIATE-AC 1:3"}, released})},
      {"refused 3 without a transfer syntax",
       false,
       {"refuse", "3", "nots"},
       false,
       noFind + "Abstract Syntax Not Supported",
       {},
       lines({{rq, "sent A-ASSOCIATE-AC 1:3"}, released})},
      {"refused 4 with a transfer syntax",
       false,
       {"refuse", "4", "ts"},
       false,
       noFind + "Transfer Syntaxes Not Supported",
       {},
       lines({{rq, "sent A-ASSOCIATE-AC 1:4"}, released})},
      {"refused 4 without a transfer syntax",
       false,
       {"refuse", "4", "nots"},
       false,
       noFind + "Transfer Syntaxes Not Supported",
       {},
       lines({{rq, "sent A-ASSOCIATE-AC 1:4"}, released})},
      {"refused 1",
       false,
       {"refuse", "1", "ts"},
       false,
       noFind + "User Rejection",
       {},
       lines({{rq, "sent A-ASSOCIATE-AC 1:1"}, released})},
      {"refused 2",
       false,
       {"refuse", "2", "nots"},
       false,
       noFind + "No Reason",
       {},
       lines({{rq, "sent A-ASSOCIATE-AC 1:2"}, released})},
      {"refused, and ready to answer all the same",
       false,
       {"refuse", "4", "ts", "answer"},
       false,
       noFind + "Transfer Syntaxes Not Supported",
       {},
       lines({{rq, "sent A-ASSOCIATE-AC 1:4"}, released})},
      {"the echo refused 3",
       true,
       {"refuse", "3", "ts", "answer"},
       false,
       noEcho + "Abstract Syntax Not Supported",
       {},
       lines({{rq, "sent A-ASSOCIATE-AC 1:3"}, released})},
      {"rejected 1 1 7",
       false,
       {"reject", "1", "1", "7"},
       false,
       rejected + "Rejected Permanent, Source: Service User, Reason: Called AE Title Not Recognized",
       {},
       {rq, "sent A-ASSOCIATE-RJ 1 1 7", "closed"}},
      {"rejected 2 1 1",
       true,
       {"reject", "2", "1", "1"},
       false,
       rejected + "Rejected Transient, Source: Service User, Reason: No Reason",
       {},
       {rq, "sent A-ASSOCIATE-RJ 2 1 1", "closed"}},
      {"rejected 1 1 2",
       false,
       {"reject", "1", "1", "2"},
       false,
       rejected + "Rejected Permanent, Source: Service User, Reason: App Context Name Not Supported",
       {},
       {rq, "sent A-ASSOCIATE-RJ 1 1 2", "closed"}},
      {"rejected 1 1 3",
       false,
       {"reject", "1", "1", "3"},
       false,
       rejected + "Rejected Permanent, Source: Service User, Reason: Calling AE Title Not Recognized",
       {},
       {rq, "sent A-ASSOCIATE-RJ 1 1 3", "closed"}},
      {"rejected 1 2 1",
       false,
       {"reject", "1", "2", "1"},
       false,
       rejected + "Rejected Permanent, Source: Service Provider (ACSE Related), Reason: No Reason",
       {},
       {rq, "sent A-ASSOCIATE-RJ 1 2 1", "closed"}},
      {"rejected 1 2 2",
       false,
       {"reject", "1", "2", "2"},
       false,
       rejected + "Rejected Permanent, Source: Service Provider (ACSE Related), Reason: Protocol Version Not "
                  "Supported",
       {},
       {rq, "sent A-ASSOCIATE-RJ 1 2 2", "closed"}},
      {"rejected 2 3 1",
       false,
       {"reject", "2", "3", "1"},
       false,
       rejected + "Rejected Transient, Source: Service Provider (Presentation Related), Reason: Temporary "
                  "Congestion",
       {},
       {rq, "sent A-ASSOCIATE-RJ 2 3 1", "closed"}},
      {"rejected 2 3 2",
       false,
       {"reject", "2", "3", "2"},
       false,
       rejected + "Rejected Transient, Source: Service Provider (Presentation Related), Reason: Local Limit "
                  "Exceeded",
       {},
       {rq, "sent A-ASSOCIATE-RJ 2 3 2", "closed"}},
      {"aborted with the accept",
       false,
       {"accept-and", "abort", "2", "2"},
       false,
       "Peer Aborted Association: Source: Service Provider, Reason: Unexpected PDU",
       {},
       {rq, accepted, "sent A-ABORT 2 2", "closed"}},
      {"the echo aborted with the accept",
       true,
       {"accept-and", "abort", "0", "0"},
       false,
       "Peer Aborted Association: Source: Service User, Reason: Not Specified",
       {},
       {rq, accepted, "sent A-ABORT 0 0", "closed"}},
      {"aborted on the request",
       false,
       {"accept-and", "abort-on-request", "2", "6"},
       false,
       "Peer Aborted Association: Source: Service Provider, Reason: Invalid PDU Parameter Value",
       {},
       {rq, accepted, request[0], request[1], "sent A-ABORT 2 6", "closed"}},
      {"a match, then success",
       false,
       {"accept-and", "statuses", "FF00", "0000"},
       true,
       "",
       pending,
       lines({{rq, accepted}, request, {response, response, response}, released})},
      {"a match, then a warning",
       false,
       {"accept-and", "statuses", "FF00", "B000"},
       true,
       "Final Find Response: 0xB000 (Warning)",
       pending,
       lines({{rq, accepted}, request, {response, response, response}, released})},
      {"a match, then 0xC000",
       false,
       {"accept-and", "statuses", "FF00", "C000", "comment", "Database locked"},
       false,
       "Final Find Response: 0xC000 (Failed: UnableToProcess), Error Comment: Database locked",
       pending,
       lines({{rq, accepted}, request, {response, response, response}, released})},
      {"a match, then 0xA700",
       false,
       {"accept-and", "statuses", "FF00", "A700"},
       false,
       "Final Find Response: 0xA700 (Refused: OutOfResources)",
       pending,
       lines({{rq, accepted}, request, {response, response, response}, released})},
      {"a match, then 0xA900",
       false,
       {"accept-and", "statuses", "FF00", "A900"},
       false,
       "Final Find Response: 0xA900 (Failed: IdentifierDoesNotMatchSOPClass)",
       pending,
       lines({{rq, accepted}, request, {response, response, response}, released})},
      {"a match, then 0xFE00",
       false,
       {"accept-and", "statuses", "FF00", "FE00"},
       false,
       "Final Find Response: 0xFE00 (Cancel: MatchingTerminatedDueToCancelRequest)",
       pending,
       lines({{rq, accepted}, request, {response, response, response}, released})},
      {"0xC000 alone",
       false,
       {"accept-and", "statuses", "C000"},
       false,
       "Final Find Response: 0xC000 (Failed: UnableToProcess)",
       {},
       lines({{rq, accepted}, request, {response}, released})},
      {"the echo answered 0x0110",
       true,
       {"accept-and", "statuses", "0110"},
       false,
       "Echo Response: 0x0110 (Failed: ProcessingFailure)",
       {},
       lines({{rq, accepted, request[0], response}, released})},
      {"the echo answered 0x0122",
       true,
       {"accept-and", "statuses", "0122"},
       false,
       "Echo Response: 0x0122 (Refused: SOPClassNotSupported)",
       {},
       lines({{rq, accepted, request[0], response}, released})},
      {"the echo answered 0x0000",
       true,
       {"accept-and", "statuses", "0000"},
       true,
       "",
       {},
       lines({{rq, accepted, request[0], response}, released})},
      // Regression: the padded UID was taken for another syntax, and the identifier went out in
      // explicit VR on an implicit VR context.
      {"a transfer syntax padded with a NUL",
       false,
       {"pad", "nul"},
       true,
       "",
       pending,
       lines({{rq, accepted}, request, {response, response, response}, released})},
      {"a transfer syntax padded with a blank",
       false,
       {"pad", "blank"},
       true,
       "",
       pending,
       lines({{rq, accepted}, request, {response, response, response}, released})},
  };
  RunCases(cases);
}

// Regression: a response to another request (another Message ID, command or context, the request's
// own command sent back), an association answer of another PDU type and the peer's A-RELEASE-RQ
// were taken for the answer, and an A-ASSOCIATE-AC that could not be read held the client to its
// time-out. Now only the response to the request answers it, anything else is aborted (or the
// release granted) and told at once, and an AC is read by its own PDU length, passing over what
// dcmtk passes over.
TEST_F(RequesterPeer, OnlyTheAnswerToTheRequestIsTaken) {
  MCEchoSCU::timeoutSeconds = 30;  // python's start is no silence of the peer
  const std::string rq = "received A-ASSOCIATE-RQ";
  const std::string accepted = "sent A-ASSOCIATE-AC 1:0";
  const std::string command = "received P-DATA-TF on context 1 (command)";
  const std::vector<std::string> request = {command, "received P-DATA-TF on context 1",
                                            "identifier PatientName=''"};
  const std::string response = "sent P-DATA-TF";
  // Abort source 0 is the service user: the PDUs could be read, but the message in them was not
  // the answer asked for. Where the PDUs themselves are at fault, the cases below expect source 2,
  // the service provider, with a reason: 1 unrecognised PDU, 2 unexpected PDU, 5 unexpected
  // parameter, 6 invalid parameter value.
  const std::vector<std::string> ourAbort = {"received A-ABORT 0 0", "closed"};
  const std::vector<std::string> released = {"received A-RELEASE-RQ", "sent A-RELEASE-RP", "closed"};
  // The roles are reversed compared with `released`: here the peer asks and the client has to
  // grant it, not abort.
  const std::vector<std::string> grantedRelease = {"sent A-RELEASE-RQ", "received A-RELEASE-RP", "closed"};
  const auto lines = [](std::initializer_list<std::vector<std::string>> parts) { return Joined(parts); };
  // Ends in "*" because the Message ID the client gave its own request is not fixed by the test.
  const std::string otherId = "DIMSE: Unexpected Response MsgId: 1001 (expected: *";
  // Command fields appear in hexadecimal: 0x20 and 0x30 are the requests C-FIND-RQ and C-ECHO-RQ,
  // and the matching responses have the top bit set, 0x8020 and 0x8030. A request sent back is
  // therefore told apart by its command field alone, even when no Status is present. Matches
  // received before the wrong message stay in the result, as the rows with "PENDING^1" show.
  const std::vector<PeerCase> cases = {
      {"the echo answered for Message ID 1001",
       true,
       {"accept-and", "statuses", "0000", "msgid", "1001"},
       false,
       otherId,
       {},
       lines({{rq, accepted, command, response}, ourAbort})},
      {"the query answered for Message ID 1001",
       false,
       {"accept-and", "statuses", "0000", "msgid", "1001"},
       false,
       otherId,
       {},
       lines({{rq, accepted}, request, {response}, ourAbort})},
      {"a match, then a final status for Message ID 1001",
       false,
       {"accept-and", "statuses", "FF00", "0000", "last-msgid", "1001"},
       false,
       otherId,
       {"PENDING^1"},
       lines({{rq, accepted}, request, {response, response, response}, ourAbort})},
      {"the echo answered with a C-FIND-RSP",
       true,
       {"accept-and", "statuses", "0000", "field", "8020"},
       false,
       "DIMSE: Unexpected Response Command Field: 0x8020",
       {},
       lines({{rq, accepted, command, response}, ourAbort})},
      {"the query answered with a C-ECHO-RSP",
       false,
       {"accept-and", "statuses", "0000", "field", "8030"},
       false,
       "DIMSE: Unexpected Response Command Field: 0x8030",
       {},
       lines({{rq, accepted}, request, {response}, ourAbort})},
      {"the echo's request sent back",
       true,
       {"accept-and", "echo-request"},
       false,
       "DIMSE: Unexpected Response Command Field: 0x30",
       {},
       lines({{rq, accepted, command, response}, ourAbort})},
      {"the query's request sent back",
       false,
       {"accept-and", "echo-request"},
       false,
       "DIMSE: Unexpected Response Command Field: 0x20",
       {},
       lines({{rq, accepted}, request, {response}, ourAbort})},
      // Regression: the query read the Status first, and released a request sent back without one.
      {"the query's request sent back as it came, without Status",
       false,
       {"accept-and", "request-back"},
       false,
       "DIMSE: Unexpected Response Command Field: 0x20",
       {},
       lines({{rq, accepted}, request, {response, response}, ourAbort})},
      {"a C-FIND-RSP without Status",
       false,
       {"accept-and", "statuses", "FF00", "0000", "no-status"},
       false,
       "C-FIND-RSP Not Readable: DIMSE: Command Parse Failed: Element: (0000,0900) Status",
       {"PENDING^1"},
       lines({{rq, accepted}, request, {response, response, response}, ourAbort})},
      {"the echo's request sent back as it came, without Status",
       true,
       {"accept-and", "request-back"},
       false,
       "DIMSE: Unexpected Response Command Field: 0x30",
       {},
       lines({{rq, accepted, command, response}, ourAbort})},
      // Regression: bytes that could not be framed ended the query with a release, told only "C-FIND-RSP
      // Not Readable", and the echo's abort did not say why.
      {"a PDU of unknown type inside the query",
       false,
       {"accept-and", "unknown-pdu"},
       false,
       "C-FIND-RSP Not Readable: Unrecognized PDU type 0x0A",
       {"PENDING^1"},
       lines({{rq, accepted},
              request,
              {response, response, "sent PDU type 0A", "received A-ABORT 2 1", "closed"}})},
      {"a PDU of unknown type in place of the echo's answer",
       true,
       {"accept-and", "unknown-pdu"},
       false,
       "C-ECHO-RSP Not Readable: Unrecognized PDU type 0x0A",
       {},
       lines({{rq, accepted, command, "sent PDU type 0A", "received A-ABORT 2 1", "closed"}})},
      {"a match on another context than its command",
       false,
       {"accept-and", "context-inside"},
       false,
       "C-FIND-RSP Not Readable: ASC Bad presentation context ID: 3 (expected: 1)",
       {},
       lines({{rq, accepted}, request, {response, response, "received A-ABORT 2 5", "closed"}})},
      {"the echo answered on context 9",
       true,
       {"accept-and", "statuses", "0000", "context", "9"},
       false,
       "ASC Bad presentation context ID: 9 (expected: 1)",
       {},
       lines({{rq, accepted, command, response}, ourAbort})},
      {"the query answered on context 9",
       false,
       {"accept-and", "statuses", "0000", "context", "9"},
       false,
       "ASC Bad presentation context ID: 9 (expected: 1)",
       {},
       lines({{rq, accepted}, request, {response}, ourAbort})},
      {"the accept as PDU type 0x0A",
       true,
       {"answer-as", "0A"},
       false,
       "Unrecognized PDU type 0x0A",
       {},
       {rq, "sent A-ASSOCIATE-AC 1:0 as PDU type 0A", "received A-ABORT 2 1", "closed"}},
      {"the accept as a P-DATA-TF",
       false,
       {"answer-as", "04"},
       false,
       "Unexpected PDU type 0x04 (P-DATA-TF)",
       {},
       {rq, "sent A-ASSOCIATE-AC 1:0 as PDU type 04", "received A-ABORT 2 2", "closed"}},
      {"an accept whose user information runs past its PDU",
       false,
       {"broken-accept", "item-past-pdu"},
       false,
       "A-ASSOCIATE-AC item of type 0x50 whose length *",
       {},
       {rq, "sent A-ASSOCIATE-AC item-past-pdu", "received A-ABORT 2 6", "closed"}},
      {"an accept with 3 bytes after its last item",
       true,
       {"broken-accept", "trailing-bytes"},
       false,
       "A-ASSOCIATE-AC with 3 bytes left over after its last item",
       {},
       {rq, "sent A-ASSOCIATE-AC trailing-bytes", "received A-ABORT 2 6", "closed"}},
      // As dcmtk reads them: PDUs no longer than the default maximum, no application context needed.
      {"an accept without user information",
       false,
       {"broken-accept", "no-user-information"},
       true,
       "",
       {"PENDING^1"},
       lines({{rq, accepted}, request, {response, response, response}, released})},
      {"an accept without application context",
       false,
       {"broken-accept", "no-application-context"},
       true,
       "",
       {"PENDING^1"},
       lines({{rq, accepted}, request, {response, response, response}, released})},
      {"the peer releases during the echo",
       true,
       {"accept-and", "release"},
       false,
       "Peer Requested Release",
       {},
       lines({{rq, accepted, command}, grantedRelease})},
      {"the peer releases during the query",
       false,
       {"accept-and", "release"},
       false,
       "Peer Requested Release",
       {},
       lines({{rq, accepted}, request, grantedRelease})},
  };
  RunCases(cases);
}

// The request keeps to the peer's maximum PDU length as findscu does: the PDU length of no
// P-DATA-TF passes 256, the identifier split over several, the last fragment alone marked last;
// with a maximum of 0 (no limit) it goes whole.
TEST_F(RequesterPeer, RequestKeepsToThePeersMaximumPduLength) {
  MCEchoSCU::timeoutSeconds = 30;
  // Both limits are run with both clients, because the echo has no data set to split and must send
  // a single command PDU either way.
  for (const char* maximum : {"256", "0"}) {
    for (const bool echo : {false, true}) {
      SCOPED_TRACE(std::string(maximum) + (echo ? " echo" : " find"));
      // The query gets one match and then success. The echo is given success as its first status.
      ScriptedProvider peer(root + "/peer.txt", {"max", maximum, "statuses", echo ? "0000" : "FF00", "0000"});
      std::vector<MCNetFieldArray> rows;
      if (echo) {
        EchoRun run("PEER", "127.0.0.1", peer.port);
        EXPECT_TRUE(run.Join()) << run.Outcome().reason;
      } else {
        WorklistQueryRun run("PEER", "127.0.0.1", peer.port, MCNetFieldArray(), "", "", "", &rows);
        EXPECT_TRUE(run.Join()) << run.Outcome().reason;
        EXPECT_EQ(Names(rows), std::vector<std::string>{"PENDING^1"});
      }
      std::vector<unsigned> commandPdus, dataSetPdus;
      for (const std::string& line : peer.Lines()) {
        unsigned length = 0;
        // `sscanf` returns 1 only if all the text before the number matched. A command line cannot
        // count as a data set, since "(command)" stands where the second pattern expects "length",
        // and lines of other kinds match neither.
        if (std::sscanf(line.c_str(), "received P-DATA-TF on context 1 (command) length %u", &length) == 1)
          commandPdus.push_back(length);
        else if (std::sscanf(line.c_str(), "received P-DATA-TF on context 1 length %u", &length) == 1)
          dataSetPdus.push_back(length);
      }
      // The command fits in one PDU even under the limit of 256. The ASSERT also catches a
      // transcript whose wording no longer matches the patterns, which would otherwise leave both
      // lists empty.
      ASSERT_EQ(commandPdus.size(), 1u);
      if (std::string(maximum) == "256") {
        for (const unsigned length : dataSetPdus) EXPECT_LE(length, 256u);
        // The identifier of an empty query needs three fragments at this limit, so a change to the
        // keys the client asks for can change this number.
        EXPECT_EQ(dataSetPdus.size(), echo ? 0u : 3u) << ::testing::PrintToString(dataSetPdus);
      } else {
        EXPECT_EQ(dataSetPdus.size(), echo ? 0u : 1u);
        if (!echo) {
          // Shows that the identifier really is longer than 256 bytes, without which the pass with
          // the small limit would prove nothing about splitting.
          EXPECT_GT(dataSetPdus[0], 256u);
        }
      }
    }
  }
}

// Regression: a final C-FIND-RSP that came a byte every 300 ms held the query for 25 s against a
// 3 s time-out, its wait counted from the last byte. Now each response must come whole within the
// time-out from the end of the one before it (or from the request): a series of responses that each
// come in time stays a success however long it lasts together.
TEST_F(RequesterPeer, EachResponseComesWithinTheTimeOut) {
  const std::vector<std::string> start = {"received A-ASSOCIATE-RQ", "sent A-ASSOCIATE-AC 1:0",
                                          "received P-DATA-TF on context 1 (command)",
                                          "received P-DATA-TF on context 1", "identifier PatientName=''"};
  // The first response, a match, arrives whole as two PDUs; the second is the one sent byte by
  // byte. The peer's last line shows that the client left before that response was complete.
  std::vector<std::string> trickled = start;
  trickled.insert(trickled.end(), {"sent P-DATA-TF", "sent P-DATA-TF", "sending response 2 a byte at a time",
                                   "closed before response 2 was whole"});
  std::vector<std::string> paced = start;
  for (int number = 1; number <= 5; ++number)
    paced.push_back("sent response " + std::to_string(number) + " in 4 pieces");
  paced.insert(paced.end(), {"received A-RELEASE-RQ", "sent A-RELEASE-RP", "closed"});
  // The time-out is 3 s in both rows. At 300 ms a byte only about 10 bytes of the final response
  // arrive in that time. In the second row, 4 pieces have 3 pauses of 250 ms, so a response takes
  // about 0.75 s and five take about 3.75 s: each is in time, although together they exceed the 3
  // s.
  const std::vector<PeerCase> cases = {
      {"a final response a byte every 300 ms",
       false,
       {"accept-and", "trickle-last", "300", "FF00", "0000"},
       false,
       "Network Read Timeout: No Answer within 3 s",
       {"PENDING^1"},
       trickled,
       3},
      {"five responses in pieces 250 ms apart, longer together than the time-out",
       false,
       {"accept-and", "paced", "250", "4", "FF00", "FF00", "FF00", "FF00", "0000"},
       true,
       "",
       {"PENDING^1", "PENDING^2", "PENDING^3", "PENDING^4"},
       paced,
       3},
  };
  RunCases(cases);
}

// Regression: an A-ASSOCIATE-AC that came a byte a second held the echo for as long as it took (77 s
// against a 3 s time-out). Now its time-out counts to the end of the answer.
TEST_F(RequesterPeer, TrickledAcceptEndsWithTheTimeOut) {
  MCEchoSCU::timeoutSeconds = 2;
  // At 200 ms a byte about 10 bytes arrive within the 2 s. The fixed fields of an A-ASSOCIATE-AC
  // alone take 74 bytes, or nearly 15 s, so the answer cannot be complete in time.
  ScriptedProvider peer(root + "/peer.txt", {"trickle", "200"});
  // The clock starts after this, so the start of the peer is not measured as waiting.
  ASSERT_TRUE(WaitForState([&] { return peer.Ready(); }));
  const auto start = std::chrono::steady_clock::now();
  EchoRun run("PEER", "127.0.0.1", peer.port);
  EXPECT_FALSE(run.Join());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.Outcome().reason, "Network Read Timeout: No Answer within 2 s");
  // The lower limit shows that the client really waited, with 100 ms of tolerance. The upper one
  // shows that the bytes arriving in between did not start the time-out afresh.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
  EXPECT_EQ(peer.Lines(),
            (std::vector<std::string>{"received A-ASSOCIATE-RQ", "sending A-ASSOCIATE-AC a byte at a time",
                                      "closed before the A-ASSOCIATE-AC was whole"}));
}

}  // namespace
