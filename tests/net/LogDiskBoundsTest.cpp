// What peers make the service write to disk: an association's log holds the responses its peer
// took, one association's text stops at its bound, and below the log reserve of the worklist's
// volume no association text is written while orders are stored as ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "net/AssociationLog.h"
#include "net/LogFreeSpaceReserve.h"
#include "net/MCService.h"
#include "net/hl7/HL7MessageFile.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/ServerHarness.h"

namespace {

using namespace harness;

std::string LogFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The cut back of responses the peer never took, wherever their lines lie by then: still waiting
// to be written, written to the file, or beyond what the record holds of the text's end.
TEST(AssociationLogCutBack, TakesTheLinesBackFromTheFileAndFromTheTextHeld) {
  struct Case {
    const char* what;
    std::size_t before;  // bytes of lines before the mark
    std::size_t after;   // bytes of lines after it, taken back
  };
  const Case cases[] = {
      {"still to be written", 1000, 1000},
      {"in the file", 1000, 3 * AssociationLog::kWriteBehindBytes},
      {"past the end the record holds", AssociationLog::kHeadBytes + 3 * AssociationLog::kTailBytes,
       3 * AssociationLog::kTailBytes},
  };
  const TemporaryFolder folder{"reraz-cut-back"};
  const ScopedSetting<ServerStrings> strings(g_ServerStrings);
  const ScopedSetting<std::atomic<std::uint64_t>> noReserve(g_LogFreeSpaceReserveBytes, 0u);
  g_ServerStrings.SetAll({"RerazWorklistService", "1.0", "RERAZ", folder.File("WorklistDB.db")});
  std::tm today{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &today);
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = Format("cut back %d.txt", ++number);
    std::string kept;
    for (int line = 0; kept.size() < c.before; ++line) kept += Format("    - kept line %d\r\n", line);
    std::string text;
    {
      AssociationLog log;
      log.SetFile(OpenDatedLogFolder(today), name);
      log.Append(kept);
      const AssociationLog::Mark mark = log.End();
      for (std::size_t taken = 0; taken < c.after; taken += 100)
        log.AppendResponse(std::string(98, 'r') + "\r\n");
      log.CutBackTo(mark);
      log.Append("    - after\n");
      log.AppendLast("# closed\n");
      text = log.Text();
      log.Finish(name);
    }
    ASSERT_TRUE(WaitForLogFiles());
    const std::string expected = kept + "    - after\r\n# closed\r\n";
    EXPECT_EQ(LogFileText(OpenDatedLogFolder(today).path + name), expected);
    // The record holds the beginning and the end of what stays, the cut lines in neither.
    EXPECT_EQ(text.find("rrrr"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 21), "    - after\n# closed\n");
    if (text.find("left out here") == std::string::npos) {
      EXPECT_EQ(text, kept + "    - after\n# closed\n");
    }
  }
}

class LogDiskBounds : public ::testing::Test {
 protected:
  // The association's text file, once the association has ended and its record is stored.
  std::string OnlyAssociationFile() {
    EXPECT_TRUE(server.SettleRecords());
    const std::vector<std::string> files = server.AssociationFiles();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : LogFileText(files[0]);
  }

  Server server;
};

// A connection to the loopback port from a peer with a receive buffer of 4 KiB.
int SmallWindowPeer(int port) {
  const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return peer;
}

// Such a peer associated on one worklist context (id 1, implicit VR), which has sent a C-FIND of
// message ID 1 for every row.
int SmallWindowPeerFindingEveryRow(int port) {
  const int peer = SmallWindowPeer(port);
  SendBytes(peer, AssociateRequest("STRANGER", "RERAZ", {{1, kWorklistFind, {kImplicitLittle}}}));
  if (ReceivePdu(peer).empty()) return peer;
  Bytes identifier;
  PutElement(identifier, 0x0010, 0x0010, {});
  PutElement(identifier, 0x0010, 0x0020, {});
  SendBytes(peer,
            PData({Pdv(1, 0x03, CommandSet(0x0020, 1, kWorklistFind, true)), Pdv(1, 0x02, identifier)}));
  return peer;
}

