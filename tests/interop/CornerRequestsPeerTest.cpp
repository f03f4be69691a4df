// Requests from the corners of the protocol that modalities do send (corner_peer.py, pydicom over a
// socket), to the provider and beside it to dcmtk's wlmscpfs over the same worklist entry; every
// answer checked with dciodvfy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

  // What each case prints against the provider and against wlmscpfs over the same worklist entry.
  struct Case {
    const char* name;
    std::string ours;
    std::string theirs;  // wlmscpfs; where it differs, the comment says why
  };
  void ExpectBesideWlmscpfs(const std::vector<Case>& cases) {
    server.SeedWorklist(3);
    const DcmtkWorklistServer dcmtk(server.folder, {{"DOE^JANE^1", "P00001", "MR"}});
    ASSERT_TRUE(dcmtk.Ready());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Corner(server.port, "RERAZ", c.name), c.ours);
      EXPECT_EQ(Corner(dcmtk.port, "WORKLIST", c.name), c.theirs);
    }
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
  const std::string found = "match P00001\nfinal 0000\n";
  ExpectBesideWlmscpfs({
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
  });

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

// Regression: a transfer syntax padded with a NUL, as implementations that pad UIDs to an even
// length send it, was refused (result 4), so such a modality could not even echo; a padded worklist
// abstract syntax was answered "SOP class not supported". One NUL or blank after a proposed UID is
// no part of it, and the accept names the UID unpadded; anything more after it names no UID.
TEST_F(CornerRequests, UidsPaddedToAnEvenLengthAreReadWithoutThePadBesideWlmscpfs) {
  const std::string echoed = "context 1 result 0\naccepted '1.2.840.10008.1.2'\nC-ECHO 0000\n";
  ExpectBesideWlmscpfs({
      {"padded-transfer-syntax", echoed, echoed},
      // wlmscpfs takes no blank off a UID.
      {"blank-padded-transfer-syntax", echoed, "association rejected\n"},
      // wlmscpfs prefers explicit VR little endian where ours prefers the default syntax.
      {"padded-abstract-syntax",
       "context 1 result 0\naccepted '1.2.840.10008.1.2'\nmatch P00001\nfinal 0000\n",
       "context 1 result 0\naccepted '1.2.840.10008.1.2.1'\nmatch P00001\nfinal 0000\n"},
      {"padded-application-context", echoed, echoed},
      // wlmscpfs reads a UID up to its first NUL, whatever follows it.
      {"twice-padded-transfer-syntax", "context 1 result 4\n", echoed},
      {"transfer-syntax-and-digit", "context 1 result 4\n", echoed},
  });
  EXPECT_TRUE(server.SettleRecords());
  const std::string logs = server.Sql("SELECT SERVICE_MESSAGE FROM SERVICE");
  EXPECT_NE(logs.find("        - Proposed transfer syntax 1: 1.2.840.10008.1.2\r\n"), std::string::npos);
  EXPECT_NE(logs.find("        - Accepted transfer syntax 1: 1.2.840.10008.1.2\r\n"), std::string::npos);
}

// Regression: in implicit VR a private sequence of undefined length stopped the reading of the
// identifier, and the search ran on the keys read before it, so a Patient ID after it that no row
// holds was answered with another patient's row as a success. Such a sequence is read as one, the
// keys after it honoured and it answered with no item; an identifier that cannot be read at all is
// refused with a comment, never searched with part of its keys.
TEST_F(CornerRequests, IdentifiersOfUnknownSequencesAreReadAndUnreadableOnesRefusedBesideWlmscpfs) {
  const std::string refused = "context 1 result 0\nfinal A900, comment present\n";
  ExpectBesideWlmscpfs({
      // wlmscpfs leaves out a key it does not support, where ours answers it empty (no item).
      {"private-sequence",
       "context 1 result 0\nfinal 0000\nmatch P00001 FF01, private sequence: empty\nfinal 0000\n",
       "context 1 result 0\nfinal 0000\nmatch P00001 FF01, private sequence: absent\nfinal 0000\n"},
      // wlmscpfs aborts the association on a value past the end, searches the keys before a header
      // cut short, and reads sequences nested to any depth.
      {"value-past-end", refused, "context 1 result 0\nA-ABORT\n"},
      {"cut-header", refused, "context 1 result 0\nmatch P00001\nfinal 0000\n"},
      {"nested-too-deep", refused, "context 1 result 0\nfinal 0000\n"},
  });
  EXPECT_TRUE(server.SettleRecords());
  const std::string logs = server.Sql("SELECT SERVICE_MESSAGE FROM SERVICE");
  // Each refusal says why in the log, before the final response it sent; nothing was searched.
  const auto count = [&](const std::string& text) {
    std::size_t found = 0;
    for (std::size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count("    - The identifier could not be read as a data set: it is not searched\r\n"), 3u);
  EXPECT_EQ(count("0000\t 0900\t US\t 2\t A900H\r\n"
                  "          0000\t 0902\t LO\t 46\t The identifier could not be read as a data set\r\n"),
            3u);
  EXPECT_EQ(count("    - Searching Database\r\n"), 2u);  // the private-sequence case's two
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
