// The service program under a flood, with the descriptors systemd would give it without its unit's
// LimitNOFILE (prlimit --nofile=1024): 5,000 idle connections to each port from 127.0.0.2. Meanwhile
// dcmtk's echoscu and an MLLP sender from 127.0.0.1 are answered, long before the flood's
// connections reach their set-up deadline; the service's threads stay bounded, and every
// descriptor the flood took is given back once it ends. In the clear and under TLS.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/ConnectionLimits.h"
#include "net/hl7/Mllp.h"
#include "tests/support/HL7IntakeFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/ServerHarness.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TlsCertificates.h"
#include "worklist/KeptWorklistConnections.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFloodPerPort = 5000;
// The flood's own threads (one a connection in set-up) and the service's fixed ones.
constexpr int kMostThreads = kMaxConnectionsPerAddress + 64;

std::string ProcessStatus(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
  return "";
}

int Threads(pid_t pid) { return std::stoi("0" + ProcessStatus(pid, "Threads")); }

int Descriptors(pid_t pid) {
  std::error_code ignored;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored))
    ++count;
  return count;
}

class Flood : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Certificates().Made());
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    saved_ = limit;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_GT(limit.rlim_cur, 2u * kFloodPerPort + 100) << "the flood needs its own descriptors";
  }
  void TearDown() override {
    for (const int socket : flood_) ::close(socket);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

  static const TlsCertificates& Certificates() { return TlsCertificates::Shared(); }
  bool Tls() const { return GetParam(); }

  void Launch() {
    std::filesystem::create_directories(folder_ + "/etc/Corvane");
    std::ofstream settings(folder_ + "/etc/Corvane/RerazWorklistService.conf");
    settings << "[Settings]\nDICOM AE Title=RERAZ\nDICOM Port=" << dicomPort_ << "\nHL7 Port=" << hl7Port_
             << "\nDatabase File=" << folder_ << "/WorklistDB.db\nSend Acknowledgement=1\n";
    if (Tls())
      settings << "DICOM TLS=1\nHL7 TLS=1\nTLS Certificate File=" << Certificates().Certificate("server")
               << "\nTLS Private Key File=" << Certificates().Key("server")
               << "\nTLS CA File=" << Certificates().Certificate("ca") << "\n";
    settings.close();
    pid_ = fork();
    if (pid_ == 0) {
      setenv("RERAZ_MACHINE_CONFIG_DIR", (folder_ + "/etc").c_str(), 1);
      freopen((folder_ + "/journal.txt").c_str(), "a", stderr);
      const std::string limit = "--nofile=" + std::to_string(descriptorLimit_);
      execlp("prlimit", "prlimit", limit.c_str(), "--", RERAZ_SERVICE_EXE, nullptr);
      _exit(127);
    }
    ASSERT_TRUE(
        harness::WaitUntil([&] { return Journal().find("Waiting for Worker Thread") != std::string::npos; }));
  }

  std::string Journal() const { return harness::ReadFile(folder_ + "/journal.txt"); }

  // kFloodPerPort connections to the port; a connect the loaded machine drops is tried again.
  void FloodPort(int port) {
    int made = 0;
    for (int attempt = 0; made < kFloodPerPort && attempt < 2 * kFloodPerPort; ++attempt) {
      const int socket = ConnectToLoopback(port, "127.0.0.2");
      if (socket < 0) {
        lastConnectError_ = errno;
        continue;
      }
      flood_.push_back(socket);
      ++made;
    }
  }

  // echoscu from 127.0.0.1; its exit code.
  int Echo() const {
    const std::string tls = Tls() ? "+tls '" + Certificates().Key("client") + "' '" +
                                        Certificates().Certificate("client") + "' +cf '" +
                                        Certificates().Certificate("ca") + "' "
                                  : "";
    int exitCode = -1;
    RunCommand("echoscu " + tls + "-aec RERAZ 127.0.0.1 " + std::to_string(dicomPort_) + " >/dev/null 2>&1",
               &exitCode);
    return exitCode;
  }

  // One order sent with Python's MLLP peer from 127.0.0.1; what it printed.
  std::string Order() const {
    const std::string order = folder_ + "/order.hl7";
    std::ofstream(order, std::ios::binary)
        << MllpFrame(HL7IntakeFixture::OrderBytes(HL7IntakeFixture::Order(1), "NW", "AL"));
    std::vector<std::string> arguments = {"/usr/bin/python3",
                                          RERAZ_SOURCE_DIR "/tests/interop/tls_mllp_peer.py", "127.0.0.1",
                                          std::to_string(hl7Port_), order};
    if (Tls())
      arguments.insert(arguments.end(), {Certificates().Certificate("ca"),
                                         Certificates().Certificate("client"), Certificates().Key("client")});
    else
      arguments.push_back("--plain");
    RunProgram(arguments, folder_ + "/answer.txt", PeerErrors::Shown);
    return harness::ReadFile(folder_ + "/answer.txt");
  }

  const TemporaryFolder temporary_{"reraz-flood"};
  const std::string folder_ = temporary_.Path();
  const int dicomPort_ = FreeLoopbackPort();
  const int hl7Port_ = FreeLoopbackPort();
  // The service's descriptor limit: systemd's default without the unit's LimitNOFILE.
  int descriptorLimit_ = 1024;
  pid_t pid_ = -1;
  std::vector<int> flood_;
  int lastConnectError_ = 0;
  rlimit saved_{};
};

