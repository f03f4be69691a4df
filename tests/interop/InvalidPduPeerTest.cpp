// Invalid PDUs in an established association (invalid_pdu_peer.py, raw bytes from Python), to the
// provider and beside it to dcmtk's wlmscpfs: each is answered with an A-ABORT of the reason that
// fits before the close, and the next association is served.
#include <gtest/gtest.h>

#include "tests/support/DcmtkWorklistServer.h"
#include "tests/support/ServerHarness.h"

namespace {

using namespace harness;

class InvalidPdus : public ::testing::Test {
 protected:
  // The case's association calls itself `calling`, the C-ECHO's after it NEXT.
  static std::string Peer(int port, const char* called, const std::string& name, const std::string& calling) {
    return harness::Run(std::string(DEBIAN_PYTHON3) + " " RERAZ_INTEROP_DIR "/invalid_pdu_peer.py " +
                        std::to_string(port) + " " + called + " " + name + " " + calling + " 2>&1");
  }

  Server server;
};

// Regression: the provider closed the connection on every one of these and sent nothing; a command
// cut short by its last-fragment bit left the association deaf until the 60 s receive time-out
// (the peer waits 20 s at most for each answer, so that time-out cannot bring one); a request on a
// context never accepted was served.
TEST_F(InvalidPdus, AreAnsweredWithAnAbortOfTheReasonThatFits) {
  const DcmtkWorklistServer dcmtk(server.folder, {{"DOE^JANE^1", "P00001", "MR"}});
  ASSERT_TRUE(dcmtk.Ready());
  const auto aborted = [](int reason) {
    return "A-ABORT source 2 reason " + std::to_string(reason) + "\necho 0000\n";
  };
  // wlmscpfs aborts as the service user whatever the fault, where PS3.8 9.2 (AA-8) has the upper
  // layer's provider abort with the reason.
  const std::string userAborted = "A-ABORT source 0 reason 0\necho 0000\n";
  struct Case {
    const char* name;
    std::string ours;
    const char* result;  // the association's in the network log
    std::string theirs;  // wlmscpfs: empty when it is the same, kNotCompared when not of use
  };
  const std::string kNotCompared = "-";
  const Case cases[] = {
      // PS3.8 9.3.8: 5 unexpected PDU parameter
      {"data-before-last-command-fragment", aborted(5), "Failed", userAborted},
      {"command-fragment-after-last", aborted(5), "Failed", userAborted},
      {"other-context-interleaved", aborted(5), "Failed", userAborted},
      {"command-where-data-set-due", aborted(5), "Failed", userAborted},
      {"data-after-echo", "P-DATA context 1 status 0000\n" + aborted(5), "Failed",
       "P-DATA context 1 status 0000\n" + userAborted},
      // 6 invalid PDU parameter value
      {"pdv-longer-than-pdu", aborted(6), "Failed", userAborted},
      {"pdv-length-0", aborted(6), "Failed", userAborted},
      {"pdv-length-1", aborted(6), "Failed", userAborted},
      {"p-data-without-pdv", aborted(6), "Failed", userAborted},
      {"context-never-proposed", aborted(6), "Failed", userAborted},
      {"context-refused", aborted(6), "Failed", userAborted},
      // wlmscpfs accepts a context of an even ID and serves it.
      {"context-even", "context 4 result 2\n" + aborted(6), "Failed", kNotCompared},
      {"command-cut-then-abort", aborted(6), "Failed", userAborted},
      {"command-cut-then-release", aborted(6), "Failed", userAborted},
      // 4 unrecognized PDU parameter, 1 unrecognized PDU, 2 unexpected PDU
      {"3-trailing-bytes", aborted(4), "Failed", userAborted},
      {"pdu-type-09", aborted(1), "Failed", userAborted},
      {"second-associate-rq", aborted(2), "Failed", ""},
      // The peer's own end of the association, while the rest of the command or the data set is due.
      {"release-mid-command", "A-RELEASE-RP\necho 0000\n", "Succeeded", ""},
      {"abort-mid-message", "closed\necho 0000\n", "Aborted", ""},
      {"release-mid-message", "A-RELEASE-RP\necho 0000\n", "Succeeded", ""},
  };
  std::string results;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string calling = Format("FAULTY%02d", ++number);
    EXPECT_EQ(Peer(server.port, "RERAZ", c.name, calling), c.ours);
    if (c.theirs != kNotCompared) {
      EXPECT_EQ(Peer(dcmtk.port, "WORKLIST", c.name, calling), c.theirs.empty() ? c.ours : c.theirs);
    }
    results += calling + "|" + c.result + "\n";
  }

  EXPECT_TRUE(server.SettleRecords());
  EXPECT_EQ(server.Sql("SELECT PEER_AE_TITLE, SERVICE_RESULT FROM SERVICE WHERE PEER_AE_TITLE LIKE 'FAULTY%' "
                       "ORDER BY PEER_AE_TITLE"),
            results);
  EXPECT_EQ(server.Sql(
                "SELECT COUNT(*) FROM SERVICE WHERE PEER_AE_TITLE = 'NEXT' AND SERVICE_RESULT = 'Succeeded'"),
            std::to_string(number) + "\n");
  const std::string logs = server.Sql("SELECT SERVICE_MESSAGE FROM SERVICE");
  EXPECT_EQ(logs.find("# Service time-out"), std::string::npos);
  for (const char* line : {
           "\": a data set fragment before the command's last fragment\r\n"
           "# Sending A-ABORT (source 2, reason 5: unexpected PDU parameter)...\r\n"
           "    - A-ABORT was sent\r\n\r\n",
           "\": a command fragment where the data set is due\r\n",
           "\": a PDV of presentation context 1 inside a message of context 3\r\n",
           "\": a data set fragment where a command is due\r\n",
           "\": a PDV of item length 0\r\n",
           "\": a P-DATA-TF without a PDV\r\n",
           "\": a PDV of presentation context 9, which was not accepted\r\n",
           "\": a PDV of presentation context 5, which was not accepted\r\n",
           "        - Refused: the presentation context ID is even, where every one is odd (result 2)\r\n",
           "\": a command set that cannot be read (20 bytes)\r\n",
           "\": 3 bytes after the last PDV of a P-DATA-TF\r\n",
           "\": a PDU of unknown type 09H\r\n",
           "\": an A-ASSOCIATE-RQ in an established association\r\n",
           "    - The A-ABORT came before the request was whole: the request is not served\r\n",
           "    - The A-RELEASE-RQ came before the request was whole: the request is not served\r\n",
       })
    EXPECT_NE(logs.find(line), std::string::npos) << line;
}

}  // namespace