// A stranger's every-row C-FIND that reads a few responses and resets: its log held every response
// the service had handed to its socket, the peer's or not (a 9.9 MB file for an association of a
// second). It holds what the peer's end took, no more than it could hold, and says how many of
// those sent it did not take.
TEST_F(LogDiskBounds, AFindResetAfterAFewResponsesLogsTheResponsesThePeerTook) {
  constexpr int kRows = 3000;
  server.SeedWorklist(kRows);
  const int peer = SmallWindowPeerFindingEveryRow(server.port);

  // Three responses, each a command and a data set.
  std::size_t read = 0, smallestResponse = SIZE_MAX, response = 0;
  int responses = 0;
  while (responses < 3) {
    const Bytes pdu = ReceivePdu(peer);
    ASSERT_GT(pdu.size(), 11u);
    read += pdu.size();
    response += pdu.size();
    if (pdu[11] == 0x02) {
      ++responses;
      smallestResponse = std::min(smallestResponse, response);
      response = 0;
    }
  }
  int buffer = 0;
  socklen_t length = sizeof buffer;
  ::getsockopt(peer, SOL_SOCKET, SO_RCVBUF, &buffer, &length);
  // Its FIN acknowledges all its end took before the reset, which a delayed acknowledgement would not.
  ::shutdown(peer, SHUT_WR);
  const linger reset{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(peer);

  const std::string text = OnlyAssociationFile();
  const std::size_t logged = Occurrences(text, "DOE^JANE^");
  EXPECT_GE(logged, 3u);
  // What its end could have taken: what it read and what its receive buffer held.
  EXPECT_LE(logged, (read + static_cast<std::size_t>(buffer)) / smallestResponse + 1) << text.size();
  EXPECT_EQ(Occurrences(text, "FF00H"), logged) << "every response logged is whole";
  EXPECT_NE(text.find(" of the responses sent were not taken by the peer: they are not in this log\r\n    - "
                      "C-FIND-RSP was NOT sent\r\n"),
            std::string::npos)
      << text.substr(text.size() - std::min<std::size_t>(text.size(), 600));
  EXPECT_EQ(server.SqlValue("SELECT SERVICE_RESULT FROM SERVICE"), "Failed");
}

// The responses an association sent, with lines logged between them (a C-CANCEL read in the
// middle of an answer, the final response and its line after it), over a real TCP connection
// whose peer reads all, the first response, or nothing: the log holds in their order the lines
// and the responses the peer took, and one line for each run of those it did not take. Cut at
// the first lines logged between, the log lost responses a peer canceling an answer went on to read.
TEST(ResponsesTaken, TheLogHoldsInOrderWhatThePeerTookAndCountsTheRest) {
  constexpr std::size_t kResponse = 32 * 1024;  // many times what the peer's buffer holds
  struct Case {
    const char* what;
    std::size_t reads;
    const char* log;
  };
  const Case cases[] = {
      {"everything", 3 * kResponse,
       "# C-FIND\r\n[r1]\r\n[r2]\r\n# C-CANCEL\r\n[final]\r\n    - sent\r\n# release\r\n"},
      {"the first response", kResponse,
       "# C-FIND\r\n[r1]\r\n    - 1 of the responses sent were not taken by the peer: they are not in this "
       "log\r\n# C-CANCEL\r\n    - 1 of the responses sent were not taken by the peer: they are not in this "
       "log\r\n    - sent\r\n# release\r\n"},
      {"nothing", 0,
       "# C-FIND\r\n    - 2 of the responses sent were not taken by the peer: they are not in this log\r\n# "
       "C-CANCEL\r\n    - 1 of the responses sent were not taken by the peer: they are not in this log\r\n   "
       " - "
       "sent\r\n# release\r\n"},
  };
  const TemporaryFolder folder{"reraz-taken"};
  const ScopedSetting<ServerStrings> strings(g_ServerStrings);
  const ScopedSetting<std::atomic<std::uint64_t>> noReserve(g_LogFreeSpaceReserveBytes, 0u);
  InitServer("RerazWorklistServer", "1.0", "RERAZ", folder.File("WorklistDB.db"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int port = 0;
    const int listener = ListenOnLoopback(port);
    const int peer = SmallWindowPeer(port);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    const int large = 1 << 20;  // every send goes into the socket however little the peer reads
    ::setsockopt(accepted, SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
    const auto unacknowledged = [accepted] {
      int queued = 0;
      ::ioctl(accepted, SIOCOUTQ, &queued);
      return static_cast<std::size_t>(queued);
    };

    std::string logFolder, name;
    {
      MCService service("PEER");
      service.SetRole("SCP");
      service.SetSocket(accepted);
      logFolder = service.logFolder;
      name = service.associationName;
      const auto sendResponses = [&](const std::string& lines, std::size_t count) {
        const std::uint64_t start = service.BytesSent();
        std::vector<MCService::ResponseEnd> ends;
        const std::vector<std::uint8_t> bytes(kResponse, 0x55);
        for (std::size_t i = 1; i <= count; ++i) {
          ASSERT_EQ(service.Send(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(kResponse));
          ends.push_back({i * kResponse, lines.size() * i / count});
        }
        service.AppendSentResponses(start, lines, ends);
      };
      service.AppendLog("# C-FIND\r\n");
      sendResponses("[r1]\r\n[r2]\r\n", 2);
      service.AppendLog("# C-CANCEL\r\n");
      sendResponses("[final]\r\n", 1);
      service.AppendLog("    - sent\r\n");
      std::vector<std::uint8_t> read(c.reads);
      for (std::size_t got = 0; got < c.reads;) {
        const ssize_t n = ::recv(peer, read.data() + got, c.reads - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
      }
      // Its end has acknowledged what it read, whatever it took beyond.
      ASSERT_TRUE(WaitUntil([&] { return unacknowledged() <= 3 * kResponse - c.reads; }));
      service.AppendLog("# release\r\n");
      service.Close();
    }
    ::close(peer);
    ASSERT_TRUE(WaitForLogFiles());
    const std::string text = LogFileText(logFolder + name + " (-SCP) - .txt");
    EXPECT_EQ(text.substr(0, text.find("# Connection is closed")), c.log);
  }
}

// A peer that reads every row of a large worklist, over and over, had each association write all
// of it. One association's text stops at its bound, and its last lines say what was left out.
TEST_F(LogDiskBounds, AnAnswerPastTheBoundOfOneAssociationsTextIsCountedNotWritten) {
  constexpr int kRows = 2000;
  constexpr std::uint64_t kBound = 64 * 1024;
  const ScopedSetting<std::atomic<std::uint64_t>> bound(g_MostAssociationLogBytes, kBound);
  server.SeedWorklist(kRows);
  int exitCode = -1;
  harness::Run("findscu -W -aet READER -aec RERAZ -k PatientName 127.0.0.1 " + std::to_string(server.port) +
                   " > /dev/null 2>&1",
               &exitCode);
  EXPECT_EQ(exitCode, 0);
  const std::string text = OnlyAssociationFile();
  const std::string closing = "# Connection is closed (Service Duration: ";
  EXPECT_LE(text.size(), kBound + 512);
  const std::size_t line = text.find(
      "# [This log stops at 65536 bytes, the most the log of one association "
      "may hold: ");
  ASSERT_NE(line, std::string::npos) << text.substr(text.size() - 600);
  EXPECT_EQ(text.find(closing), text.find("\r\n", line) + 2) << "the bound's line comes just before the last";
  unsigned long long bytes = 0, responses = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + line,
                        "# [This log stops at 65536 bytes, the most the log of one "
                        "association may hold: %llu bytes of it are left out, with %llu "
                        "responses]",
                        &bytes, &responses),
            2);
  // Every pending response and the final one: logged, or counted.
  EXPECT_EQ(Occurrences(text, "DOE^JANE^") + responses, kRows + 1u);
  EXPECT_GT(bytes, responses * 100);
  EXPECT_EQ(server.SqlValue("SELECT SERVICE_RESULT FROM SERVICE"), "Succeeded");
}

// Below the log reserve of the worklist's volume: associations are served and orders stored, but
// no association text is written, and the journal says once when that begins and once when it
// ends. A disk that strangers filled with association texts had every order answered AE.
class LogReserve : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data_);
    // A volume of its own, which a filler brings below the reserve; or, where none can be
    // mounted, the temporary folder's volume with a reserve above what it has free.
    mounted_ = ::mount("tmpfs", data_.c_str(), "tmpfs", 0, "size=24m,mode=0700") == 0;
    reserve_.Set(mounted_ ? 8u << 20 : 0);
    std::filesystem::create_directories(data_ + "/.Log Files");
    CreateServiceLogDatabaseFile(data_ + "/.Log Files/Service.log");
    CreateWorklistDatabaseFile(database_);
    PrepareWorklistDatabase(database_);
    StartServer("RerazWorklistService", "1.0", dicomPort_, "RERAZ", hl7Port_, 1, database_);
    ASSERT_EQ(WaitForListenerBind(g_HL7Listener, 30000), 0);
    ASSERT_EQ(WaitForListenerBind(g_DicomListener, 30000), 0);
  }
  void TearDown() override {
    ShutdownServer();
    if (mounted_) ::umount2(data_.c_str(), MNT_DETACH);
  }

  void BelowTheReserve() {
    if (!mounted_) {
      struct statvfs volume {};
      ::statvfs(data_.c_str(), &volume);
      reserve_.Set(static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize + (1ull << 30));
      return;
    }
    // Leaves 4 MiB of the 24: half the reserve.
    struct statvfs volume {};
    ::statvfs(data_.c_str(), &volume);
    std::int64_t fill = static_cast<std::int64_t>(volume.f_bavail) * volume.f_frsize - (4 << 20);
    const int file = ::open((data_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(1 << 16, 'x');
    for (; fill > 0; fill -= static_cast<std::int64_t>(block.size()))
      ASSERT_EQ(::write(file, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    ::close(file);
  }
  void AboveTheReserve() {
    if (mounted_)
      std::filesystem::remove(data_ + "/filler");
    else
      reserve_.Set(0);
  }

  // One association of dcmtk's: a C-ECHO or a C-FIND.
  void Echo() {
    int exitCode = -1;
    const std::string output = harness::Run(
        "echoscu -aet MODALITY -aec RERAZ 127.0.0.1 " + std::to_string(dicomPort_) + " 2>&1", &exitCode);
    EXPECT_EQ(exitCode, 0) << output;
  }
  void Find() {
    int exitCode = -1;
    const std::string output =
        harness::Run("findscu -W -aet MODALITY -aec RERAZ -k PatientName -k PatientID=P" +
                         std::to_string(order_) + " 127.0.0.1 " + std::to_string(dicomPort_) + " 2>&1",
                     &exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("DOE^JANE"), std::string::npos) << output;
  }
  std::string Order() {
    ++order_;
    MllpPeer sender(hl7Port_);
    const std::string message = Format(
        "MSH|^~\\&|HIS|H|RERAZ|R|20261215080000||ORM^O01|MSG%d|P|2.3\rPID|1||P%d||DOE^JANE||19700101|F\r"
        "ORC|NW|A%d\rOBR|1|A%d||CT^Chest\r",
        order_, order_, order_, order_);
    if (!sender.Send("\x0b" + message + "\x1c\x0d")) return {};
    return sender.Answer();
  }
  // An order message of no order, `size` bytes framed: answered AR, it stores nothing.
  std::string Junk(std::size_t size) {
    MllpPeer sender(hl7Port_);
    std::string message = "MSH|^~\\&|HIS|H|RERAZ|R|20261215080000||ORM^O01|JUNK|P|2.3\rNTE|1||";
    message += std::string(size - message.size() - 4, 'j') + "\r";
    if (!sender.Send("\x0b" + message + "\x1c\x0d")) return {};
    return sender.Answer();
  }
  // The raw message files, by name, with what they hold.
  std::map<std::string, std::string> RawFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_ + "/.Log Files"))
      if (entry.is_regular_file() &&
          entry.path().filename().string().find(" - Message ") != std::string::npos)
        files[entry.path().string()] = LogFileText(entry.path().string());
    return files;
  }
  std::size_t StoredOrders() const {
    return static_cast<std::size_t>(
        std::stoul(harness::Run("sqlite3 '" + database_ + "' 'SELECT count(*) FROM WORKLIST'")));
  }
  std::vector<std::string> AssociationFiles() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_ + "/.Log Files"))
      if (entry.is_regular_file() &&
          entry.path().filename().string().find(" - Service ") != std::string::npos)
        files.push_back(entry.path().string());
    return files;
  }
  std::string Rows() const {
    return harness::Run(
        "sqlite3 -separator '|' '" + data_ +
        "/.Log Files/Service.log' 'SELECT SERVICE, SERVICE_RESULT, SERVICE_MESSAGE FROM SERVICE ORDER BY "
        "SERVICE_PRKEY'");
  }
  bool SettleRecords() {
    return WaitUntil([] {
      SaveFinishedServiceRecords();
      std::lock_guard<ServerMutex> lock(g_ServiceRecordsMutex);
      return g_ServiceRecords.empty() && RunningConnectionThreads() == 0;
    });
  }

  const TemporaryFolder folder_{"reraz-log-reserve"};
  const std::string data_ = folder_.File("data");
  const std::string database_ = data_ + "/WorklistDB.db";
  const ScopedSetting<ServerStrings> strings_{g_ServerStrings};
  ScopedSetting<std::atomic<std::uint64_t>> reserve_{g_LogFreeSpaceReserveBytes};
  const int dicomPort_ = FreeLoopbackPort();
  const int hl7Port_ = FreeLoopbackPort();
  bool mounted_ = false;
  int order_ = 0;
};

