// The allow-lists on the DICOM port, against a raw peer: an unlisted calling AE title gets the
// standard A-ASSOCIATE-RJ, an unlisted address is closed before any PDU is read, each refusal is
// logged with the peer's address and AE title, and the next peer is served. A list that cannot be
// read serves nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>

#include "net/ConnectionLimits.h"
#include "net/ServiceRegistry.h"
#include "tests/support/CaseNames.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/ServerHarness.h"

namespace {

using namespace harness;

// A-ASSOCIATE-RJ: rejected-permanent (1), source service user (1), calling AE title not recognised (3).
const Bytes kCallingAETitleRejected = {0x03, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x01, 0x03};

std::string ToHex(const Bytes& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) text += Format("%02X ", byte);
  return text;
}

// A connection to the server's port from the loopback address `source`.
int ConnectFrom(const char* source, int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

// The first PDU the server answers an A-ASSOCIATE-RQ of `calling` from `source` with; empty when
// it closed without one.
Bytes AnswerToAssociateRequest(int port, const std::string& calling, const char* source = "127.0.0.1") {
  const int socket = ConnectFrom(source, port);
  if (socket < 0) return {};
  SendBytes(socket, EchoAndFindAssociateRequest(calling));
  const Bytes answer = ReceivePdu(socket);
  if (!answer.empty() && answer[0] == 0x02) Release(socket);
  ::close(socket);
  return answer;
}

ServerAccessSettings Lists(const std::string& callingAETitles, const std::string& dicomHosts) {
  ServerAccessSettings settings;
  settings.allowedCallingAETitles = callingAETitles;
  settings.allowedDicomHosts = dicomHosts;
  return settings;
}

struct AETitleCase {
  const char* what;
  const char* list;
  const char* calling;
  bool accepted;
};
void PrintTo(const AETitleCase& c, std::ostream* out) { *out << c.what; }

class CallingAETitles : public ::testing::TestWithParam<AETitleCase> {};

TEST_P(CallingAETitles, UnlistedGetsTheStandardRejectAndTheNextPeerIsServed) {
  Server server(60000, Lists(GetParam().list, ""));
  ASSERT_EQ(server.accessError, "");
  const Bytes answer = AnswerToAssociateRequest(server.port, GetParam().calling);
  if (GetParam().accepted) {
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], 0x02);
  } else {
    EXPECT_EQ(ToHex(answer), ToHex(kCallingAETitleRejected));
  }
  // A listed peer right after is served as ever.
  const Bytes next = AnswerToAssociateRequest(server.port, "CT1");
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next[0], 0x02);

  ASSERT_TRUE(server.SettleRecords());
  const std::string first = Format("PEER_AE_TITLE = '%s'", GetParam().calling);
  EXPECT_EQ(server.SqlValue("SELECT SERVICE_RESULT FROM SERVICE WHERE " + first),
            GetParam().accepted ? "Succeeded" : "Rejected");
  if (!GetParam().accepted) {
    const std::string log = server.SqlValue("SELECT SERVICE_MESSAGE FROM SERVICE WHERE " + first);
    EXPECT_NE(log.find(Format("AE Title \"%s\" from 127.0.0.1 is rejected", GetParam().calling)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("A-ASSOCIATE-RJ was sent"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(AllowLists, CallingAETitles,
                         ::testing::Values(AETitleCase{"listed", "CT1, MR1", "MR1", true},
                                           AETitleCase{"unlisted", "CT1, MR1", "US9", false},
                                           AETitleCase{"case_differs", "CT1,MR1", "mr1", false},
                                           AETitleCase{"empty_list_allows_all", "", "ANYONE", true}),
                         NameByWhat());

struct AddressCase {
  const char* what;
  const char* list;
  const char* source;
  bool served;
};
void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.what; }

class DicomHosts : public ::testing::TestWithParam<AddressCase> {};

TEST_P(DicomHosts, UnlistedAddressIsClosedBeforeAnyPduAndTheNextPeerIsServed) {
  Server server(60000, Lists("", GetParam().list));
  ASSERT_EQ(server.accessError, "");
  const Bytes answer = AnswerToAssociateRequest(server.port, "CT1", GetParam().source);
  if (GetParam().served) {
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], 0x02);
  } else {
    EXPECT_TRUE(answer.empty()) << ToHex(answer);
  }
  const Bytes next = AnswerToAssociateRequest(server.port, "CT2", "127.0.0.1");
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next[0], 0x02);

  ASSERT_TRUE(server.SettleRecords());
  EXPECT_EQ(server.Sql("SELECT SERVICE_RESULT FROM SERVICE ORDER BY SERVICE_PRKEY"),
            GetParam().served ? "Succeeded\nSucceeded\n" : "Rejected\nSucceeded\n");
  if (!GetParam().served) {
    const std::string log =
        server.SqlValue("SELECT SERVICE_MESSAGE FROM SERVICE WHERE SERVICE_RESULT = 'Rejected'");
    EXPECT_NE(log.find(Format("The connection from %s is refused", GetParam().source)), std::string::npos)
        << log;
    EXPECT_EQ(log.find("A-ASSOCIATE-RQ was received"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(AllowLists, DicomHosts,
                         ::testing::Values(AddressCase{"inside_range", "127.0.0.0/30", "127.0.0.2", true},
                                           AddressCase{"outside_range", "127.0.0.1/32, 10.0.0.0/8",
                                                       "127.0.0.2", false},
                                           AddressCase{"empty_list_allows_all", "", "127.0.0.2", true}),
                         NameByWhat());

TEST(AllowLists, MalformedListAtStartServesNothing) {
  Server server(60000, Lists("", "127.0.0.1, 127.0.0.x"));
  EXPECT_NE(server.accessError.find("\"Allowed DICOM Hosts\""), std::string::npos) << server.accessError;
  EXPECT_NE(server.accessError.find("\"127.0.0.x\""), std::string::npos) << server.accessError;
  EXPECT_FALSE(PortAnswers(server.port));
  // Nor does a start asked for regardless.
  EXPECT_FALSE(StartServer("RerazWorklistServer", "1.0", server.port, "RERAZ", 0, 0, server.database));
  EXPECT_FALSE(PortAnswers(server.port));
}

}  // namespace

namespace {

// A calling AE title with a line feed and an escape sequence forged a line of the logs and steered
// the terminal showing them: every log shows such characters as \xNN. dcmtk's echoscu sends it.
// So for the C1 controls: byte 0x9B, read as U+009B, is the CSI of a terminal.
TEST(PeerTexts, ControlCharactersOfACallingAETitleAreEscapedInEveryLog) {
  const struct {
    const char* printf;  // the calling AE title for the shell's printf
    std::string escaped;
    std::string forbidden;  // what no log may hold
  } titles[] = {
      {"Z\\nReraz\\033[2J", "Z\\x0AReraz\\x1B[2J", "\x1B"},
      {"CT\\2332J",
       "CT\\x9B"
       "2J",
       "\x9B"},
  };
  for (const auto& title : titles) {
    for (const char* list : {"", "CT1"}) {
      Server server(60000, Lists(list, ""));
      ASSERT_EQ(server.accessError, "");
      testing::internal::CaptureStderr();
      int exitCode = -1;
      const std::string echo =
          harness::Run("echoscu -aet \"$(printf '" + std::string(title.printf) +
                           "')\" -aec RERAZ 127.0.0.1 " + std::to_string(server.port) + " 2>&1",
                       &exitCode);
      ASSERT_TRUE(server.SettleRecords());
      const std::string journal = testing::internal::GetCapturedStderr();
      EXPECT_EQ(exitCode == 0, *list == '\0') << echo;

      const std::string& escaped = title.escaped;
      EXPECT_EQ(server.SqlValue("SELECT PEER_AE_TITLE FROM SERVICE"), escaped) << list;
      const std::string row = server.SqlValue("SELECT SERVICE_MESSAGE FROM SERVICE");
      EXPECT_NE(row.find("A-ASSOCIATE-RQ was received from AE Title \"" + escaped + "\""), std::string::npos)
          << row;
      const std::vector<std::string> files = server.AssociationFiles();
      ASSERT_EQ(files.size(), 1u);
      const std::string file = ReadFile(files[0]);
      EXPECT_NE(file.find("AE Title \"" + escaped + "\""), std::string::npos) << file;
      for (const std::string& log : {row, file, journal}) {
        EXPECT_EQ(log.find("Z\n"), std::string::npos) << log;
        EXPECT_EQ(log.find(title.forbidden), std::string::npos) << log;
      }
      if (*list != '\0') {
        EXPECT_NE(journal.find("AE Title \"" + escaped + "\" from 127.0.0.1 is rejected"), std::string::npos)
            << journal;
      }
    }
  }
}

}  // namespace

namespace {

// 11,000 refused connections left 11,389 association files: per address and minute only the
// first few that end before their A-ASSOCIATE-RQ leave a file, a row and a journal line, and one
// line counts the rest. Associations that reach their A-ASSOCIATE-RQ keep their logs.
TEST(RefusedFlood, LeavesABoundedTraceAndACountInTheJournal) {
  constexpr int kTraced = 3;
  constexpr int kEach = 12;
  const ScopedSetting<std::atomic<int>> traced(g_TracedRefusalsPerMinute, kTraced);
  Server server(60000, Lists("CT1", "127.0.0.1, 127.0.0.3, 127.0.0.4"));
  ASSERT_EQ(server.accessError, "");
  testing::internal::CaptureStderr();
  // Each round's silent connection comes before an answered one: the server accepts in order, so
  // its answer says that the silent one was taken too, before the records are settled.
  for (int i = 0; i < kEach; ++i) {
    const int silent = ConnectFrom("127.0.0.3", server.port);  // closed before any PDU
    ::close(silent);
    EXPECT_TRUE(AnswerToAssociateRequest(server.port, "CT1", "127.0.0.2").empty());  // address not listed
    if (i < 5) {
      EXPECT_EQ(ToHex(AnswerToAssociateRequest(server.port, "US9", "127.0.0.4")),
                ToHex(kCallingAETitleRejected));
    }
  }
  ASSERT_TRUE(server.SettleRecords());
  FlushServiceRecords();
  const std::string journal = testing::internal::GetCapturedStderr();

  EXPECT_EQ(server.SqlValue("SELECT count(*) FROM SERVICE WHERE instr(SERVICE_MESSAGE, '127.0.0.2') > 0"),
            std::to_string(kTraced));
  EXPECT_EQ(server.SqlValue("SELECT count(*) FROM SERVICE WHERE instr(SERVICE_MESSAGE, '127.0.0.3') > 0"),
            std::to_string(kTraced));
  EXPECT_EQ(server.SqlValue("SELECT count(*) FROM SERVICE WHERE SERVICE_RESULT = 'Rejected' AND "
                            "instr(SERVICE_MESSAGE, '127.0.0.4') > 0"),
            "5");
  EXPECT_EQ(server.AssociationFiles().size(), 2u * kTraced + 5u);
  const auto lines = [&](const std::string& part) {
    int count = 0;
    for (std::size_t at = journal.find(part); at != std::string::npos; at = journal.find(part, at + 1))
      ++count;
    return count;
  };
  EXPECT_EQ(lines("from 127.0.0.2 is refused"), kTraced) << journal;
  // Regression: a connection closed before its A-ASSOCIATE-RQ left its file and row, but no line.
  EXPECT_EQ(lines("The DICOM connection from 127.0.0.3 was closed by the peer before its A-ASSOCIATE-RQ\n"),
            kTraced)
      << journal;
  for (const char* address : {"127.0.0.2", "127.0.0.3"})
    EXPECT_NE(
        journal.find(Format("%d more connection(s) from %s were refused or closed before their first PDU",
                            kEach - kTraced, address)),
        std::string::npos)
        << journal;
  EXPECT_EQ(journal.find("from 127.0.0.4 were refused"), std::string::npos) << journal;
}

}  // namespace
