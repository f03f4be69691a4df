// Peers that end their association with a reset (SO_LINGER 0), as a program that exits or aborts
// its socket does: what each took of its answer is in its log, and only that.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ServerHarness.h"
#include "tests/support/TlsCertificates.h"

namespace {

using namespace harness;

class ResettingPeer : public ::testing::Test {
 protected:
  ResettingPeer() = default;
  // Under TLS: the server's settings, and the peer's certificate, key and CA.
  ResettingPeer(const ServerAccessSettings& access, std::string peerTls)
      : server(60000, access), peerTls_(std::move(peerTls)), readAhead_(kTlsRecordBytes) {}
  // The most a TLS record carries, which TLS reads whole before it hands out any of it.
  static constexpr std::size_t kTlsRecordBytes = 16 * 1024;

  // dicom_peer.py's find-reset: what it read, as it printed it.
  struct Read {
    std::size_t responses = 0, bytes = 0, buffer = 0, smallestResponse = 0;
  };
  Read FindAndReset(const std::string& calling, const std::string& patientId, const std::string& read,
                    const std::string& buffer = "0") {
    const std::string output = harness::Run(
        std::string(DEBIAN_PYTHON3) + " " RERAZ_INTEROP_DIR "/dicom_peer.py " + std::to_string(server.port) +
        " find-reset " + calling + " '" + patientId + "' " + read + " " + buffer + " " + peerTls_ + " 2>&1");
    Read result;
    std::istringstream in(output);
    in >> result.responses >> result.bytes >> result.buffer >> result.smallestResponse;
    EXPECT_TRUE(in) << output;
    return result;
  }

  // The Service.log row and the text file of the association that `calling` opened.
  struct Logged {
    std::string row, file;
  };
  Logged LoggedFor(const std::string& calling) {
    Logged logged;
    logged.row =
        server.SqlValue("SELECT SERVICE_MESSAGE FROM SERVICE WHERE PEER_AE_TITLE = '" + calling + "'");
    const std::string id =
        server.SqlValue("SELECT SERVICE_ID FROM SERVICE WHERE PEER_AE_TITLE = '" + calling + "'");
    for (const std::string& path : server.AssociationFiles()) {
      if (path.find(" - Service " + id + " (") == std::string::npos) continue;
      std::ifstream in(path, std::ios::binary);
      logged.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_FALSE(logged.file.empty()) << "no text file for " << calling;
    return logged;
  }

  // Peers that read a 1-, 5- and 54-row answer whole, then reset, a few times each. The delayed
  // acknowledgement of an answer's last bytes never leaves a peer that resets at once; the log said
  // it had not taken what it took.
  void ExpectWholeAnswersLogged() {
    server.SeedWorklist(54);
    struct Case {
      const char* patientId;
      std::size_t rows;
    };
    const Case cases[] = {{"P00007", 1}, {"P0005?", 5}, {"*", 54}};
    std::vector<std::pair<std::string, std::size_t>> peers;
    for (int round = 0; round < 4; ++round) {
      for (const Case& c : cases) {
        const std::string calling = "READ" + std::to_string(c.rows) + "X" + std::to_string(round);
        EXPECT_EQ(FindAndReset(calling, c.patientId, "all").responses, c.rows) << calling;
        peers.emplace_back(calling, c.rows);
      }
    }
    ASSERT_TRUE(server.SettleRecords());
    for (const auto& [calling, rows] : peers) {
      SCOPED_TRACE(calling);
      const Logged logged = LoggedFor(calling);
      for (const std::string* text : {&logged.row, &logged.file}) {
        EXPECT_EQ(Occurrences(*text, "DOE^JANE^"), rows) << *text;
        EXPECT_EQ(text->find("not taken by the peer"), std::string::npos) << *text;
        // The final response too.
        EXPECT_NE(text->find("0000\t 0900\t US\t 2\t 0H"), std::string::npos) << *text;
      }
    }
  }

  // A stranger that asks for every row, reads three responses and resets: its log holds what its
  // end could have taken, what it read, what its receive buffer held and what its TLS read ahead of
  // it, and counts the rest.
  void ExpectAStrangerLoggedWithWhatItTook() {
    server.SeedWorklist(3000);
    const Read read = FindAndReset("STRANGER", "*", "3", "4096");
    ASSERT_EQ(read.responses, 3u);
    ASSERT_TRUE(server.SettleRecords());
    const Logged logged = LoggedFor("STRANGER");
    for (const std::string* text : {&logged.row, &logged.file}) {
      const std::size_t responses = Occurrences(*text, "DOE^JANE^");
      EXPECT_GE(responses, 3u) << text->substr(0, 3000);
      EXPECT_LE(responses, (read.bytes + read.buffer + readAhead_) / read.smallestResponse + 1)
          << read.bytes << " read, " << read.buffer << " buffered, " << read.smallestResponse << " at least";
      // The rest is said to be missing: counted, where the kernel still held bytes of it that never
      // left, else by the send that the reset failed (under TLS each record waits for the
      // socket's low-water mark, so the reset can find nothing unsent).
      const bool counted =
          text->find(" of the responses sent were not taken by the peer: they are not in this log") !=
          std::string::npos;
      const bool sendFailed = text->find("    - C-FIND-RSP was NOT sent\r\n") != std::string::npos;
      EXPECT_TRUE(counted || sendFailed) << text->substr(text->size() > 3000 ? text->size() - 3000 : 0);
    }
  }

  Server server;

 private:
  std::string peerTls_;
  std::size_t readAhead_ = 0;
};

TEST_F(ResettingPeer, APeerThatReadItsWholeAnswerAndResetIsLoggedWithEveryResponse) {
  ExpectWholeAnswersLogged();
}

TEST_F(ResettingPeer, AStrangerThatResetAfterAFewResponsesIsLoggedWithWhatItTook) {
  ExpectAStrangerLoggedWithWhatItTook();
}

// Under TLS the bytes on the wire are records, and the handshake's before them.
class ResettingTlsPeer : public ResettingPeer {
 protected:
  ResettingTlsPeer()
      : ResettingPeer(Certificates().ServerTls(true, false),
                      "'" + Certificates().Certificate("client") + "' '" + Certificates().Key("client") +
                          "' '" + Certificates().Certificate("ca") + "'") {}
  void SetUp() override { ASSERT_TRUE(Certificates().Made()); }
  static const TlsCertificates& Certificates() { return TlsCertificates::Shared(); }
};

TEST_F(ResettingTlsPeer, APeerThatReadItsWholeAnswerAndResetIsLoggedWithEveryResponse) {
  ExpectWholeAnswersLogged();
}

TEST_F(ResettingTlsPeer, AStrangerThatResetAfterAFewResponsesIsLoggedWithWhatItTook) {
  ExpectAStrangerLoggedWithWhatItTook();
}

}  // namespace