TEST_F(LogReserve, BelowItOrdersAreStoredAndNoAssociationTextIsWritten) {
  if (!mounted_) std::fprintf(stderr, "no file system can be mounted here: the reserve is raised instead\n");
  ASSERT_NE(Order().find("MSA|AA|MSG1"), std::string::npos);
  Echo();
  ASSERT_TRUE(SettleRecords());
  ASSERT_EQ(AssociationFiles().size(), 1u);

  testing::internal::CaptureStderr();
  BelowTheReserve();
  for (int round = 0; round < 2; ++round) {
    EXPECT_NE(Order().find(Format("MSA|AA|MSG%d", order_)), std::string::npos);
    Find();
    Echo();
  }
  ASSERT_TRUE(SettleRecords());
  EXPECT_EQ(StoredOrders(), 3u);
  EXPECT_EQ(AssociationFiles().size(), 1u) << "no text file of the associations in the spell";
  const std::string spell = Rows();
  EXPECT_EQ(Occurrences(spell,
                        "# The log of this association is not written: the volume of the worklist "
                        "database has "),
            4u)
      << spell;
  EXPECT_EQ(Occurrences(spell, "C-FIND-RQ"), 0u) << "nor the texts of their rows";

  AboveTheReserve();
  EXPECT_NE(Order().find(Format("MSA|AA|MSG%d", order_)), std::string::npos);
  Echo();
  ASSERT_TRUE(SettleRecords());
  const std::string journal = testing::internal::GetCapturedStderr();
  EXPECT_EQ(StoredOrders(), 4u);
  EXPECT_EQ(AssociationFiles().size(), 2u);
  EXPECT_EQ(Occurrences(journal, "kept for orders: association logs are not written until it has "), 1u)
      << journal;
  EXPECT_EQ(Occurrences(journal, " free again: association logs are written again"), 1u) << journal;
}

