// The service program end to end: started as systemd would start it, against real peers.
#include <gtest/gtest.h>

#include "tests/support/LoopbackPorts.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/OlderWorklistDatabase.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/ProcessLocks.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/ServerHarness.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TlsCertificates.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ServerState.h"
#include "platform/Text.h"
#include "worklist/AETitlesFile.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/HL7FieldMapping.h"
#include "worklist/ServiceLog.h"
#include "worklist/SqliteStatement.h"
#include "worklist/WorklistDatabase.h"

namespace {

using namespace std::chrono_literals;

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::seconds limit = 30s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

const char* kOrder =
    "MSH|^~\\&|HIS|HOSP|WL|RAD|20261215101500||ORM^O01|MSG%s|P|2.3\r"
    "PID|1||%s||DOE^JOHN||19700101|M\r"
    "ORC|NW|%s\r"
    "OBR|1|%s||CT^Head\r";

std::string Order(const std::string& id) {
  char text[512];
  std::snprintf(text, sizeof(text), kOrder, id.c_str(), id.c_str(), id.c_str(), id.c_str());
  return text;
}

class ServiceProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_ + "/in");
    dicomPort_ = FreeLoopbackPort();
    hl7Port_ = FreeLoopbackPort();
    WriteSettings(folder_ + "/etc", dicomPort_, hl7Port_);
  }
  void TearDown() override {
    if (pid_ > 0) Stop();
  }

  std::string Database() const { return folder_ + "/data/WorklistDB.db"; }

  // Settings of a program on these ports, serving the one database of the test.
  void WriteSettings(const std::string& etc, int dicomPort, int hl7Port) const {
    std::filesystem::create_directories(etc + "/Corvane");
    std::ofstream(etc + "/Corvane/RerazWorklistService.conf")
        << "[Settings]\nDICOM AE Title=wlsrv\nDICOM Port=" << dicomPort << "\nHL7 Port=" << hl7Port
        << "\nDatabase File=" << Database() << "\nMonitoring Folder=" << folder_
        << "/in/\nSend Acknowledgement=1\n";
  }

  // How many starts have reached the running state: a stop asked before that is not taken.
  int RunningTraces() const {
    std::ifstream traces(folder_ + "/traces.txt");
    int count = 0;
    for (std::string line; std::getline(traces, line);)
      count += line == "Reraz Worklist Service: ServiceMain: Waiting for Worker Thread to complete";
    return count;
  }

  // Starts the program with the settings folder `etc` and waits until both its ports answer (it
  // binds each on a thread of its own, the HL7 port after the DICOM port) and it runs (accepts the
  // stop).
  // `inChild` runs in the child just before the program: a umask, a user, an environment.
  pid_t Launch(const std::string& etc, int dicomPort, int hl7Port,
               const std::function<void()>& inChild = {}) {
    const int runningBefore = RunningTraces();
    const pid_t pid = fork();
    if (pid == 0) {
      if (inChild) inChild();
      setenv("RERAZ_MACHINE_CONFIG_DIR", etc.c_str(), 1);
      if (chdir(folder_.c_str()) != 0)
        _exit(126);  // logs of a relative database path stay in the test folder
      freopen((folder_ + "/traces.txt").c_str(), "a", stderr);
      execl(program_.c_str(), program_.c_str(), nullptr);
      _exit(127);
    }
    EXPECT_TRUE(WaitUntil([&] { return LoopbackPortAnswers(dicomPort) && LoopbackPortAnswers(hl7Port); }));
    EXPECT_TRUE(WaitUntil([&] { return RunningTraces() > runningBefore; }));
    return pid;
  }

  void Start() { pid_ = Launch(folder_ + "/etc", dicomPort_, hl7Port_); }

  // Runs the program to its end, expecting exit code 1 (not started); what it wrote to the journal.
  std::string TracesOfARefusedStart(const std::function<void()>& inChild = {}) const {
    const pid_t pid = fork();
    if (pid == 0) {
      if (inChild) inChild();
      setenv("RERAZ_MACHINE_CONFIG_DIR", (folder_ + "/etc").c_str(), 1);
      freopen((folder_ + "/traces.txt").c_str(), "a", stderr);
      execl(program_.c_str(), program_.c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    return Traces();
  }

  std::string Traces() const {
    std::ifstream traces(folder_ + "/traces.txt");
    return std::string((std::istreambuf_iterator<char>(traces)), std::istreambuf_iterator<char>());
  }

  // SIGTERM, as systemd stops it; the exit code.
  static int Terminate(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int Stop() {
    const int exitCode = Terminate(pid_);
    pid_ = -1;
    return exitCode;
  }

  std::string SendOrder(const std::string& message) { return SendOrderTo(hl7Port_, message); }

  // The acknowledgement, or "" when nobody listens on the port.
  static std::string SendOrderTo(int hl7Port, const std::string& message) {
    const int fd = ConnectToLoopback(hl7Port);
    if (fd < 0) return "";
    const std::string framed = "\x0b" + message + "\x1c\r";
    send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[2048];
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    while (answer.find('\x1c') == std::string::npos) {
      const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
  }

  // Senders send orders one after another until the service is killed in the middle of the stream;
  // after a restart every order that was answered AA must be a row, and none is two. `makeSender(s)`
  // gives sender s's callable (order text) -> answer, made on that sender's thread. With
  // `secondOrder` each message holds a second order (accession number id + "B"): a message's orders
  // are stored both or neither.
  template <typename MakeSender>
  void ExpectEveryAcknowledgedOrderAfterAKill(int senderCount, MakeSender makeSender,
                                              bool secondOrder = false) {
    Start();
    std::atomic<bool> killed{false};
    std::mutex acknowledgedMutex;
    std::vector<std::string> acknowledged;
    std::vector<std::thread> senders;
    for (int s = 0; s < senderCount; ++s) {
      senders.emplace_back([&, s] {
        auto send = makeSender(s);
        for (int i = 0; !killed; ++i) {
          const std::string number = std::to_string(100000 + i);  // one width: no id is another's prefix
          const std::string id = "K" + std::to_string(s) + "N" + number;
          const std::string order =
              secondOrder ? Order(id) + "ORC|NW|" + id + "B\rOBR|1|" + id + "B||MR^Knee\r" : Order(id);
          if (send(order).find("MSA|AA|MSG" + id + "\r") == std::string::npos) continue;
          std::lock_guard<std::mutex> lock(acknowledgedMutex);
          acknowledged.push_back(id);
        }
      });
    }
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(acknowledgedMutex);
      return acknowledged.size() >= 100;
    }));
    // In the middle of the stream: orders are being received, applied and answered right now.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    killed = true;
    for (std::thread& sender : senders) sender.join();

    Start();
    const std::string stored = Sql(Database(), "SELECT ACCESSION_NUMBER FROM WORKLIST");
    std::multiset<std::string> rows;
    std::istringstream lines(stored);
    for (std::string line; std::getline(lines, line);) rows.insert(line);
    for (const std::string& id : acknowledged) {
      EXPECT_EQ(rows.count(id), 1u) << id << " got AA but is not stored once";
      if (secondOrder) {
        EXPECT_EQ(rows.count(id + "B"), 1u) << id << "B got AA but is not stored once";
      }
    }
    for (const std::string& accession : rows) {
      EXPECT_EQ(rows.count(accession), 1u) << accession << " stored twice";
      if (secondOrder && accession.back() != 'B') {
        EXPECT_EQ(rows.count(accession + "B"), 1u)
            << accession << " stored without its message's second order";
      }
    }
    EXPECT_EQ(Stop(), 0);
  }

  std::string Sql(const std::string& database, const std::string& query) {
    return RunCommand("sqlite3 '" + database + "' \"" + query + "\" 2>/dev/null");
  }

  const TemporaryFolder folder{"reraz-service-program"};
  const std::string folder_ = folder.Path();
  // The program Launch runs: the build's, or a copy another user can reach.
  std::string program_ = RERAZ_SERVICE_EXE;
  int dicomPort_ = 0;
  int hl7Port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace

TEST_F(ServiceProgramTest, ServesPeersAppliesOrdersAndStopsCleanly) {
  Start();
  const std::string port = std::to_string(dicomPort_);
  EXPECT_NE(RunCommand("echoscu -v -aec WLSRV 127.0.0.1 " + port + " 2>&1")
                .find("Received Echo Response (Success)"),
            std::string::npos);

  // A modality that sends garbage and one that says nothing do not disturb the next one.
  if (const int fd = ConnectToLoopback(dicomPort_); fd >= 0) {
    send(fd, "\x01\x00garbage", 9, MSG_NOSIGNAL);
    close(fd);
  }
  const int silent = ConnectToLoopback(dicomPort_);

  EXPECT_NE(SendOrder(Order("P100")).find("MSA|AA|MSGP100"), std::string::npos);
  std::ofstream(folder_ + "/in/order.hl7") << Order("P200");
  // Taken once the passes have seen it unchanged for 10 s.
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(folder_ + "/in/order.hl7.DON"); }, 60s));

  const std::string found =
      RunCommand("findscu -W -k PatientID=P100 -k PatientName 127.0.0.1 " + port + " 2>&1");
  EXPECT_NE(found.find("DOE^JOHN"), std::string::npos) << found;

  // Finished associations reach the network log within the worker's period.
  const std::string serviceLog = folder_ + "/data/.Log Files/Service.log";
  EXPECT_TRUE(WaitUntil([&] {
    return Sql(serviceLog,
               "SELECT SERVICE_ROLE, PEER_AE_TITLE, SERVICE_RESULT FROM SERVICE WHERE SERVICE='C-ECHO'") ==
           "SCP|ECHOSCU|Succeeded\n";
  }));
  if (silent >= 0) close(silent);

  const auto stopAsked = std::chrono::steady_clock::now();
  EXPECT_EQ(Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, 10s);

  std::ifstream traces(folder_ + "/traces.txt");
  std::stringstream text;
  text << traces.rdbuf();
  const std::vector<std::string> expected = {
      "Reraz Worklist Service: Main: Entry",
      "Reraz Worklist Service: ServiceMain: Entry",
      "Reraz Worklist Service: ServiceMain: Performing Service Start Operations",
      "Reraz Worklist Service: ServiceMain: Waiting for Worker Thread to complete",
      "Reraz Worklist Service: ServiceCtrlHandler: SERVICE_CONTROL_STOP Request",
      "Reraz Worklist Service: ServiceWorkerThread: Exit",
      "Reraz Worklist Service: ServiceMain: Worker Thread Stop Event signaled",
      "Reraz Worklist Service: ServiceMain: Performing Cleanup Operations",
      "Reraz Worklist Service: ServiceMain: Exit",
      "Reraz Worklist Service: Main: Exit",
  };
  std::size_t at = 0;
  for (const std::string& line : expected) {
    at = text.str().find(line + "\n", at);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << text.str();
  }

  // Every acknowledged order is still there after a stop and a start.
  Start();
  EXPECT_EQ(Sql(Database(), "SELECT PATIENT_ID FROM WORKLIST ORDER BY PATIENT_ID"), "P100\nP200\n");
  EXPECT_EQ(Stop(), 0);
}