TEST_P(Flood, PeersOfAnotherAddressAreAnsweredAndTheFloodIsReleased) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  const int descriptorsBefore = Descriptors(pid_);
  FloodPort(dicomPort_);
  FloodPort(hl7Port_);
  ASSERT_EQ(flood_.size(), 2u * kFloodPerPort) << std::strerror(lastConnectError_);

  const auto start = Clock::now();
  EXPECT_EQ(Echo(), 0);
  EXPECT_NE(Order().find("MSA|AA|"), std::string::npos);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // Served amid the flood, not once its connections reached their deadline.
  EXPECT_LT(took.count(), kSetUpDeadlineMs);
  RecordProperty("echo_and_order_ms", std::to_string(took.count()));
  EXPECT_LE(Threads(pid_), kMostThreads);

  for (const int socket : flood_) ::close(socket);
  flood_.clear();
  EXPECT_TRUE(harness::WaitUntil([&] { return Descriptors(pid_) <= descriptorsBefore + 8; }, 60000))
      << Descriptors(pid_) << " descriptors, " << descriptorsBefore << " before the flood";
  EXPECT_EQ(Echo(), 0);

  // The journal: a few refusals in full, then one line that counts the rest (at the latest when
  // the service stops), for each minute the flood spanned: on a busy machine it may span two.
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string journal = Journal();
  EXPECT_NE(journal.find("from 127.0.0.2 were refused or closed before their first PDU"), std::string::npos);
  // Each minute's line that counts ends that minute's refusals in full.
  int minutes = 0;
  int inFull = 0;
  int mostInFull = 0;
  std::istringstream journalLines(journal);
  for (std::string line; std::getline(journalLines, line);) {
    if (line.find("127.0.0.2") == std::string::npos) continue;
    if (line.find("more connection(s) from 127.0.0.2") != std::string::npos) {
      ++minutes;
      inFull = 0;
    } else {
      mostInFull = std::max(mostInFull, ++inFull);
    }
  }
  EXPECT_LE(mostInFull, kTracedRefusalsPerMinute) << journal;
  minutes += inFull > 0;
  const int traced = minutes * kTracedRefusalsPerMinute;

  // A few association files and rows of the flood, not thousands.
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ + "/.Log Files"))
    files +=
        entry.is_regular_file() && entry.path().filename().string().find(" - Service ") != std::string::npos;
  EXPECT_LE(files, traced + 2);
  EXPECT_EQ(RunCommand("sqlite3 '" + folder_ +
                       "/.Log Files/Service.log' \"SELECT count(*) <= " + std::to_string(traced) +
                       " FROM SERVICE WHERE instr(SERVICE_MESSAGE, '127.0.0.2') > 0\""),
            "1\n");
}