// The raw files of messages that store nothing: junk frames answered AR, each of which left its
// every byte, filled the volume in seconds, after which every order was answered AE. Such a file
// keeps the message's beginning and its size; below the reserve no message leaves a file, and
// orders are answered and stored as ever.
TEST_F(LogReserve, MessagesThatStoreNothingLeaveShortRawFilesAndBelowItNoneIsWritten) {
  if (!mounted_) std::fprintf(stderr, "no file system can be mounted here: the reserve is raised instead\n");
  // The large one's file is written while it is parsed, and cut once it is answered.
  for (const std::size_t size : {std::size_t{200} << 10, std::size_t{2} << 20})
    EXPECT_NE(Junk(size).find("MSA|AR|JUNK|"), std::string::npos) << size;
  ASSERT_NE(Order().find("MSA|AA|MSG1"), std::string::npos);
  ASSERT_TRUE(SettleRecords());
  std::map<std::string, std::string> files = RawFiles();
  ASSERT_EQ(files.size(), 3u);
  std::size_t junk = 0;
  for (const auto& [path, bytes] : files) {
    if (bytes.find("|ORM^O01|JUNK|") == std::string::npos) {
      EXPECT_EQ(bytes.find(" bytes were received in all"), std::string::npos) << "the order's file is whole";
      EXPECT_EQ(bytes.substr(bytes.size() - 2), "\x1c\x0d");
      continue;
    }
    ++junk;
    EXPECT_LE(bytes.size(), HL7MessageFile::kStoredNothingKeptBytes + 100) << path;
    EXPECT_EQ(bytes.substr(0, 5), "\x0bMSH|");
    EXPECT_TRUE(
        bytes.find(Format("\r\n[%zu bytes were received in all: only the first %zu are kept here]\r\n",
                          std::size_t{200} << 10, HL7MessageFile::kStoredNothingKeptBytes)) !=
            std::string::npos ||
        bytes.find(Format("\r\n[%zu bytes were received in all", std::size_t{2} << 20)) != std::string::npos)
        << bytes.substr(HL7MessageFile::kStoredNothingKeptBytes);
  }
  EXPECT_EQ(junk, 2u);

  BelowTheReserve();
  EXPECT_NE(Junk(std::size_t{200} << 10).find("MSA|AR|JUNK|"), std::string::npos);
  EXPECT_NE(Order().find("MSA|AA|MSG2"), std::string::npos);
  ASSERT_TRUE(SettleRecords());
  EXPECT_EQ(RawFiles().size(), 3u) << "no raw file below the reserve";
  EXPECT_EQ(StoredOrders(), 2u);
}