// Every file and folder below `root`, with its mode, one a line ("0600 <path>"), sorted.
std::vector<std::string> ModesBelow(const std::string& root) {
  std::vector<std::string> modes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) != 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    modes.push_back(std::string(mode) + (S_ISDIR(status.st_mode) ? " folder " : " file ") +
                    entry.path().string());
  }
  std::sort(modes.begin(), modes.end());
  return modes;
}

// Patient data was open to every local user: association files (whole C-FIND answers) and raw HL7
// messages came out 0644 in 0755 folders under systemd's umask of 022. After a real run, as root
// and as another user, every file of the data and log trees is 0600 and every folder 0700.
TEST_F(ServiceProgramTest, AfterARealRunTheDataAndLogTreesAreTheirOwnersAlone) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  for (const bool asAnotherUser : {false, true}) {
    SCOPED_TRACE(asAnotherUser ? "as nobody" : "as root");
    std::filesystem::remove_all(folder_ + "/data");
    if (asAnotherUser) {
      // The user may reach the test's folder and its settings, and write the watched folder. The
      // build tree may be closed to it (a clone in a 0700 home folder): it runs a copy of the
      // program in the test's folder, which needs no file of the build tree (static libraries).
      ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
      std::filesystem::create_directories(folder_ + "/bin");
      program_ = folder_ + "/bin/RerazWorklistService";
      std::filesystem::copy_file(RERAZ_SERVICE_EXE, program_,
                                 std::filesystem::copy_options::overwrite_existing);
      ASSERT_EQ(::chmod((folder_ + "/bin").c_str(), 0755), 0);
      ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
      ASSERT_EQ(::chown((folder_ + "/in").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      ASSERT_EQ(::chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      std::ofstream(folder_ + "/traces.txt", std::ios::app).flush();
      ASSERT_EQ(::chown((folder_ + "/traces.txt").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    pid_ = Launch(folder_ + "/etc", dicomPort_, hl7Port_, [asAnotherUser, uid, gid] {
      ::umask(022);
      if (asAnotherUser && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
        _exit(125);
    });
    const std::string port = std::to_string(dicomPort_);
    EXPECT_NE(SendOrder(Order("M100")).find("MSA|AA|MSGM100"), std::string::npos);
    EXPECT_NE(RunCommand("findscu -W -k PatientID=M100 -k PatientName 127.0.0.1 " + port + " 2>&1")
                  .find("DOE^JOHN"),
              std::string::npos);
    EXPECT_NE(RunCommand("echoscu -aec WLSRV 127.0.0.1 " + port + " 2>&1 && echo echoed").find("echoed"),
              std::string::npos);
    const std::string serviceLog = folder_ + "/data/.Log Files/Service.log";
    EXPECT_TRUE(WaitUntil(
        [&] { return Sql(serviceLog, "SELECT SERVICE FROM SERVICE WHERE SERVICE='C-ECHO'") == "C-ECHO\n"; }));
    const std::vector<std::string> modes = ModesBelow(folder_ + "/data");
    int associationFiles = 0, messageFiles = 0;
    for (const std::string& line : modes) {
      const bool folder = line.find(" folder ") != std::string::npos;
      EXPECT_EQ(line.substr(0, 4), folder ? "0700" : "0600") << line;
      associationFiles += line.find("(C-FIND-SCP) - Succeeded.txt") != std::string::npos ||
                          line.find("(C-ECHO-SCP) - Succeeded.txt") != std::string::npos;
      messageFiles += line.find(" - Message ") != std::string::npos;
      struct stat status {};
      ASSERT_EQ(::lstat(line.substr(line.find('/')).c_str(), &status), 0);
      EXPECT_EQ(status.st_uid, asAnotherUser ? uid : 0u) << line;
    }
    EXPECT_EQ(associationFiles, 2);
    EXPECT_EQ(messageFiles, 1);
    struct stat data {};
    ASSERT_EQ(::stat((folder_ + "/data").c_str(), &data), 0);
    EXPECT_EQ(data.st_mode & 07777, 0700u);
    for (const std::string& line : modes) std::printf("%s\n", line.c_str());
    EXPECT_EQ(Stop(), 0);
  }
  ASSERT_EQ(::chown(folder_.c_str(), 0, 0), 0);
}

// With the HL7 port taken the service wrote one line, still told systemd READY=1 and served DICOM
// only: systemd showed it active and no order arrived. Now it is ready only once every port set
// is served; a port it cannot have ends the start, exit status 1, naming the port and why.
TEST_F(ServiceProgramTest, APortThatCannotBeHadEndsTheStartBeforeItIsReady) {
  const std::string socketPath = folder_ + "/notify";
  const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(notify, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(notify, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const auto notifications = [notify] {
    std::string all;
    char buffer[512];
    for (ssize_t n; (n = ::recv(notify, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      all.append(buffer, static_cast<std::size_t>(n)) += "\n";
    return all;
  };
  const auto withNotifySocket = [socketPath] { ::setenv("NOTIFY_SOCKET", socketPath.c_str(), 1); };

  // The socket works: a start that serves both ports is ready.
  pid_ = Launch(folder_ + "/etc", dicomPort_, hl7Port_, withNotifySocket);
  std::string ready;
  EXPECT_TRUE(WaitUntil([&] { return (ready += notifications()).find("READY=1") != std::string::npos; }))
      << ready;
  EXPECT_EQ(Stop(), 0);
  notifications();

  for (const bool hl7Taken : {true, false}) {
    int held = 0;
    const int holder = ListenOnLoopback(held);
    ASSERT_GE(holder, 0);
    WriteSettings(folder_ + "/etc", hl7Taken ? dicomPort_ : held, hl7Taken ? held : hl7Port_);
    const std::string traces = TracesOfARefusedStart(withNotifySocket);
    ::close(holder);
    EXPECT_NE(traces.find(Format("RerazWorklistService: not started: cannot listen on %s port %d: %s\n",
                                 hl7Taken ? "HL7" : "DICOM", held, std::strerror(EADDRINUSE))),
              std::string::npos)
        << traces;
    const std::string told = notifications();
    EXPECT_EQ(told.find("READY=1"), std::string::npos) << told;
  }
  ::close(notify);
}

// An order in HL7's original mode (MSH-15 and MSH-16 empty, as most order systems send them) is
// answered with "Send Acknowledgement" absent, as the service reads it then, 0: it once got no
// answer, and its sender waited out its time-out and sent it again.
TEST_F(ServiceProgramTest, AnOrderInOriginalModeIsAnsweredWithoutSendAcknowledgement) {
  const std::string conf = folder_ + "/etc/Corvane/RerazWorklistService.conf";
  std::string settings;
  {
    std::ifstream in(conf);
    settings.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::size_t line = settings.find("Send Acknowledgement=1\n");
  ASSERT_NE(line, std::string::npos);
  settings.erase(line, std::string("Send Acknowledgement=1\n").size());
  std::ofstream(conf) << settings;
  Start();
  EXPECT_NE(SendOrder(Order("P300")).find("MSA|AA|MSGP300"), std::string::npos);
  EXPECT_EQ(Sql(Database(), "SELECT PATIENT_ID FROM WORKLIST"), "P300\n");
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ServiceProgramTest, EmptyDatabaseSettingCreatesNothing) {
  std::ofstream(folder_ + "/etc/Corvane/RerazWorklistService.conf")
      << "[Settings]\nDICOM Port=" << dicomPort_ << "\nHL7 Port=" << hl7Port_ << "\nSend Acknowledgement=1\n";
  Start();
  EXPECT_NE(SendOrder(Order("P300")).find("MSA|AE"), std::string::npos);  // every database step fails
  EXPECT_EQ(Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/data"));
}

TEST_F(ServiceProgramTest, ExistingDatabaseGetsItsIndexesAndTheWriteAheadLogAtStart) {
  // A site's file: the first form and the upgrade's column statements, no index.
  std::filesystem::create_directories(folder_ + "/data");
  ASSERT_TRUE(CreateWorklistDatabaseFile(Database()));
  RunCommand("sqlite3 '" + Database() + "' < '" RERAZ_SOURCE_DIR "/resources/WorklistUpgrade.sql'");
  const WorklistSelect onePatient = BuildWorklistSelect("", "P00012", "", "", "", "", "", "");
  auto plan = [&] {
    SqliteConnection db(Database());
    SqliteStatement explain(db, "EXPLAIN QUERY PLAN " + onePatient.sql);
    std::string details;
    while (explain.Step() == SQLITE_ROW) details += explain.ColumnText(3) + "\n";
    return details;
  };
  EXPECT_EQ(plan().find("INDEX"), std::string::npos) << plan();
  Start();
  EXPECT_EQ(Stop(), 0);
  EXPECT_NE(plan().find("USING INDEX WORKLIST_PATIENT_ID"), std::string::npos) << plan();
  EXPECT_EQ(Sql(Database(), "PRAGMA journal_mode"), "wal\n");
}

// A database an earlier version wrote is brought up by the start, before a port is served, with one
// journal line. One the service may not write is served as it is, said so in one line, and brought
// up by the next start that may write it.
TEST_F(ServiceProgramTest, AnOlderDatabaseIsBroughtUpByTheStartThatMayWriteIt) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  std::filesystem::create_directories(folder_ + "/data/.Log Files");
  ASSERT_TRUE(MakeOlderWorklistDatabase(Database()));
  WorklistItem padded;
  padded.PATIENT_ID = "P1001   ";
  padded.PATIENT_NAME = "DOE^JOHN";
  padded.MODALITY = "CT";
  padded.START_DATE = "2026-12-24";
  ASSERT_NE(InsertRowAsItStands(Database(), padded), 0);

  // The user reaches the folders, writes its logs and traces; the database is root's, 0644. It runs
  // a copy of the program, as the build tree may be closed to it.
  std::ofstream(folder_ + "/traces.txt", std::ios::app).flush();
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  std::filesystem::create_directories(folder_ + "/bin");
  program_ = folder_ + "/bin/RerazWorklistService";
  std::filesystem::copy_file(RERAZ_SERVICE_EXE, program_, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(::chmod((folder_ + "/bin").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Database().c_str(), 0644), 0);
  for (const std::string& path :
       {folder_ + "/in", folder_ + "/data", folder_ + "/data/.Log Files", folder_ + "/traces.txt"})
    ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  pid_ = Launch(folder_ + "/etc", dicomPort_, hl7Port_, [uid, gid] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(125);
  });
  const std::string port = std::to_string(dicomPort_);
  EXPECT_NE(
      RunCommand("findscu -W -k ScheduledProcedureStepSequence[0].Modality=CT -k PatientName 127.0.0.1 " +
                 port + " 2>&1")
          .find("DOE^JOHN"),
      std::string::npos);
  EXPECT_EQ(Stop(), 0);
  const std::string usedAsItIs = "RerazWorklistService: the worklist database " + Database() +
                                 " is used as it is: its rows could not be brought to today's stored forms (";
  std::string traces = Traces();
  EXPECT_NE(traces.find(usedAsItIs), std::string::npos) << traces;
  EXPECT_EQ(Sql(Database(), "SELECT PATIENT_ID || '|' || START_DATE FROM WORKLIST"), "P1001   |2026-12-24\n");

  for (const std::string& path : {folder_, folder_ + "/in", folder_ + "/data", folder_ + "/traces.txt"})
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0) << path;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ + "/data"))
    ASSERT_EQ(::lchown(entry.path().c_str(), 0, 0), 0) << entry.path();
  Start();
  EXPECT_NE(
      RunCommand("findscu -W -k PatientID=P1001 -k PatientName 127.0.0.1 " + port + " 2>&1").find("DOE^JOHN"),
      std::string::npos);
  EXPECT_EQ(Stop(), 0);
  traces = Traces();
  EXPECT_NE(traces.find("RerazWorklistService: the worklist database " + Database() +
                        " was brought to today's stored forms: 1 of 1 rows changed, 0 dates and times left"),
            std::string::npos)
      << traces;
  EXPECT_EQ(traces.find(usedAsItIs), traces.rfind(usedAsItIs)) << "one line, at the start that could not";
  EXPECT_EQ(Sql(Database(), "SELECT PATIENT_ID || '|' || START_DATE FROM WORKLIST"), "P1001|20261224\n");
}

TEST_F(ServiceProgramTest, EveryAcknowledgedOrderSurvivesAKill) {
  ExpectEveryAcknowledgedOrderAfterAKill(
      4, [this](int) { return [this](const std::string& order) { return SendOrder(order); }; });
}

// Orders from kept connections share commits: none of them is answered before its group is on the disk.
TEST_F(ServiceProgramTest, EveryOrderAcknowledgedOnAKeptConnectionSurvivesAKill) {
  ExpectEveryAcknowledgedOrderAfterAKill(
      32,
      [this](int) {
        return [this, peer = std::unique_ptr<MllpPeer>()](const std::string& order) mutable {
          if (!peer) peer = std::make_unique<MllpPeer>(hl7Port_);
          const std::string answer = peer->Send("\x0b" + order + "\x1c\r") ? peer->Answer() : std::string();
          if (answer.empty()) peer.reset();
          return answer;
        };
      },
      true);
}

TEST_F(ServiceProgramTest, TwoProgramsAndAWriterShareOneDatabase) {
  Start();
  const int secondDicomPort = FreeLoopbackPort();
  const int secondHL7Port = FreeLoopbackPort();
  WriteSettings(folder_ + "/etc2", secondDicomPort, secondHL7Port);
  const pid_t second = Launch(folder_ + "/etc2", secondDicomPort, secondHL7Port);
  auto foundBySecond = [&](const std::string& patientId) {
    return RunCommand("findscu -W -k PatientID=" + patientId + " -k PatientName 127.0.0.1 " +
                      std::to_string(secondDicomPort) + " 2>&1");
  };

  // An order taken by one program is found by the other's C-FIND.
  EXPECT_NE(SendOrder(Order("P400")).find("MSA|AA|MSGP400"), std::string::npos);
  EXPECT_NE(foundBySecond("P400").find("DOE^JOHN"), std::string::npos);

  // A third process holds the file for a second: orders to both programs wait for it, none is lost.
  std::vector<std::string> replies(8);
  std::vector<std::thread> senders;
  std::chrono::steady_clock::time_point committed;
  std::vector<std::chrono::steady_clock::time_point> answered(replies.size());
  {
    SqliteConnection writer(Database());
    SqliteStatement(writer, "BEGIN IMMEDIATE").Step();
    SqliteStatement insert(writer,
                           "INSERT INTO WORKLIST (PATIENT_NAME, PATIENT_ID) VALUES ('ROE^JANE', 'P500')");
    ASSERT_EQ(insert.Step(), SQLITE_DONE);
    for (std::size_t i = 0; i < replies.size(); ++i) {
      senders.emplace_back([&, i] {
        replies[i] = SendOrderTo(i % 2 == 0 ? hl7Port_ : secondHL7Port, Order("P6" + std::to_string(i)));
        answered[i] = std::chrono::steady_clock::now();
      });
    }
    std::this_thread::sleep_for(1s);
    committed = std::chrono::steady_clock::now();
    SqliteStatement(writer, "COMMIT").Step();
  }
  for (std::thread& sender : senders) sender.join();
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_NE(replies[i].find("MSA|AA|MSGP6" + std::to_string(i)), std::string::npos) << replies[i];
    EXPECT_GE(answered[i], committed) << "order " << i << " was answered while the file was held";
  }
  EXPECT_EQ(Sql(Database(), "SELECT count(*) FROM WORKLIST WHERE PATIENT_ID LIKE 'P6_'"), "8\n");
  EXPECT_NE(foundBySecond("P500").find("ROE^JANE"), std::string::npos);

  EXPECT_EQ(Terminate(second), 0);
  EXPECT_EQ(Stop(), 0);
}

// An AE-titles file whose first record is `root` (UTF-16LE, as the manager writes it).
void WriteAETitlesFile(const std::string& path, const std::u16string& root) {
  std::string bytes("ACFG\0\0\0\0\x01\0\0\0\0\0\0\0", 16);
  std::string record(128, '\0');
  for (std::size_t i = 0; i < root.size(); ++i) {
    record[2 * i] = static_cast<char>(root[i] & 0xFF);
    record[2 * i + 1] = static_cast<char>(root[i] >> 8);
  }
  std::ofstream(path, std::ios::binary) << bytes << record;
}

// Two services of one machine with one 40-character root made the same Study Instance UID for two
// patients (29 of 30): the root left no room for the process id, which was cut away. Each now tells
// at its start that the root is too long, their UIDs take the 2.25 form and none is shared, nor
// with a service started again under a root that is no root.
TEST_F(ServiceProgramTest, TwoServicesWithALongRootShareNoStudyInstanceUid) {
  const std::string aeTitles = folder_ + "/AETitles.cfg";
  const std::string root = "1.2.826.0.1.3680043.9.7433.1.12345.67890";
  ASSERT_EQ(root.size(), 40u);
  WriteAETitlesFile(aeTitles, std::u16string(root.begin(), root.end()));
  const int secondDicomPort = FreeLoopbackPort();
  const int secondHL7Port = FreeLoopbackPort();
  WriteSettings(folder_ + "/etc2", secondDicomPort, secondHL7Port);
  for (const std::string& etc : {folder_ + "/etc", folder_ + "/etc2"})
    std::ofstream(etc + "/Corvane/RerazWorklistService.conf", std::ios::app)
        << "AE Titles File=" << aeTitles << "\nCreate Study UI=1\n";
  Start();
  const pid_t second = Launch(folder_ + "/etc2", secondDicomPort, secondHL7Port);
  // Alternately, so that both make UIDs in the same seconds with the same counters.
  for (int i = 0; i < 30; ++i)
    for (const int port : {hl7Port_, secondHL7Port}) {
      const std::string id = "U" + std::to_string(port == hl7Port_ ? 1 : 2) + std::to_string(100 + i);
      ASSERT_NE(SendOrderTo(port, Order(id)).find("MSA|AA|MSG" + id), std::string::npos) << id;
    }
  EXPECT_EQ(Terminate(second), 0);
  EXPECT_EQ(Stop(), 0);
  const std::string tooLong =
      "RerazWorklistService: warning: the Study UID root \"" + root + "\" of " + aeTitles +
      " is too long for UIDs of its own form: Study Instance UIDs are made in the form "
      "2.25.<UUID>\n";
  std::string journal = Traces();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = journal.find(tooLong, at)) != std::string::npos; at += tooLong.size())
    ++lines;
  EXPECT_EQ(lines, 2u) << journal;  // once for each start

  // Started again under a root behind a byte-order mark: named, and its UIDs are of the 2.25 form too.
  WriteAETitlesFile(aeTitles, u"\uFEFF1.2.826.0.1.3680043");
  Start();
  for (int i = 0; i < 10; ++i)
    ASSERT_NE(SendOrder(Order("U3" + std::to_string(100 + i))).find("MSA|AA"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
  journal = Traces();
  EXPECT_NE(journal.find("RerazWorklistService: warning: the Study UID root \"\xEF\xBB\xBF"
                         "1.2.826.0.1.3680043\" of " +
                         aeTitles +
                         " is no valid UID root (it begins with a byte-order mark): Study Instance "
                         "UIDs are made in the form 2.25.<UUID>\n"),
            std::string::npos)
      << journal;

  const std::string stored =
      Sql(Database(), "SELECT STUDY_INSTANCE_UID FROM WORKLIST WHERE PATIENT_ID LIKE 'U%'");
  std::set<std::string> uids;
  std::istringstream rows(stored);
  for (std::string uid; std::getline(rows, uid);) {
    EXPECT_TRUE(uid.starts_with("2.25.") && uid.size() <= 64 &&
                uid.find_first_not_of("0123456789.") == std::string::npos)
        << uid;
    EXPECT_TRUE(uids.insert(uid).second) << "shared: " << uid;
  }
  EXPECT_EQ(uids.size(), 70u) << stored;
}

// The soft limit a unit starts with (1,024) let a few hundred idle peers lock every sender out.
TEST_F(ServiceProgramTest, RunsWithTheHardDescriptorLimit) {
  rlimit inherited{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &inherited), 0);
  rlimit lowered = inherited;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  Start();
  setrlimit(RLIMIT_NOFILE, &inherited);
  std::ifstream limits("/proc/" + std::to_string(pid_) + "/limits");
  std::string line;
  while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
  }
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  unsigned long long soft = 0, hard = 0;
  fields >> soft >> hard;
  EXPECT_EQ(soft, inherited.rlim_max) << line;
  EXPECT_EQ(hard, inherited.rlim_max) << line;
  EXPECT_EQ(Stop(), 0);
}

// A setting of who may connect that cannot be used stops the start: the program says which and
// why, and neither port is served, in the clear or otherwise.
TEST_F(ServiceProgramTest, UnusableAccessSettingStopsTheStartWithItsName) {
  std::ofstream(folder_ + "/etc/Corvane/RerazWorklistService.conf", std::ios::app)
      << "DICOM TLS=1\nTLS Certificate File=" << folder_ << "/missing.pem\n";
  const std::string text = TracesOfARefusedStart();
  EXPECT_NE(text.find("not started: \"TLS Certificate File\" (" + folder_ +
                      "/missing.pem) cannot be read: No such "
                      "file or directory"),
            std::string::npos)
      << text;
  EXPECT_FALSE(LoopbackPortAnswers(dicomPort_));
  EXPECT_FALSE(LoopbackPortAnswers(hl7Port_));
}

// A repeated line of who may connect stops the start, like an unusable one; a repeated ordinary
// setting takes its last line, and the journal names it.
TEST_F(ServiceProgramTest, RepeatedSettingsAreNamedAndAnAccessSettingGivenTwiceStopsTheStart) {
  const std::string key = folder_ + "/etc/Corvane/RerazWorklistService.conf";
  std::ofstream(key, std::ios::app) << "DICOM Port = 1\nDICOM Port=" << dicomPort_ << " \n";
  Start();
  EXPECT_EQ(Stop(), 0);
  EXPECT_NE(
      Traces().find("RerazWorklistService: \"DICOM Port\" appears more than once in [Settings] of " + key),
      std::string::npos)
      << Traces();

  std::ofstream(key, std::ios::app) << "Allowed DICOM Hosts=127.0.0.1\n\tallowed dicom hosts = 127.0.0.1\n";
  EXPECT_NE(TracesOfARefusedStart().find("not started: \"Allowed DICOM Hosts\" is set more than once"),
            std::string::npos)
      << Traces();
  EXPECT_FALSE(LoopbackPortAnswers(dicomPort_));
}

// An expired server certificate is the operator's to renew: the service starts with it and says so.
TEST_F(ServiceProgramTest, AnExpiredServerCertificateIsAWarningAtStartNotARefusal) {
  const TlsCertificates& files = TlsCertificates::Shared();
  ASSERT_TRUE(files.Made());
  std::ofstream(folder_ + "/etc/Corvane/RerazWorklistService.conf", std::ios::app)
      << "DICOM TLS=1\nTLS Certificate File=" << files.Certificate("expired")
      << "\nTLS Private Key File=" << files.Key("expired") << "\n";
  Start();
  EXPECT_NE(
      Traces().find("RerazWorklistService: warning: the server certificate of \"TLS Certificate File\" (" +
                    files.Certificate("expired") + ") expired on "),
      std::string::npos)
      << Traces();
  EXPECT_EQ(Stop(), 0);
}

// Regression: a byte-order mark before "[Settings]" started the service on the default ports, in
// the clear, with none of its settings. Now the settings behind it are taken, and a file that
// yields no [Settings] stops the start.
TEST_F(ServiceProgramTest, SettingsBehindAByteOrderMarkAreTakenAndAFileWithoutSettingsStopsTheStart) {
  const std::string key = folder_ + "/etc/Corvane/RerazWorklistService.conf";
  std::stringstream written;
  written << std::ifstream(key).rdbuf();
  std::ofstream(key, std::ios::binary) << "\xEF\xBB\xBF" << written.str();
  Start();  // waits for the DICOM port of the settings
  EXPECT_NE(SendOrder(Order("P700")).find("MSA|AA|MSGP700"), std::string::npos);
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Sql(Database(), "SELECT PATIENT_ID FROM WORKLIST"), "P700\n");

  std::ofstream(key, std::ios::binary) << "[Setings]\nDICOM Port=" << dicomPort_ << "\n";
  EXPECT_NE(TracesOfARefusedStart().find("RerazWorklistService: not started: the settings file " + key +
                                         " holds no [Settings] section"),
            std::string::npos)
      << Traces();
  EXPECT_FALSE(LoopbackPortAnswers(dicomPort_));
}

// The watched folder against the real service. Regressions: a file still being written was taken
// half (a row without accession or station, the rest never applied), a link was followed to a file
// outside the folder, and a 100 MB file was read whole on the thread that saves the association
// records. Meanwhile a modality is served and its record saved.
TEST_F(ServiceProgramTest, TheWatchedFolderTakesWhatItsWritersAreDoneWithAndNothingElse) {
  const std::string in = folder_ + "/in/";
  std::ofstream(folder_ + "/outside.hl7") << Order("P810");
  std::filesystem::create_symlink(folder_ + "/outside.hl7", in + "LINK.hl7");
  const std::string large = in + "LARGE.hl7";
  std::ofstream(large) << Order("P820");
  std::filesystem::resize_file(large, 100u << 20);  // sparse: the test spends no disk on it
  Start();
  const auto peakKb = [&] {
    return std::stol("0" + RunCommand("awk '/VmHWM/ {print $2}' /proc/" + std::to_string(pid_) + "/status"));
  };
  const long peakBefore = peakKb();

  // The head of an order (MSH, PID), then 8 s later its ORC and OBR, into the open file.
  const std::string order = Order("P800");
  const std::size_t orc = order.find("ORC|");
  std::ofstream slow(in + "SLOW.hl7", std::ios::binary);
  slow << order.substr(0, orc) << std::flush;
  const auto written = std::chrono::steady_clock::now();
  EXPECT_EQ(RunCommand("echoscu -aet MODALITY -aec WLSRV 127.0.0.1 " + std::to_string(dicomPort_) +
                       " >/dev/null 2>&1; echo $?"),
            "0\n");
  std::this_thread::sleep_until(written + 8s);
  slow << order.substr(orc) << std::flush;
  slow.close();

  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(in + "SLOW.hl7.DON"); }, 60s));
  EXPECT_EQ(Sql(Database(), "SELECT PATIENT_ID, ACCESSION_NUMBER FROM WORKLIST"), "P800|P800\n");
  EXPECT_TRUE(std::filesystem::is_symlink(in + "LINK.hl7.ERR"));
  EXPECT_TRUE(std::filesystem::exists(in + "LARGE.hl7.ERR"));
  EXPECT_LT(peakKb() - peakBefore, 16 * 1024) << "the large file was read";
  const std::string serviceLog = folder_ + "/data/.Log Files/Service.log";
  EXPECT_TRUE(WaitUntil([&] {
    return Sql(serviceLog, "SELECT PEER_AE_TITLE FROM SERVICE WHERE SERVICE='C-ECHO'") == "MODALITY\n";
  }));
  EXPECT_EQ(Stop(), 0);
  const std::string journal = Traces();
  EXPECT_NE(
      journal.find(in + "LINK.hl7 in the monitored folder is a link, which is not followed: renamed .ERR"),
      std::string::npos)
      << journal;
  EXPECT_NE(journal.find(in + "LARGE.hl7 in the monitored folder holds 104857600 bytes, more than an HL7 "
                              "message may (16777216): not read, renamed .ERR"),
            std::string::npos)
      << journal;
}

// Mistakes that passed in silence: a misspelt name ("DICOM  TLS", two blanks) served in the clear
// without a word, as did TLS files while no TLS switch was on. Each is a warning; the start goes on.
TEST_F(ServiceProgramTest, AMisspeltSettingAndUnusedTlsFilesAreNamedAtStart) {
  std::ofstream(folder_ + "/etc/Corvane/RerazWorklistService.conf", std::ios::app)
      << "DICOM  TLS=1\nTLS CA File=" << folder_ << "/ca.pem\n";
  Start();
  EXPECT_EQ(Stop(), 0);
  const std::string journal = Traces();
  for (const std::string& warning :
       {"RerazWorklistService: warning: \"DICOM  TLS\" in [Settings] of " + folder_ +
            "/etc/Corvane/RerazWorklistService.conf is no setting of the service and is ignored\n",
        std::string("RerazWorklistService: warning: \"TLS CA File\" is set, but neither \"DICOM TLS\" nor "
                    "\"HL7 TLS\" is 1: both ports speak in the clear\n")})
    EXPECT_NE(journal.find(warning), std::string::npos) << journal;
  EXPECT_EQ(journal.find("\"Database File\" in [Settings]"), std::string::npos) << journal;
}

// Regression: every connection the service opened first opened and closed a descriptor of the
// database, its -wal and -shm, and that close dropped every lock the service held on them. The next
// outside program to close its connection (the sqlite3 tool, a backup, the manager) then took itself
// for the last, checkpointed and deleted the write-ahead log under the service, whose orders
// answered AA from then on were in no file anyone could read, and gone at the next kill.
// Regression too: a wave of more C-FINDs at once than the service keeps connections for (peers that
// did not read their answers) closed every connection as it ended, so that the service held the
// file no more and the outside program removed the log.
TEST_F(ServiceProgramTest, AnOutsideConnectionLeavesTheServicesLocksAndLogAndNoAcknowledgedOrderIsLost) {
  Start();
  const std::string wal = Database() + "-wal";
  const std::string shm = Database() + "-shm";
  // Rows enough that an answer to every row waits in the sockets' buffers for a peer that does not
  // read it; none of them is an order's.
  ASSERT_EQ(
      RunCommand("sqlite3 '" + Database() +
                 "' \"WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < "
                 "20000) INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, ACCESSION_NUMBER, MEDICAL_ALERTS) "
                 "SELECT printf('F%05d', value), printf('FILL^%060d', value), printf('F%05d', value), "
                 "printf('%060d', value) FROM n\" 2>&1"),
      "");
  const std::string serviceLog = folder_ + "/data/.Log Files/Service.log";
  int unreadSearches = 0;
  // Peers that ask for every row at once and read nothing, then go once every answer has begun.
  const auto unreadWave = [&] {
    constexpr int kPeers = 20;
    static_assert(kPeers > 16, "more than the connections the service keeps");
    std::vector<int> peers;
    for (int i = 0; i < kPeers; ++i) {
      const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
      const int small = 4096;
      ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(dicomPort_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
      peers.push_back(peer);
      ASSERT_TRUE(harness::Associate(peer, harness::kWorklistFind));
      harness::Bytes identifier;
      harness::PutElement(identifier, 0x0010, 0x0010, {});
      harness::PutElement(identifier, 0x0010, 0x0020, {});
      harness::PutElement(identifier, 0x0010, 0x2000, {});
      harness::SendBytes(
          peer,
          harness::PData({harness::Pdv(1, 0x03, harness::CommandSet(0x0020, 1, harness::kWorklistFind, true)),
                          harness::Pdv(1, 0x02, identifier)}));
    }
    for (const int peer : peers) {
      pollfd answer{peer, POLLIN, 0};
      EXPECT_EQ(::poll(&answer, 1, 60000), 1) << "its answer begins";
    }
    for (const int peer : peers) ::close(peer);
    unreadSearches += kPeers;
    // Every one of those searches has ended once its association is in the network log.
    EXPECT_TRUE(WaitUntil(
        [&] {
          return Sql(serviceLog, "SELECT count(*) FROM SERVICE WHERE PEER_AE_TITLE = 'BENCH'") ==
                 std::to_string(unreadSearches) + "\n";
        },
        60s));
  };
  std::vector<std::string> acknowledged;
  const auto sendOrders = [&](int round) {
    for (int i = 0; i < 10; ++i) {
      const std::string id = "R" + std::to_string(round) + "N" + std::to_string(100 + i);
      if (SendOrder(Order(id)).find("MSA|AA|MSG" + id + "\r") != std::string::npos)
        acknowledged.push_back(id);
    }
  };
  const auto count = [&] {
    return Sql(Database(), "SELECT count(*) FROM WORKLIST WHERE ACCESSION_NUMBER LIKE 'R%'");
  };
  sendOrders(0);
  ASSERT_EQ(acknowledged.size(), 10u);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // More C-FINDs at once than the service keeps connections for: it opens new ones.
    std::vector<pid_t> finds;
    for (int i = 0; i < 30; ++i)
      finds.push_back(SpawnQuietly({"findscu", "-W", "-k", "PatientID=R0N100", "-k", "PatientName",
                                    "127.0.0.1", std::to_string(dicomPort_)}));
    for (const pid_t find : finds) {
      int status = -1;
      ASSERT_EQ(waitpid(find, &status, 0), find);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // And more again, just before the outside connection.
    ASSERT_NO_FATAL_FAILURE(unreadWave());
    EXPECT_EQ(DatabaseLockHolder(Database()), pid_);
    EXPECT_EQ(IndexLockHolder(Database()), pid_);
    // An outside connection opened and closed: the service's log and its index stay in place.
    EXPECT_EQ(count(), std::to_string(acknowledged.size()) + "\n");
    EXPECT_TRUE(std::filesystem::exists(wal));
    EXPECT_TRUE(std::filesystem::exists(shm));
    // What the service acknowledges after it is read by a new outside connection.
    sendOrders(round);
    EXPECT_EQ(acknowledged.size(), 10u * static_cast<unsigned>(round + 1));
    EXPECT_EQ(count(), std::to_string(acknowledged.size()) + "\n");
  }

  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  EXPECT_EQ(Sql(Database(), "PRAGMA integrity_check"), "ok\n");
  std::string expected;
  std::sort(acknowledged.begin(), acknowledged.end());
  for (const std::string& id : acknowledged) expected += id + "|1\n";
  EXPECT_EQ(Sql(Database(),
                "SELECT ACCESSION_NUMBER, count(*) FROM WORKLIST WHERE ACCESSION_NUMBER LIKE 'R%' GROUP BY "
                "ACCESSION_NUMBER ORDER BY ACCESSION_NUMBER"),
            expected);
}

// The network log is written by the service, and by the manager, whose report reads it on the same
// process: the reader's open and close leave the lock of the manager's write under way, so neither
// the service nor anyone else writes into the file beside it.
TEST_F(ServiceProgramTest, TheNetworkLogsReaderLeavesTheLockOfAWriteUnderWay) {
  Start();
  const std::string serviceLog = folder_ + "/data/.Log Files/Service.log";
  const auto echo = [&] {
    return RunCommand("echoscu -aec WLSRV 127.0.0.1 " + std::to_string(dicomPort_) +
                      " >/dev/null 2>&1; echo $?");
  };
  const auto rows = [&] { return Sql(serviceLog, "SELECT count(*) FROM SERVICE WHERE SERVICE='C-ECHO'"); };
  ASSERT_EQ(echo(), "0\n");
  ASSERT_TRUE(WaitUntil([&] { return rows() == "1\n"; }));

  const ScopedSetting<ServerStrings> serverStrings(g_ServerStrings);
  InitServer("RerazWorklistServer", "1.0", "RERAZ", Database());
  ASSERT_EQ(ServiceLogPath(), serviceLog);
  {
    const SqliteConnection manager(serviceLog);
    ASSERT_EQ(SqliteStatement(manager, "BEGIN IMMEDIATE").Step(), SQLITE_DONE);
    ASSERT_EQ(SqliteStatement(manager, "INSERT INTO SERVICE (SERVICE, SERVICE_ROLE) VALUES ('C-ECHO', 'SCU')")
                  .Step(),
              SQLITE_DONE);
    ASSERT_EQ(DatabaseLockHolder(serviceLog), ::getpid());
    std::vector<ServiceLogRecord> records;
    ReadServiceLog("SCP", "", "", records);  // the service's rows: this write is not committed yet
    EXPECT_FALSE(records.empty());
    EXPECT_EQ(DatabaseLockHolder(serviceLog), ::getpid());
    // No other writer gets in before the commit.
    EXPECT_NE(RunCommand("sqlite3 '" + serviceLog + "' 'BEGIN IMMEDIATE; ROLLBACK;' 2>&1").find("locked"),
              std::string::npos);
    ASSERT_EQ(SqliteStatement(manager, "COMMIT").Step(), SQLITE_DONE);
  }
  ASSERT_EQ(echo(), "0\n");
  EXPECT_TRUE(WaitUntil([&] { return rows() == "3\n"; }));
  EXPECT_EQ(Sql(serviceLog, "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(Stop(), 0);
}

namespace {

// The field mapping a site sets: Patient ID from PID-2, the accession number from ORC-3 and the
// patient's name whole, where the built-in mappings read PID-3, ORC-2 and, reset, PID-5.1 alone.
void SaveSiteMapping(const std::string& path) {
  HL7FieldMapping site = HL7FieldMapping::StartUpValues();
  site[HL7MappedColumn::PATIENT_ID] = {HL7_PID, 2, 1};
  site[HL7MappedColumn::ACCESSION_NUMBER] = {HL7_ORC, 3, 1};
  g_HL7FieldMapping.Publish(site);
  ASSERT_EQ(SaveFieldMapping(path), HFM_DONE);
  g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a test puts at a file's place: bytes, a FIFO or a folder.
enum class Entry { Bytes, Fifo, Folder };

void PutEntry(const std::string& path, Entry entry, const std::string& bytes) {
  std::filesystem::remove_all(path);
  switch (entry) {
    case Entry::Fifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
    case Entry::Folder:
      std::filesystem::create_directory(path);
      break;
    case Entry::Bytes:
      std::ofstream(path, std::ios::binary) << bytes;
      break;
  }
}

const char* kSiteMappedOrder =
    "MSH|^~\\&|HIS|HOSP|WL|RAD|20261215101500||ORM^O01|MSGSITE|P|2.3\r"
    "PID|1|SITE-ID|PID3-ID||DOE^JOHN^Q||19700101|M\r"
    "ORC|NW|ORC2-ACC|SITE-ACC\r"
    "OBR|1|||CT^Head\r";

}  // namespace

// A cut Worklist.hfm put the reset mapping in place of the site's (DOE^JOHN^Q stored as DOE, IDs
// from the default fields) and a FIFO held the start for ever, while every order was answered AA.
TEST_F(ServiceProgramTest, AMappingFileThatCannotBeUsedStopsTheStartWithItsNameAndASoundOneMapsTheOrders) {
  const std::string beside = folder_ + "/data/Worklist.hfm";
  const std::string named = folder_ + "/site.hfm";
  std::filesystem::create_directories(folder_ + "/data");
  SaveSiteMapping(named);
  const std::string sound = FileBytes(named);
  std::string versionZero = sound;
  versionZero[4] = 0;
  std::string noise;
  for (int i = 0; i < 356; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
  struct Case {
    const char* what;
    bool broken_beside;  // the broken file beside the database, the sound one named; else the other way
    Entry entry;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"header only", true, Entry::Bytes, sound.substr(0, 8), "cut after 0 of 29 entries"},
      {"cut after 10 entries", true, Entry::Bytes, sound.substr(0, 128), "cut after 10 of 29 entries"},
      {"5 bytes short", true, Entry::Bytes, sound.substr(0, 351), "cut after 28 of 29 entries"},
      {"version 0", false, Entry::Bytes, versionZero, "its version is 0"},
      {"random bytes", false, Entry::Bytes, noise, "it does not begin with \"VHFM\""},
      {"a FIFO", false, Entry::Fifo, "", "it is a FIFO, not a regular file"},
      {"a FIFO beside the database", true, Entry::Fifo, "", "it is a FIFO, not a regular file"},
      {"a folder", true, Entry::Folder, "", "it is a folder, not a regular file"},
  };
  const std::string settings = folder_ + "/etc/Corvane/RerazWorklistService.conf";
  const std::string plain = FileBytes(settings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string broken = c.broken_beside ? beside : folder_ + "/broken.hfm";
    const std::string soundPath = c.broken_beside ? named : beside;
    std::ofstream(settings) << plain << "Default Mapping File=" << (c.broken_beside ? named : broken) << "\n";
    PutEntry(soundPath, Entry::Bytes, sound);
    PutEntry(broken, c.entry, c.bytes);
    const std::string line = "RerazWorklistService: not started: the field mapping " + broken +
                             " cannot be used: " + c.reason + "\n";
    std::filesystem::remove(folder_ + "/traces.txt");
    EXPECT_NE(TracesOfARefusedStart().find(line), std::string::npos) << Traces();
    EXPECT_FALSE(LoopbackPortAnswers(hl7Port_));

    // The site mends it: with the broken file gone, the sound one maps every field.
    std::filesystem::remove_all(broken);
    Start();
    EXPECT_NE(SendOrder(kSiteMappedOrder).find("MSA|AA|MSGSITE"), std::string::npos);
    EXPECT_EQ(Sql(Database(), "SELECT PATIENT_ID, ACCESSION_NUMBER, PATIENT_NAME FROM WORKLIST"),
              "SITE-ID|SITE-ACC|DOE^JOHN^Q\n");
    EXPECT_EQ(Stop(), 0);
    Sql(Database(), "DELETE FROM WORKLIST");
  }
}

// Every file a site has, as the previous version's manager and writer left it, starts the service:
// a mapping saved after 2147483648 and 4294967295 were typed (stored negative), and AE-titles files
// cut inside their last record or their header, or of 8,192 titles, stopped the start at the
// upgrade. Each is read as it has always been read, and what is read otherwise than meant is named
// in the journal.
TEST_F(ServiceProgramTest, EveryMappingAndAETitlesFileASiteHasStartsTheServiceAndIsReadAsItWasRead) {
  const std::string mapping = folder_ + "/data/Worklist.hfm";
  const std::string aeTitles = folder_ + "/AETitles.cfg";
  std::filesystem::create_directories(folder_ + "/data");
  const std::string root = "1.2.826.0.1.3680043.10.543";
  const std::string defaultRoot = g_StudyUIDRoot.Get();
  std::vector<std::string> many;
  for (int i = 0; i < 8192; ++i) many.push_back("ST" + std::to_string(i));
  const auto titlesFile = [&](const std::vector<std::string>& titles) {
    const ScopedSetting<LockedValue<std::string>> siteRoot{g_StudyUIDRoot, root};
    const ScopedSetting<LockedValue<std::vector<std::string>>> stations{g_AutoStudyUIDAETitles, titles};
    EXPECT_TRUE(SaveAETitlesFile(aeTitles));
    return FileBytes(aeTitles);
  };
  const std::string sound = titlesFile({"CT1"});
  const std::string large = titlesFile(many);
  ASSERT_GT(large.size(), std::size_t{1} << 20);
  const auto mappingWith = [&](const std::vector<std::pair<HL7MappedColumn, HL7FieldMappingEntry>>& entries) {
    HL7FieldMapping site = HL7FieldMapping::StartUpValues();
    site[HL7MappedColumn::PATIENT_ID] = {HL7_PID, 2, 1};
    site[HL7MappedColumn::ACCESSION_NUMBER] = {HL7_ORC, 3, 1};
    for (const auto& [column, entry] : entries) site[column] = entry;
    g_HL7FieldMapping.Publish(site);
    EXPECT_EQ(SaveFieldMapping(mapping), HFM_DONE);
    g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());
    return FileBytes(mapping);
  };
  // As the dialog stored 2147483648 and 4294967295: the same 32 bits, signed.
  const std::int32_t typed2147483648 = std::numeric_limits<std::int32_t>::min();
  const std::int32_t typed4294967295 = -1;
  const std::string patientName =
      mappingWith({{HL7MappedColumn::PATIENT_NAME, {HL7_PID, typed2147483648, typed4294967295}}});
  const std::string unused =
      mappingWith({{HL7MappedColumn::NAME_OF_PHYSICIAN_READING_STUDY, {HL7_OBR, 32, typed4294967295}},
                   {HL7MappedColumn::SCHEDULED_PROCEDURE_STEP_LOCATION, {HL7_OBR, -1, 1}},
                   {HL7MappedColumn::REQUESTED_CONTRAST_AGENT, {9, 13, 1}}});
  const std::string plainMapping = mappingWith({});
  struct Case {
    const char* what;
    std::string mappingBytes;
    std::string titlesBytes;
    std::vector<std::string> warnings;  // after "RerazWorklistService: warning: "
    const char* name;     // PATIENT_NAME of the order; empty: no row (AE), as for any order without one
    std::string station;  // a station that gets a Study Instance UID under `uidRoot`
    std::string uidRoot;
  };
  const std::string inMapping = "the field mapping " + mapping + ": ";
  const std::string inTitles = "the AE-titles file " + aeTitles + " ";
  const Case cases[] = {
      {"PATIENT NAME typed 2147483648 and 4294967295",
       patientName,
       sound,
       {inMapping + "entry 2 names field -2147483648: PATIENT_NAME stays empty"},
       "",
       "CT1",
       root},
      {"columns no order needs past their range",
       unused,
       sound,
       {inMapping + "entry 27 names segment 9: REQUESTED_CONTRAST_AGENT stays empty",
        inMapping + "entry 28 names field -1: SCHEDULED_PROCEDURE_STEP_LOCATION stays empty",
        inMapping + "entry 29 names component -1: NAME_OF_PHYSICIAN_READING_STUDY stays empty"},
       "DOE^JOHN^Q",
       "CT1",
       root},
      {"a partial record of 1 byte",
       plainMapping,
       sound + "x",
       {inTitles + "ends in a record cut short (1 of 128 bytes), which is not read"},
       "DOE^JOHN^Q",
       "CT1",
       root},
      {"a partial record of CR LF",
       plainMapping,
       sound + "\r\n",
       {inTitles + "ends in a record cut short (2 of 128 bytes), which is not read"},
       "DOE^JOHN^Q",
       "CT1",
       root},
      {"a partial record of 127 bytes",
       plainMapping,
       sound + std::string(127, '\0'),
       {inTitles + "ends in a record cut short (127 of 128 bytes), which is not read"},
       "DOE^JOHN^Q",
       "CT1",
       root},
      {"a header of 8 bytes",
       plainMapping,
       sound.substr(0, 8),
       {inTitles + "is cut inside its header (8 of 16 bytes): it gives no root and no list"},
       "DOE^JOHN^Q",
       "MR9",
       defaultRoot},
      {"a header of 12 bytes",
       plainMapping,
       sound.substr(0, 12),
       {inTitles + "is cut inside its header (12 of 16 bytes): it gives no root and no list"},
       "DOE^JOHN^Q",
       "MR9",
       defaultRoot},
      {"8,192 titles", plainMapping, large, {}, "DOE^JOHN^Q", "ST8191", root},
  };
  std::ofstream(folder_ + "/etc/Corvane/RerazWorklistService.conf", std::ios::app)
      << "AE Titles File=" << aeTitles << "\nCreate Study UI=1\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutEntry(mapping, Entry::Bytes, c.mappingBytes);
    PutEntry(aeTitles, Entry::Bytes, c.titlesBytes);
    std::filesystem::remove(folder_ + "/traces.txt");
    Start();
    const std::string order =
        "MSH|^~\\&|HIS|HOSP|WL|RAD|20261215101500||ORM^O01|MSGSITE|P|2.3\r"
        "PID|1|SITE-ID|PID3-ID||DOE^JOHN^Q||19700101|M\r"
        "ORC|NW|ORC2-ACC|SITE-ACC\r"
        "OBR|1|||CT^Head" +
        std::string(17, '|') + c.station + "\r";
    const bool named = *c.name != '\0';
    const std::string answer = SendOrder(order);
    EXPECT_NE(answer.find(named ? "MSA|AA|MSGSITE" : "MSA|AE|MSGSITE"), std::string::npos)
        << answer << Traces();
    // The order's other fields land where the file says.
    EXPECT_EQ(
        Sql(Database(),
            "SELECT PATIENT_ID, ACCESSION_NUMBER, PATIENT_NAME, SCHEDULED_STATION_AE_TITLE, "
            "substr(STUDY_INSTANCE_UID, 1, " +
                std::to_string(c.uidRoot.size() + 1) + ") FROM WORKLIST"),
        named ? "SITE-ID|SITE-ACC|" + std::string(c.name) + "|" + c.station + "|" + c.uidRoot + ".\n" : "");
    EXPECT_EQ(Stop(), 0);
    std::string expected;
    for (const std::string& warning : c.warnings)
      expected += "RerazWorklistService: warning: " + warning + "\n";
    std::string warned;
    std::istringstream traces(Traces());
    for (std::string line; std::getline(traces, line);)
      if (line.find(": warning: ") != std::string::npos) warned += line + "\n";
    EXPECT_EQ(warned, expected) << "each named once, at the start";
    Sql(Database(), "DELETE FROM WORKLIST");
  }
}

// An AE-titles file that cannot be read was passed over: every station's orders then got Study
// Instance UIDs under the default root, where the site had named its own root and its stations.
TEST_F(ServiceProgramTest, AnAETitlesFileThatCannotBeReadStopsTheStartWithItsNameAndASoundOneIsUsed) {
  const std::string aeTitles = folder_ + "/AETitles.cfg";
  const std::string mapping = folder_ + "/data/Worklist.hfm";
  std::filesystem::create_directories(folder_ + "/data");
  SaveSiteMapping(mapping);
  const std::string root = "1.2.826.0.1.3680043.10.543";
  {
    const ScopedSetting<LockedValue<std::string>> siteRoot{g_StudyUIDRoot, root};
    const ScopedSetting<LockedValue<std::vector<std::string>>> stations{g_AutoStudyUIDAETitles,
                                                                        std::vector<std::string>{"CT1"}};
    ASSERT_TRUE(SaveAETitlesFile(aeTitles));
  }
  const std::string sound = FileBytes(aeTitles);
  struct Case {
    const char* what;
    Entry entry;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"another header", Entry::Bytes, "ACFX" + sound.substr(4),
       "its header is not \"ACFG\" and four zero bytes"},
      {"a FIFO", Entry::Fifo, "", "it is a FIFO, not a regular file"},
  };
  std::ofstream(folder_ + "/etc/Corvane/RerazWorklistService.conf", std::ios::app)
      << "AE Titles File=" << aeTitles << "\nCreate Study UI=1\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutEntry(aeTitles, c.entry, c.bytes);
    std::filesystem::remove(folder_ + "/traces.txt");
    EXPECT_NE(TracesOfARefusedStart().find("RerazWorklistService: not started: the AE-titles file " +
                                           aeTitles + " cannot be used: " + c.reason + "\n"),
              std::string::npos)
        << Traces();
    EXPECT_FALSE(LoopbackPortAnswers(hl7Port_));
  }

  // With the sound file in its place, its root and its list of stations hold, beside the site's mapping.
  PutEntry(aeTitles, Entry::Bytes, sound);
  Start();
  const auto order = [](const std::string& id, const std::string& station) {
    return "MSH|^~\\&|HIS|HOSP|WL|RAD|20261215101500||ORM^O01|MSG" + id + "|P|2.3\rPID|1|" + id +
           "|||DOE^JOHN\rORC|NW||" + id + "\rOBR|1|||CT^Head" + std::string(17, '|') + station + "\r";
  };
  for (const auto& [id, station] : {std::pair{"ONLIST", "CT1"}, std::pair{"OFFLIST", "MR9"}}) {
    const std::string answer = SendOrder(order(id, station));
    EXPECT_NE(answer.find("MSA|AA|MSG" + std::string(id)), std::string::npos) << answer << Traces();
  }
  EXPECT_EQ(Sql(Database(),
                "SELECT ACCESSION_NUMBER, SCHEDULED_STATION_AE_TITLE, "
                "substr(STUDY_INSTANCE_UID, 1, 27) FROM WORKLIST ORDER BY ACCESSION_NUMBER"),
            "OFFLIST|MR9|\nONLIST|CT1|" + root + ".\n");
  EXPECT_EQ(Stop(), 0);
}

// A manager-written site names the Worklist.hfm beside the database as its "Default Mapping File":
// each entry that names no place was named twice at the start. And a path that runs through a file
// ("Not a directory") stopped the start as an AE-titles file, where it is not there, as it always was.
TEST_F(ServiceProgramTest, TheSameMappingFileTwiceIsNamedOnceAndAPathThroughAFileIsNotThere) {
  const std::string mapping = folder_ + "/data/Worklist.hfm";
  std::filesystem::create_directories(folder_ + "/data");
  HL7FieldMapping site = HL7FieldMapping::StartUpValues();
  site[HL7MappedColumn::PATIENT_ID] = {HL7_PID, 2, 1};
  site[HL7MappedColumn::REQUESTED_CONTRAST_AGENT] = {HL7_OBR, -1, 1};
  g_HL7FieldMapping.Publish(site);
  ASSERT_EQ(SaveFieldMapping(mapping), HFM_DONE);
  g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());
  const std::string throughAFile = mapping + "/AETitles.cfg";
  const std::string settings = folder_ + "/etc/Corvane/RerazWorklistService.conf";
  const std::string plain = FileBytes(settings);
  // By its own name and by another spelling of it: one file either way.
  for (const std::string& named : {mapping, folder_ + "/data/./Worklist.hfm"}) {
    SCOPED_TRACE(named);
    std::ofstream(settings) << plain << "Default Mapping File=" << named
                            << "\nAE Titles File=" << throughAFile << "\nCreate Study UI=1\n";
    std::filesystem::remove(folder_ + "/traces.txt");
    Start();
    const std::string answer = SendOrder(kSiteMappedOrder);
    EXPECT_NE(answer.find("MSA|AA|MSGSITE"), std::string::npos) << answer << Traces();
    const std::string defaultRoot = g_StudyUIDRoot.Get();
    EXPECT_EQ(Sql(Database(), "SELECT PATIENT_ID, substr(STUDY_INSTANCE_UID, 1, " +
                                  std::to_string(defaultRoot.size() + 1) + ") FROM WORKLIST"),
              "SITE-ID|" + defaultRoot + ".\n")
        << "the default root, as without the file";
    EXPECT_EQ(Stop(), 0);
    std::string warned;
    std::istringstream traces(Traces());
    for (std::string line; std::getline(traces, line);)
      if (line.find(": warning: ") != std::string::npos) warned += line + "\n";
    EXPECT_EQ(warned, "RerazWorklistService: warning: the field mapping " + named +
                          ": entry 27 names field -1: REQUESTED_CONTRAST_AGENT stays empty\n");
    Sql(Database(), "DELETE FROM WORKLIST");
  }
}