INSTANTIATE_TEST_SUITE_P(Ports, Flood, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Clear"; });

// Regression: only connections in set-up were capped per address, so 600 associations from one
// address, each echoing now and then, held every place under a hard limit of 1,024 descriptors
// and locked a modality on another address out for minutes. The address now holds its share of
// the places, and the modality is answered 5 s and 65 s into the hold.
class HeldAssociations : public Flood {
 protected:
  // One C-ECHO on an established association; true when it succeeded.
  static bool Echo(int socket, std::uint16_t messageId) {
    harness::SendBytes(socket,
                       harness::PData({harness::Pdv(
                           1, 0x03, harness::CommandSet(0x0030, messageId, harness::kVerification, false))}));
    const harness::Bytes response = harness::ReceivePdu(socket);
    return response.size() >= 12 && harness::StatusOf(response.data() + response.size()) == 0;
  }
};

TEST_P(HeldAssociations, OneAddressHoldsItsShareAndAModalityElsewhereIsAnswered) {
  constexpr int kTried = 600;
  ASSERT_NO_FATAL_FAILURE(Launch());
  std::vector<int> held;
  for (int i = 0; i < kTried; ++i) {
    const int socket = ConnectToLoopback(dicomPort_, "127.0.0.2");
    if (socket < 0) continue;
    flood_.push_back(socket);
    if (harness::Associate(socket, harness::kVerification)) held.push_back(socket);
  }
  // Its share of what 1,024 descriptors leave room for.
  EXPECT_EQ(held.size(), static_cast<std::size_t>(std::min(kMaxConnectionsPerAddress,
                                                           MaxOpenConnectionsUnder(descriptorLimit_) / 2)));

  // Each held association echoes every 20 s, which keeps it well within the receive time-out.
  const auto holdStart = Clock::now();
  std::mutex mutex;
  std::condition_variable stopped;
  bool stop = false;
  int failedEchoes = 0;
  std::thread echoes([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (std::uint16_t round = 1; !stop; ++round) {
      lock.unlock();
      int failed = 0;
      for (const int socket : held) failed += Echo(socket, round) ? 0 : 1;
      lock.lock();
      failedEchoes += failed;
      stopped.wait_until(lock, holdStart + round * std::chrono::seconds(20), [&] { return stop; });
    }
  });
  for (const int at : {5, 65}) {
    std::this_thread::sleep_until(holdStart + std::chrono::seconds(at));
    const auto asked = Clock::now();
    EXPECT_TRUE(harness::EchoAssociation(dicomPort_, "127.0.0.20")) << at << " s into the hold";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    RecordProperty("echo_ms_at_" + std::to_string(at) + "s", std::to_string(took.count()));
    EXPECT_LT(took.count(), kSetUpDeadlineMs) << "answered only once a deadline freed a place";
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  stopped.notify_all();
  echoes.join();
  EXPECT_EQ(failedEchoes, 0) << "the held associations stay served";
  EXPECT_LE(Threads(pid_), kMostThreads);
}

INSTANTIATE_TEST_SUITE_P(Clear, HeldAssociations, ::testing::Values(false),
                         [](const auto&) { return "Clear"; });

// Regression: a connection was counted as one descriptor, while an association whose C-FIND
// answer its peer does not read holds its socket, its log file and a database connection (SQLite's
// file and write-ahead log). Peers of many addresses, each under the caps, used up the descriptors:
// searches were answered "worklist database cannot be read" on a sound file, and connections got
// no answer at all, held in the listener's queue. After they left, SQLite still held a descriptor of
// every database connection the wave had opened. Now the caps count what a connection costs, so the
// limit is met at the door: a connection beyond it is closed at once with a journal line, and every
// search that was let in is served. What the searches held is given back once they end.
// Regression too: each held search kept its database connection (its cache, its descriptor, its view
// of the file) while its answer waited, and a wave's descriptors were never given back while
// modalities went on searching. Now a search lets go of its connection before each send, so the
// file's descriptors stay within the kept connections however many peers do not read.
class HeldSearches : public Flood {
 protected:
  static constexpr int kRows = 2000;
  static constexpr int kLimit = 192;

  HeldSearches() { descriptorLimit_ = kLimit; }

  // Rows whose answer to a universal C-FIND fills megabytes, written beside the running service.
  void Fill() const {
    const std::string text = "printf('%060d', value)";
    EXPECT_EQ(
        RunCommand("sqlite3 '" + folder_ +
                   "/WorklistDB.db' \"WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL "
                   "SELECT value + 1 FROM n WHERE value < " +
                   std::to_string(kRows) +
                   ") INSERT INTO WORKLIST (PATIENT_ID, PATIENT_NAME, ACCESSION_NUMBER, MEDICAL_ALERTS, "
                   "ALLERGIES, REQUESTING_PHYSICIAN_NAME, REQUESTED_PROCEDURE_DESCRIPTION) SELECT "
                   "printf('P%05d', value), 'DOE^' || " +
                   text + ", printf('A%05d', value), " + text + ", " + text + ", 'ROE^' || " + text + ", " +
                   text + " FROM n\" 2>&1"),
        "");
  }

  // A C-FIND whose identifier asks for these keys of every row.
  static harness::Bytes UniversalFind() {
    using namespace harness;
    Bytes identifier;
    for (const auto& [group, element] : {std::pair{0x0008, 0x0050},
                                         {0x0010, 0x0010},
                                         {0x0010, 0x0020},
                                         {0x0010, 0x2000},
                                         {0x0010, 0x2110},
                                         {0x0032, 0x1032},
                                         {0x0032, 0x1060}})
      PutElement(identifier, static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(element), {});
    return PData({Pdv(1, 0x03, CommandSet(0x0020, 1, kWorklistFind, true)), Pdv(1, 0x02, identifier)});
  }

  // Peers from these addresses, each asking for every row and never reading the answer; the number
  // whose answer began to arrive, with those the service closed at once in `closedAtOnce`. All ask
  // together, so that none waits for another's answer to begin.
  int StartUnreadSearches(const std::vector<std::string>& from, int& closedAtOnce) {
    std::vector<int> peers;
    for (const std::string& address : from) {
      const int socket = ConnectToLoopback(dicomPort_, address.c_str());
      EXPECT_GE(socket, 0) << address;
      if (socket < 0) continue;
      flood_.push_back(socket);
      peers.push_back(socket);
      harness::SendBytes(
          socket, harness::AssociateRequest("STRANGER", "RERAZ",
                                            {{1, harness::kWorklistFind, {harness::kImplicitLittle}}}));
    }
    std::vector<pollfd> searching;
    for (const int socket : peers) {
      const harness::Bytes accept = harness::ReceivePdu(socket);
      if (accept.empty()) {
        char byte = 0;
        const ssize_t got = ::recv(socket, &byte, 1, MSG_DONTWAIT);
        EXPECT_TRUE(got == 0 || (got < 0 && errno != EAGAIN)) << "closed, not left unanswered";
        ++closedAtOnce;
        continue;
      }
      EXPECT_EQ(accept[0], 0x02) << "an association let in is accepted";
      harness::SendBytes(socket, UniversalFind());
      searching.push_back({socket, POLLIN, 0});
    }
    for (pollfd& answer : searching) EXPECT_EQ(::poll(&answer, 1, 60000), 1) << "its answer begins";
    return static_cast<int>(searching.size());
  }

  // The descriptors the service holds of the worklist file itself (not its -wal and -shm).
  int DatabaseDescriptors() const {
    const std::filesystem::path database = folder_ + "/WorklistDB.db";
    std::error_code ignored;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
      count += std::filesystem::read_symlink(it->path(), ignored) == database;
    return count;
  }

  // findscu from 127.0.0.1 for one patient: "answered", "refused at the door", or what it met.
  std::string FreshFind() const {
    const std::string log = folder_ + "/findscu.txt";
    RunCommand("findscu -v -W -aet FRESH -aec RERAZ -k 0010,0020=P00001 -k 0010,0010 127.0.0.1 " +
               std::to_string(dicomPort_) + " >'" + log + "' 2>&1");
    const std::string said = harness::ReadFile(log);
    if (said.find("Final Find Response (Success)") != std::string::npos) return "answered";
    if (said.find("Association Accepted") == std::string::npos) return "refused at the door";
    return said;
  }
};

TEST_P(HeldSearches, TheLimitIsMetAtTheDoorAndWhatTheSearchesHeldIsGivenBack) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(Fill());
  const int places = MaxOpenConnectionsUnder(kLimit);

  // Fewer than the places: all are let in, and a fresh modality and sender are served meanwhile.
  std::vector<std::string> addresses;
  for (int i = 0; i < places + places / 2; ++i) addresses.push_back("127.0.0." + std::to_string(10 + i));
  const std::vector<std::string> first(addresses.begin(), addresses.begin() + places / 2);
  const std::vector<std::string> beyond(addresses.begin() + places / 2, addresses.end());
  int closedAtOnce = 0;
  int searching = StartUnreadSearches(first, closedAtOnce);
  EXPECT_EQ(searching, places / 2);
  EXPECT_LE(DatabaseDescriptors(), static_cast<int>(KeptWorklistConnections::kMaxKept))
      << " database descriptors for " << searching << " searches";
  const auto start = Clock::now();
  EXPECT_EQ(FreshFind(), "answered");
  EXPECT_EQ(Echo(), 0);
  EXPECT_NE(Order().find("MSA|AA|"), std::string::npos);
  RecordProperty(
      "find_echo_and_order_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));

  // More than the places: those beyond are closed at once (each peer above is either let in and
  // searching, or closed), and those let in are served.
  searching += StartUnreadSearches(beyond, closedAtOnce);
  EXPECT_GT(closedAtOnce, 0);
  const std::string fresh = FreshFind();
  EXPECT_TRUE(fresh == "answered" || fresh == "refused at the door") << fresh;

  // The peers go while a modality goes on searching: what their searches held is given back, and
  // the service still holds the file.
  const int held = DatabaseDescriptors();
  EXPECT_LE(held, static_cast<int>(KeptWorklistConnections::kMaxKept));
  std::atomic<bool> searchingOn{true};
  std::atomic<int> freshAnswered{0};
  std::thread modality([&] {
    while (searchingOn)
      if (FreshFind() == "answered") ++freshAnswered;
  });
  for (const int socket : flood_) ::close(socket);
  flood_.clear();
  EXPECT_TRUE(harness::WaitUntil(
      [&] {
        const int now = DatabaseDescriptors();
        return now >= 1 && now <= static_cast<int>(KeptWorklistConnections::kMaxKept) && freshAnswered >= 3;
      },
      60000))
      << DatabaseDescriptors() << " database descriptors, " << held << " while the searches ran";
  searchingOn = false;
  modality.join();
  EXPECT_EQ(FreshFind(), "answered");

  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  const std::string journal = Journal();
  EXPECT_NE(journal.find("was closed by the service at once: the server holds " + std::to_string(places) +
                         " connections"),
            std::string::npos)
      << journal;
  for (const char* fault : {"cannot be searched", "cannot be used"})
    EXPECT_EQ(journal.find(fault), std::string::npos) << journal;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ + "/.Log Files")) {
    if (!entry.is_regular_file() || entry.path().filename().string().find(" - Service ") == std::string::npos)
      continue;
    const std::string log = harness::ReadFile(entry.path());
    EXPECT_EQ(log.find("could not be searched"), std::string::npos) << entry.path() << "\n" << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Clear, HeldSearches, ::testing::Values(false), [](const auto&) { return "Clear"; });

}  // namespace