// A full volume: orders are answered AE, and the journal says so once a minute with what takes the
// volume, where before it said nothing of them.
TEST_F(LogReserve, OrdersRefusedForWantOfDiskAreJournaledOnceAMinuteWithWhatTakesTheVolume) {
  if (!mounted_) GTEST_SKIP() << "no file system can be mounted here to be filled";
  ASSERT_NE(Order().find("MSA|AA|MSG1"), std::string::npos);
  testing::internal::CaptureStderr();
  {
    const int file = ::open((data_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(1 << 16, 'x');
    while (::write(file, block.data(), block.size()) > 0) {
    }
    const std::string bit(512, 'x');
    while (::write(file, bit.data(), bit.size()) > 0) {
    }
    ::close(file);
  }
  for (int refused = 0; refused < 3; ++refused)
    EXPECT_NE(Order().find(Format("MSA|AE|MSG%d|disk full", order_)), std::string::npos);
  std::filesystem::remove(data_ + "/filler");
  EXPECT_NE(Order().find(Format("MSA|AA|MSG%d", order_)), std::string::npos);
  ASSERT_TRUE(SettleRecords());
  const std::string journal = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(journal, "answered AE for want of disk"), 1u) << journal;
  EXPECT_NE(
      journal.find("1 order(s) answered AE for want of disk: the volume of the worklist database (" + data_),
      std::string::npos)
      << journal;
  EXPECT_NE(journal.find("MiB free, of which the log folder .Log Files takes "), std::string::npos)
      << journal;
  EXPECT_EQ(StoredOrders(), 2u);
}

}  // namespace
