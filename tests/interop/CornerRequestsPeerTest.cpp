// Requests from the corners of the protocol that modalities do send (corner_peer.py, pydicom over a
// socket), to the provider and beside it to dcmtk's wlmscpfs over the same worklist entry; every
// answer checked with dciodvfy.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/DcmtkWorklistServer.h"
#include "tests/support/ServerHarness.h"

namespace {

using namespace harness;

class CornerRequests : public ::testing::Test {
 protected:
  std::string Corner(int port, const char* called, const std::string& name) {
    const std::string folder = server.folder + "answers-" + std::to_string(port) + "-" + name;
    std::filesystem::create_directories(folder);
    return harness::Run(std::string(DEBIAN_PYTHON3) + " " RERAZ_INTEROP_DIR "/corner_peer.py " +
                        std::to_string(port) + " " + called + " " + name + " '" + folder + "' 2>&1");
  }

  Server server;
};

// Regression, each: a procedure-step report (MPPS) was answered success and dropped; an N-CREATE
// was answered with an instance other than the one it named; a context of Deflate alone was
// accepted and its query read as explicit VR little endian, one empty answer per row; two step
// items were answered with one item of repeated elements out of tag order; group lengths inside
// items came back with the request's values; a C-CANCEL naming another message canceled the
// C-FIND; a command in two PDVs was never answered (the association waited out its 60 s receive
// time-out, longer than the peer's 20 s here).
TEST_F(CornerRequests, AreAnsweredTrulyAndValidBesideWlmscpfs) {
  server.SeedWorklist(3);
  const DcmtkWorklistServer dcmtk(server.folder, {{"DOE^JANE^1", "P00001", "MR"}});
  ASSERT_TRUE(dcmtk.Ready());
  const std::string found = "match P00001\nfinal 0000\n";
  struct Case {
    const char* name;
    std::string ours;
    std::string theirs;  // wlmscpfs; where it differs, the comment says why
  };
  const Case cases[] = {
      // A context of any abstract syntax is accepted, its requests refused when no class is served.
      {"mpps", "context 1 result 0, context 3 result 0\nN-CREATE 0122\nN-SET 0122\nC-ECHO 0000\n",
       "context 1 result 3, context 3 result 0\n"},
      // wlmscpfs serves no print class and rejects an association of none it serves.
      {"film-session",
       "context 1 result 0\nN-CREATE 0000, instance as requested\nN-CREATE 0000, instance made here\n",
       "association rejected\n"},
      {"deflate-alone", "context 1 result 4\n", "association rejected\n"},
      {"deflate-beside", "context 1 result 4, context 3 result 0\n" + found,
       "context 1 result 4, context 3 result 0\n" + found},
      // wlmscpfs reads the three uncompressed syntaxes alone; a JPEG syntax's data set is explicit
      // VR little endian, which ours reads.
      {"jpeg-only", "context 1 result 0\n" + found, "association rejected\n"},
      {"two-items", "context 1 result 0\nfinal A900, offending (0040,0100), comment present\n",
       "context 1 result 0\nfinal A900, offending (0040,0100), comment present\n"},
      {"group-lengths", "context 1 result 0\nmatch P00001, group lengths: none\nfinal 0000\n",
       "context 1 result 0\nmatch P00001, group lengths: none\nfinal 0000\n"},
      // wlmscpfs aborts the association; a C-CANCEL naming no running operation is passed over here.
      {"cancel-other", "context 1 result 0\n" + found, "context 1 result 0\nA-ABORT\n"},
      {"command-two-pdvs", "context 1 result 0\n" + found, "context 1 result 0\n" + found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Corner(server.port, "RERAZ", c.name), c.ours);
    EXPECT_EQ(Corner(dcmtk.port, "WORKLIST", c.name), c.theirs);
  }

  EXPECT_TRUE(server.SettleRecords());
  EXPECT_EQ(server.Sql("SELECT SERVICE, SERVICE_RESULT FROM SERVICE ORDER BY SERVICE_PRKEY"),
            "C-ECHO|Succeeded\nN-CREATE|Succeeded\n|Succeeded\nC-FIND|Succeeded\nC-FIND|Succeeded\n"
            "C-FIND|Succeeded\nC-FIND|Succeeded\nC-CANCEL|Succeeded\nC-FIND|Succeeded\n");
  const std::string logs = server.Sql("SELECT SERVICE_MESSAGE FROM SERVICE");
  for (const char* line :
       {"    - SOP Class 1.2.840.10008.3.1.2.3.3 is not supported\r\n    - Creating N-CREATE-RSP message\r\n",
        "    - SOP Class 1.2.840.10008.3.1.2.3.3 is not supported\r\n    - Creating N-SET-RSP message\r\n",
        "    - Presentation Context 1: 1.2.840.10008.5.1.4.31\r\n"
        "        - Refused: no proposed transfer syntax is supported (result 4)\r\n",
        "    - The Scheduled Procedure Step Sequence holds 2 items, where one is allowed\r\n",
        "    - No operation of message ID 99 is running: the C-CANCEL-RQ is ignored\r\n"})
    EXPECT_NE(logs.find(line), std::string::npos) << line;
}

// Every legal way to split a request (a command and a data set in fragments down to one byte, one
// PDV a PDU or several, written at once or byte by byte) is answered byte for byte as the whole
// request is, in the three transfer syntaxes.
TEST_F(CornerRequests, LegalSplittingsAreAnsweredAsTheWholeRequest) {
  server.SeedWorklist(3);
  EXPECT_EQ(harness::Run(std::string(DEBIAN_PYTHON3) + " " RERAZ_INTEROP_DIR "/splitting_peer.py " +
                         std::to_string(server.port) + " RERAZ 2>&1"),
            "C-ECHO 0000: 22 splittings, 0 answered otherwise\n"
            "C-FIND 1.2.840.10008.1.2 FF00 0000: 22 splittings, 0 answered otherwise\n"
            "C-FIND 1.2.840.10008.1.2.1 FF00 0000: 22 splittings, 0 answered otherwise\n"
            "C-FIND 1.2.840.10008.1.2.2 FF00 0000: 22 splittings, 0 answered otherwise\n"
            "N-CREATE 0000: 22 splittings, 0 answered otherwise\n"
            "C-CANCEL FE00: 21 splittings, 0 answered otherwise\n");
  EXPECT_TRUE(server.SettleRecords());
  EXPECT_EQ(server.Sql("SELECT SERVICE_RESULT FROM SERVICE WHERE PEER_AE_TITLE = 'SPLITTER'"), "Canceled\n");
}

}  // namespace
