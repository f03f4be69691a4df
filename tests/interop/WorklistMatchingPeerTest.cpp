// The responses of the worklist matching, encoded in each transfer syntax, as pydicom reads them:
// the sequence and item lengths the matching computes (or leaves undefined) must hold. And the
// keys' wildcards and case as dcmtk's findscu sends them, in each character set.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dicom/CharacterSets.h"
#include "net/hl7/HL7OrderIntake.h"
#include "platform/Text.h"
#include "tests/support/DataSetTestHelpers.h"
#include "tests/support/DcmtkWorklistServer.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/ServerHarness.h"
#include "tests/support/TemporaryDatabase.h"
#include "tests/support/WorklistItems.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistDatabase.h"
#include "worklist/WorklistMatching.h"
#include "worklist/WorklistTable.h"

namespace {

MCNetFieldArray Request(bool explicitVR, bool undefinedLengths) {
  MCNetField protocolCodes(0x0040, 0x0008);
  MCNetField code(kItemGroup, kItemElement);
  const MCNetField codeValue = Text(0x0008, 0x0100, "");
  code.AddItem(explicitVR, &codeValue);
  protocolCodes.AddItem(explicitVR, &code);
  MCNetField item(kItemGroup, kItemElement);
  for (const MCNetField& field :
       {Text(0x0008, 0x0060, ""), Text(0x0040, 0x0001, ""), Text(0x0040, 0x0002, ""), protocolCodes}) {
    item.AddItem(explicitVR, &field);
  }
  MCNetField sequence(0x0040, 0x0100);
  sequence.AddItem(explicitVR, &item);
  if (undefinedLengths) sequence.length32 = kUndefinedLength;
  MCNetFieldArray request;
  for (const MCNetField& field :
       {Text(0x0008, 0x0005, "ISO_IR 100"), Text(0x0010, 0x0010, ""), Text(0x0010, 0x0020, "P1"), sequence}) {
    request.SetField(&field);
  }
  return request;
}

}  // namespace

using WorklistMatchingPeer = TemporaryDatabase;

TEST_F(WorklistMatchingPeer, PydicomReadsTheResponses) {
  Seed({Item("P1", "M\xC3\x9CLLER JANE", "MR", "MR1", "20240301")});
  const std::string expected =
      "0008,0005 CS ISO_IR 100\n"
      "0010,0010 PN M\xC3\x9CLLER^JANE\n"
      "0010,0020 LO P1\n"
      "0040,0100 SQ\n"
      "  item\n"
      "    0008,0060 CS MR\n"
      "    0040,0001 AE MR1\n"
      "    0040,0002 DA 20240301\n"
      "    0040,0008 SQ\n";  // a code sequence with nothing to answer: no item
  for (std::uint8_t code : {kImplicitVRLittleEndian, kExplicitVRLittleEndian, kExplicitVRBigEndian}) {
    for (bool undefinedLengths : {false, true}) {
      const bool explicitVR = code != kImplicitVRLittleEndian;
      std::atomic<int> socket{5};
      std::vector<MCNetFieldArray> responses;
      FindWorklistMatches(explicitVR, "MR1", Request(explicitVR, undefinedLengths), responses, &socket);
      ASSERT_EQ(responses.size(), 1u);
      std::vector<std::uint8_t> bytes;
      ASSERT_TRUE(responses[0].Encode(code, bytes));
      const std::string file = folder + Format("/response%d%d.bin", code, undefinedLengths);
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      EXPECT_EQ(RunPeerCommand(Format("%s %s/pydicom_dataset.py read %d %s", DEBIAN_PYTHON3,
                                      RERAZ_INTEROP_DIR, code, file.c_str())),
                expected)
          << "syntax " << int(code) << (undefinedLengths ? ", undefined lengths" : ", defined lengths");
    }
  }
}

// Each answer as pydicom reads it under its own (0008,0005), through Python's codecs (ISO 2022
// ones included): the stored name, or "?" where the set cannot hold it. The kanji hold no byte of
// a delimiter: pydicom cuts a name at every "=" and "^" byte, inside a kanji too.
TEST_F(WorklistMatchingPeer, PydicomReadsEachAnswerUnderItsOwnLabel) {
  Seed({Item("JA1", "\u5C71\u7530^\uFF80\uFF9B\uFF73"), Item("DE1", "M\u00DCLLER")});
  const struct {
    const char* requested;
    const char* id;
    const char* label;
    const char* name;
  } cases[] = {
      {"ISO_IR 13", "JA1", "ISO 2022 IR 13\\ISO 2022 IR 87", "\u5C71\u7530^\uFF80\uFF9B\uFF73"},
      {"ISO_IR 13", "DE1", "ISO_IR 13", "M?LLER"},
      {"ISO 2022 IR 6", "DE1", "ISO_IR 100", "M\u00DCLLER"},
      {"ISO_IR 999", "DE1", "ISO_IR 100", "M\u00DCLLER"},
      {"iso_ir 100", "DE1", "ISO_IR 100", "M\u00DCLLER"},
      {"ISO_IR 6", "JA1", "ISO_IR 100", "??^???"},
  };
  int number = 0;
  for (const auto& c : cases) {
    MCNetFieldArray request;
    for (const MCNetField& field :
         {Text(0x0008, 0x0005, c.requested), Text(0x0010, 0x0010, ""), Text(0x0010, 0x0020, c.id)})
      request.SetField(&field);
    std::atomic<int> socket{5};
    std::vector<MCNetFieldArray> responses;
    FindWorklistMatches(true, "ANY", request, responses, &socket);
    ASSERT_EQ(responses.size(), 1u) << c.requested;
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(responses[0].Encode(kExplicitVRLittleEndian, bytes));
    const std::string file = folder + Format("/label%d.bin", ++number);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(
        RunPeerCommand(
            Format("%s %s/pydicom_dataset.py read 1 %s", DEBIAN_PYTHON3, RERAZ_INTEROP_DIR, file.c_str())),
        std::string("0008,0005 CS ") + c.label + "\n0010,0010 PN " + c.name + "\n0010,0020 LO " + c.id + "\n")
        << c.requested << " " << c.id;
  }
}

TEST(WorklistMatchingFindscu, WildcardsAndCaseInEachCharacterSet) {
  harness::Server server;
  ASSERT_TRUE(CreateWorklistDatabaseFile(server.database));
  ASSERT_TRUE(PrepareWorklistDatabase(server.database));
  {
    WorklistDatabase database;
    ASSERT_TRUE(database.Open(server.database));
    for (const char* name :
         {"M\u00DCLLER^J\u00D6RG", "M\u00FCller^Anna", "SMITH^JOHN", "SMTH",
          "\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3^\u039D\u0399\u039A\u039F\u03A3",
          "\u0418\u0412\u0410\u041D\u041E\u0412^\u0418\u0412\u0410\u041D", "\u5C71\u7530^\u592A\u90CE"}) {
      WorklistItem item = Item("", name);
      std::int64_t key = 0;
      ASSERT_TRUE(database.InsertItem(item, key)) << name;
    }
  }
  struct Case {
    const char* what;
    const char* charset;
    std::string key;    // the name key's bytes
    std::string names;  // the answers' names as pydicom decodes them, one a line
  };
  const std::string muellers = "M\u00DCLLER^J\u00D6RG\nM\u00FCller^Anna\n";
  const Case cases[] = {
      {"UTF-8, small letters", "ISO_IR 192", "m\u00FCller*", muellers},
      {"Latin-1, capitals", "ISO_IR 100", "M\xDC*", muellers},
      {"Latin-1, a leading star", "ISO_IR 100", "*\xD6RG", "M\u00DCLLER^J\u00D6RG\n"},
      {"a question mark is one character", "ISO_IR 100", "M?LLER*", muellers},
      {"a star over the whole value", "ISO_IR 100", "SM*TH", "SMTH\n"},
      {"Greek, small letters and final sigma", "ISO_IR 126", "\xEF\xE4\xF5\xF3\xF3\xE5\xF5\xF2^*",
       "\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3^\u039D\u0399\u039A\u039F\u03A3\n"},
      {"Cyrillic, small letters", "ISO_IR 144", "\xD8\xD2\xD0\xDD\xDE\xD2*",
       "\u0418\u0412\u0410\u041D\u041E\u0412^\u0418\u0412\u0410\u041D\n"},
      {"Cyrillic in UTF-8", "ISO_IR 192", "\u0438\u0432\u0430\u043D\u043E\u0432*",
       "\u0418\u0412\u0410\u041D\u041E\u0412^\u0418\u0412\u0410\u041D\n"},
      {"CJK in UTF-8", "ISO_IR 192", "\u5C71?^*", "\u5C71\u7530^\u592A\u90CE\n"},
      {"CJK in GB18030", "GB18030", "\xC9\xBD?^*", "\u5C71\u7530^\u592A\u90CE\n"},
  };
  int caseNumber = 0;
  for (const Case& c : cases) {
    const std::string out = server.folder + "case" + std::to_string(++caseNumber) + "/";
    std::filesystem::create_directories(out);
    // The query as a file, so its bytes reach findscu exactly as written.
    const std::string query = out + "query";
    std::ofstream(query + ".dump", std::ios::binary)
        << "(0008,0005) CS [" << c.charset << "]\n(0010,0010) PN [" << c.key << "]\n";
    harness::Run("dump2dcm '" + query + ".dump' '" + query + ".dcm' 2>&1");
    int exitCode = -1;
    const std::string log = harness::Run("findscu -W -aet FINDER -aec RERAZ -X -od '" + out + "' 127.0.0.1 " +
                                             std::to_string(server.port) + " '" + query + ".dcm' 2>&1",
                                         &exitCode);
    EXPECT_EQ(exitCode, 0) << c.what << "\n" << log;
    const std::string names = harness::Run(
        std::string(DEBIAN_PYTHON3) +
        " -c \"import glob, sys, pydicom\n"
        "for f in sorted(glob.glob('" +
        out +
        "rsp*.dcm')): sys.stdout.buffer.write(str(pydicom.dcmread(f).PatientName).encode() + b'\\n')\"");
    EXPECT_EQ(names, c.names) << c.what << "\n" << harness::Run("dcmdump '" + out + "'rsp* 2>&1");
  }
}

namespace {

// dcmtk's worklist server and ours over the same items, and findscu sending each query to both.
class BesideWlmscpfs : public ::testing::Test {
 protected:
  // Items as dcmtk dumps; our server gets each as the row that holds it.
  void Serve(const std::vector<std::string>& dumps) {
    dcmtk = std::make_unique<DcmtkWorklistServer>(server.folder, dumps, false);
    ASSERT_TRUE(dcmtk->Ready());
    ASSERT_TRUE(CreateWorklistDatabaseFile(server.database));
    ASSERT_TRUE(PrepareWorklistDatabase(server.database));
    std::string items;
    for (int i = 1; i <= static_cast<int>(dumps.size()); ++i)
      items += " '" + dcmtk->folder + "/WORKLIST/item" + std::to_string(i) + ".wl'";
    const std::string rows = harness::Run(Answers() + " rows" + items);
    WorklistDatabase database;
    ASSERT_TRUE(database.Open(server.database));
    std::istringstream lines(rows);
    for (std::string line; std::getline(lines, line);) {
      WorklistItem item;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) {
        const std::size_t equals = field.find('=');
        for (const WorklistColumn& column : kWorklistTextColumns)
          if (field.compare(0, equals, column.name) == 0) item.*column.field = field.substr(equals + 1);
      }
      std::int64_t key = 0;
      ASSERT_TRUE(database.InsertItem(item, key)) << line;
    }
  }

  // Sends the query (a dcmtk dump) to both servers; the folders of their responses, theirs first.
  // findscu's log of each lies beside its folder, as theirs.log and ours.log.
  std::pair<std::string, std::string> Ask(const std::string& name, const std::string& query) {
    const std::string out = server.folder + "query-" + name + "/";
    std::filesystem::create_directories(out + "theirs");
    std::filesystem::create_directories(out + "ours");
    std::ofstream(out + "query.dump", std::ios::binary) << query;
    harness::Run("dump2dcm '" + out + "query.dump' '" + out + "query.dcm' 2>&1");
    for (const auto& [folder, ae, port] : {std::tuple{out + "theirs", "WORKLIST", int(dcmtk->port)},
                                           std::tuple{out + "ours", "RERAZ", server.port}}) {
      int exitCode = -1;
      const std::string log =
          harness::Run("findscu -v -W -aet FINDER -aec " + std::string(ae) + " -X -od '" + folder +
                           "' 127.0.0.1 " + std::to_string(port) + " '" + out + "query.dcm' 2>&1",
                       &exitCode);
      EXPECT_EQ(exitCode, 0) << name << " to " << ae << "\n" << log;
      std::ofstream(folder + ".log", std::ios::binary) << log;
    }
    return {out + "theirs", out + "ours"};
  }

  static std::string Answers() {
    return std::string(DEBIAN_PYTHON3) + " " + RERAZ_INTEROP_DIR + "/worklist_answers.py";
  }

  harness::Server server;
  std::unique_ptr<DcmtkWorklistServer> dcmtk;
};

// One complete item: its patient ID, accession number, station AE title and start date vary.
std::string ItemDump(const std::string& id, const std::string& accession, const std::string& station,
                     const std::string& date) {
  return "(0008,0005) CS [ISO_IR 100]\n(0008,0050) SH [" + accession + "]\n(0010,0010) PN [PATIENT^" + id +
         "]\n(0010,0020) LO [" + id +
         "]\n(0010,0030) DA [19700101]\n(0010,0040) CS [O]\n(0020,000d) UI [1.2.300.8." + id +
         "]\n(0032,1032) PN [SMITH^ANNA]\n(0032,1060) LO [EXAMINATION]\n(0040,0100) SQ\n  (fffe,e000) na\n"
         "    (0008,0060) CS [CT]\n    (0040,0001) AE [" +
         station + "]\n    (0040,0002) DA [" + date +
         "]\n    (0040,0003) TM [080000]\n    (0040,0006) PN [JONES^BOB]\n    (0040,0007) LO [STEP]\n"
         "    (0040,0009) SH [SPS" +
         id + "]\n    (0040,0010) SH [" + station +
         "]\n    (0040,0011) SH [ROOM1]\n  (fffe,e00d) na\n(fffe,e0dd) na\n(0040,1001) SH [RP" + id +
         "]\n(0040,1003) SH [LOW]\n";
}

// A query for the usual return keys with the given keys.
std::string QueryDump(const std::string& patientId, const std::string& accession, const std::string& inItem) {
  return "(0008,0050) SH [" + accession + "]\n(0010,0010) PN []\n(0010,0020) LO [" + patientId +
         "]\n(0040,0100) SQ\n  (fffe,e000) na\n    (0008,0060) CS []\n" + inItem +
         "  (fffe,e00d) na\n(fffe,e0dd) na\n";
}

std::string Lines(const std::vector<std::string>& texts) {
  std::string lines;
  for (const std::string& text : texts) lines += text + "\n";
  return lines;
}

}  // namespace

// The keys that put the wrong patient on a modality when they matched as prefixes, beside wlmscpfs:
// identifiers whole, and no row without a date for a date range. Prints the table of key, rows
// expected and rows each server gave. Where they differ, the README says why: station keys take
// rows without a station, and "*" and "?" are wildcards in every key (wlmscpfs takes a star in a
// patient ID or AE title as it stands); wlmscpfs serves no item without a station or a date.
TEST_F(BesideWlmscpfs, IdentifiersAndDatesMatchAsWlmscpfsMatchesThem) {
  Serve({ItemDump("100", "A1", "CT1", "20261215"), ItemDump("1000", "A10", "CT10", "20261215"),
         ItemDump("200", "A2", "CT1", ""), ItemDump("300", "A3", "", "20261215")});
  struct Case {
    const char* what;
    std::string patientId, accession, inItem;
    std::vector<std::string> ours, theirs;
  };
  const Case cases[] = {
      {"patient ID 100", "100", "", "", {"100"}, {"100"}},
      {"patient ID 10*", "10*", "", "", {"100", "1000"}, {}},
      {"accession A1", "", "A1", "", {"100"}, {"100"}},
      {"accession A1?", "", "A1?", "", {"1000"}, {"1000"}},
      {"station CT1", "", "", "    (0040,0001) AE [CT1]\n", {"100", "200", "300"}, {"100"}},
      {"station CT1*", "", "", "    (0040,0001) AE [CT1*]\n", {"100", "1000", "200", "300"}, {}},
      {"date up to 20261231",
       "",
       "",
       "    (0040,0002) DA [-20261231]\n",
       {"100", "1000", "300"},
       {"100", "1000"}},
      {"date from 20261215",
       "",
       "",
       "    (0040,0002) DA [20261215-]\n",
       {"100", "1000", "300"},
       {"100", "1000"}},
      {"date 20261215", "", "", "    (0040,0002) DA [20261215]\n", {"100", "1000", "300"}, {"100", "1000"}},
  };
  std::string table = "key | expected | wlmscpfs | ours\n";
  for (const Case& c : cases) {
    const auto [theirs, ours] =
        Ask(std::to_string(&c - cases), QueryDump(c.patientId, c.accession, c.inItem));
    int theirExit = -1, ourExit = -1;
    const std::string theirIds = harness::Run(Answers() + " ids '" + theirs + "'", &theirExit);
    const std::string ourIds = harness::Run(Answers() + " ids '" + ours + "'", &ourExit);
    EXPECT_EQ(theirExit + ourExit, 0) << c.what;
    EXPECT_EQ(theirIds, Lines(c.theirs)) << c.what;
    EXPECT_EQ(ourIds, Lines(c.ours)) << c.what;
    table += std::string(c.what) + " | " + ReplaceAll(Lines(c.ours), "\n", " ") + "| " +
             ReplaceAll(theirIds, "\n", " ") + "| " + ReplaceAll(ourIds, "\n", " ") + "\n";
  }
  std::printf("%s", table.c_str());
}

// dcmtk's own sample worklist and sample queries, as Debian ships them: the same items for every
// query, and the same value for every return key that wlmscpfs fills and a row holds.
TEST_F(BesideWlmscpfs, DcmtksSampleQueriesGetWhatWlmscpfsAnswers) {
  const std::filesystem::path samples = "/usr/share/doc/dcmtk/examples";
  const auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::vector<std::string> items;
  for (int i = 1; i <= 10; ++i) items.push_back(read(samples / "wlistdb/OFFIS" / Format("wklist%d.dump", i)));
  ASSERT_FALSE(items.front().empty()) << "dcmtk's samples are missing";
  Serve(items);
  for (int i = 0; i <= 12; ++i) {
    const auto [theirs, ours] =
        Ask(Format("sample%d", i), read(samples / "wlistqry" / Format("wlistqry%d.dump", i)));
    int exitCode = -1;
    const std::string verdict =
        harness::Run(Answers() + " compare '" + theirs + "' '" + ours + "'", &exitCode);
    EXPECT_EQ(exitCode, 0) << "wlistqry" << i;
    EXPECT_TRUE(verdict.starts_with("agree on ") && std::count(verdict.begin(), verdict.end(), '\n') == 1)
        << "wlistqry" << i << "\n"
        << verdict;
    std::printf("wlistqry%d: %s", i, verdict.c_str());
    // Every value of every answer is one of its VR (dicom3tools' check).
    EXPECT_EQ(harness::Run(Answers() + " vr-errors '" + ours + "'"), "") << "wlistqry" << i;
  }
}

namespace {

// The statuses of the responses in a findscu log, one a line, as findscu names them ("Pending",
// "Pending:" and the warning, "Success").
std::string Statuses(const std::string& logFile) {
  std::ifstream in(logFile, std::ios::binary);
  std::string statuses;
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find("Find Response");
    if (open == std::string::npos || line.find("Received") > open) continue;
    const std::size_t from = line.find('(', open);
    statuses += line.substr(from + 1, line.rfind(')') - from - 1) + "\n";
  }
  return statuses;
}

}  // namespace

// Regression: a key the row holds no value for came back with the value the modality sent (an
// Issuer of Patient ID of another domain, a weight, the species "Cat" for a dog, a private element,
// a reference), which the modality copies into the patient's images as the patient's own. Each is
// answered empty, byte for byte as the same key sent empty, and the pending status says a key was
// not used for matching (FF01H); wlmscpfs, which matches on more of these keys, finds no item for
// such a query or answers it without them. Every answer of ours passes dciodvfy's VR checks.
TEST_F(BesideWlmscpfs, KeysTheRowHoldsNoValueForComeBackEmpty) {
  Serve(
      {"(0008,0005) CS [ISO_IR 100]\n(0008,0050) SH [A1]\n(0009,0010) LO [ONCO]\n"
       "(0009,1001) LO [ONCO^FRANCO]\n(0010,0010) PN [DOE^JANE]\n(0010,0020) LO [P1]\n"
       "(0010,0021) LO [HOSPITAL]\n(0010,0030) DA [19700101]\n(0010,0040) CS [F]\n(0010,1030) DS [20]\n"
       "(0010,2201) LO [Dog]\n(0020,000d) UI [1.2.300.8.1]\n(0032,1032) PN [SMITH^ANNA]\n"
       "(0032,1060) LO [EXAMINATION]\n(0040,0100) SQ\n  (fffe,e000) na\n    (0008,0060) CS [CT]\n"
       "    (0040,0001) AE [CT1]\n    (0040,0002) DA [20261215]\n    (0040,0003) TM [080000]\n"
       "    (0040,0006) PN [JONES^BOB]\n    (0040,0007) LO [STEP]\n    (0040,0009) SH [SPS1]\n"
       "    (0040,0010) SH [CT1]\n    (0040,0011) SH [ROOM1]\n  (fffe,e00d) na\n(fffe,e0dd) na\n"
       "(0040,1001) SH [RP1]\n(0040,1003) SH [LOW]\n"});
  const auto query = [](const std::string& keys) {
    return "(0010,0010) PN [DOE^JANE]\n(0010,0020) LO []\n" + keys +
           "(0040,0100) SQ\n  (fffe,e000) na\n    (0008,0060) CS []\n  (fffe,e00d) na\n(fffe,e0dd) na\n";
  };
  const std::string patientKeys =
      "(0010,0021) LO [OTHER-ISSUER]\n(0010,1030) DS [70]\n(0010,2201) LO [Cat]\n";
  const std::string privateKeys = "(0009,0010) LO [SOMEONE]\n(0009,1001) LO [SOMEONE^ELSE]\n";
  const std::string reference =
      "(0008,1110) SQ\n  (fffe,e000) na\n    (0008,1150) UI [1.2.840.10008.3.1.2.3.1]\n"
      "    (0008,1155) UI [1.2.3.4]\n  (fffe,e00d) na\n(fffe,e0dd) na\n";
  const auto emptied = [](std::string keys) {
    for (std::size_t open = keys.find('['); open != std::string::npos; open = keys.find('[', open + 1))
      if (keys.compare(open, 9, "[SOMEONE]") != 0) keys.erase(open + 1, keys.find(']', open) - open - 1);
    return keys;
  };
  const std::string paths =
      " 0008,1110 0009,0010 0009,1001 0010,0020 0010,0021 0010,1030 0010,2201 0040,0100/0008,0060";
  const std::string warned = "Pending: WarningUnsupportedOptionalKeys\nSuccess\n";
  const struct {
    const char* name;
    std::string keys;
    std::string ourStatuses, ourKeys;
    std::string theirStatuses, theirKeys;  // wlmscpfs; the comment says why where it differs
  } cases[] = {
      // wlmscpfs matches on Issuer of Patient ID and Patient's Weight, which no row of ours holds.
      {"patient-keys", patientKeys, warned,
       "0008,1110=absent 0009,0010=absent 0009,1001=absent 0010,0020=P1 0010,0021= 0010,1030= 0010,2201= "
       "0040,0100/0008,0060=CT\n",
       "Success\n", ""},
      // wlmscpfs leaves private elements out.
      {"private", privateKeys, warned,
       "0008,1110=absent 0009,0010=SOMEONE 0009,1001= 0010,0020=P1 0010,0021=absent 0010,1030=absent "
       "0010,2201=absent 0040,0100/0008,0060=CT\n",
       warned,
       "0008,1110=absent 0009,0010=absent 0009,1001=absent 0010,0020=P1 0010,0021=absent 0010,1030=absent "
       "0010,2201=absent 0040,0100/0008,0060=CT\n"},
      // wlmscpfs answers the reference as it was sent, unmatched.
      {"reference", reference, warned,
       "0008,1110=<sequence of 0> 0009,0010=absent 0009,1001=absent 0010,0020=P1 0010,0021=absent "
       "0010,1030=absent 0010,2201=absent 0040,0100/0008,0060=CT\n",
       "Pending\nSuccess\n",
       "0008,1110=<sequence of 1> 0009,0010=absent 0009,1001=absent 0010,0020=P1 0010,0021=absent "
       "0010,1030=absent 0010,2201=absent 0040,0100/0008,0060=CT\n"},
      // "*" alone asks for any value: nothing the search leaves out. wlmscpfs warns of the species,
      // which it does not serve, whatever it is asked.
      {"universal", "(0010,2201) LO [*]\n", "Pending\nSuccess\n",
       "0008,1110=absent 0009,0010=absent 0009,1001=absent 0010,0020=P1 0010,0021=absent 0010,1030=absent "
       "0010,2201= 0040,0100/0008,0060=CT\n",
       warned,
       "0008,1110=absent 0009,0010=absent 0009,1001=absent 0010,0020=P1 0010,0021=absent 0010,1030=absent "
       "0010,2201=absent 0040,0100/0008,0060=CT\n"},
      {"all", reference + privateKeys + patientKeys, warned,
       "0008,1110=<sequence of 0> 0009,0010=SOMEONE 0009,1001= 0010,0020=P1 0010,0021= 0010,1030= "
       "0010,2201= 0040,0100/0008,0060=CT\n",
       "Success\n", ""},
      // wlmscpfs fills the issuer and the weight from its item, and warns of the species, which it
      // does not serve, even asked for empty.
      {"all-empty", emptied(reference + privateKeys + patientKeys), "Pending\nSuccess\n",
       "0008,1110=<sequence of 0> 0009,0010=SOMEONE 0009,1001= 0010,0020=P1 0010,0021= 0010,1030= "
       "0010,2201= 0040,0100/0008,0060=CT\n",
       warned,
       "0008,1110=<sequence of 0> 0009,0010=absent 0009,1001=absent 0010,0020=P1 0010,0021=HOSPITAL "
       "0010,1030=20 0010,2201=absent 0040,0100/0008,0060=CT\n"},
  };
  std::map<std::string, std::string> folders;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [theirs, ours] = Ask(c.name, query(c.keys));
    folders[c.name] = ours;
    EXPECT_EQ(Statuses(ours + ".log"), c.ourStatuses);
    EXPECT_EQ(harness::Run(Answers() + " keys '" + ours + "'" + paths), c.ourKeys);
    EXPECT_EQ(Statuses(theirs + ".log"), c.theirStatuses);
    EXPECT_EQ(harness::Run(Answers() + " keys '" + theirs + "'" + paths), c.theirKeys);
    EXPECT_EQ(harness::Run(Answers() + " vr-errors '" + ours + "'"), "");
  }
  // The values sent change nothing but the status.
  EXPECT_EQ(harness::Run(Answers() + " same '" + folders["all"] + "' '" + folders["all-empty"] + "'"),
            "same 1\n");
}

namespace {

// An order as an order system writes it, and the values DICOM has for it.
struct SentOrder {
  std::string id, pid5, pid7, pid8, orc15, obr18, obr21, zds1;
  std::string name, birthDate, sex, date, time, modality, station, uid;
};

std::string OrderMessage(const SentOrder& o) {
  return "MSH|^~\\&|HIS|HOSP|WL|RAD|20261215101500||ORM^O01|" + o.id + "|P|2.3.1\rPID|1||" + o.id + "||" +
         o.pid5 + "||" + o.pid7 + "|" + o.pid8 + "\rORC|NW|A" + o.id + std::string(13, '|') + o.orc15 +
         "\rOBR|1||A" + o.id + "|SPS" + o.id + "^CT HEAD" + std::string(14, '|') + o.obr18 + "|||" + o.obr21 +
         "\rZDS|" + o.zds1 + "\r";
}

// The item a worklist holds for the order, complete as wlmscpfs wants it.
std::string OrderItem(const SentOrder& o) {
  return "(0008,0005) CS [ISO_IR 100]\n(0008,0050) SH [A" + o.id + "]\n(0010,0010) PN [" + o.name +
         "]\n(0010,0020) LO [" + o.id + "]\n(0010,0030) DA [" + o.birthDate + "]\n(0010,0040) CS [" + o.sex +
         "]\n(0020,000d) UI [" + o.uid +
         "]\n(0032,1032) PN [SMITH^ANNA]\n(0032,1060) LO [CT HEAD]\n(0040,0100) SQ\n  (fffe,e000) na\n"
         "    (0008,0060) CS [" +
         o.modality + "]\n    (0040,0001) AE [" + o.station + "]\n    (0040,0002) DA [" + o.date +
         "]\n    (0040,0003) TM [" + o.time +
         "]\n    (0040,0006) PN [JONES^BOB]\n    (0040,0007) LO [CT HEAD]\n    (0040,0009) SH [SPS" + o.id +
         "]\n    (0040,0010) SH [ROOM]\n    (0040,0011) SH [ROOM1]\n  (fffe,e00d) na\n(fffe,e0dd) na\n"
         "(0040,1001) SH [SPS" +
         o.id + "]\n(0040,1003) SH [LOW]\n";
}

const char* const kOrderQuery =
    "(0008,0050) SH []\n(0010,0010) PN []\n(0010,0020) LO []\n(0010,0030) DA []\n(0010,0040) CS []\n"
    "(0020,000d) UI []\n(0040,0100) SQ\n  (fffe,e000) na\n    (0008,0060) CS []\n    (0040,0001) AE []\n"
    "    (0040,0002) DA []\n    (0040,0003) TM []\n  (fffe,e00d) na\n(fffe,e0dd) na\n";

}  // namespace

// Orders fed in over HL7 as order systems write them, beside wlmscpfs serving the items a worklist
// holds for them: the same values for every return key, and every value of ours one of its VR
// (dciodvfy). Regression: the names reached the modality in HL7's order, ZDS-1's reference pointer
// as the Study Instance UID, the time stamps of ISO 8601 or with other offsets as malformed DA and
// TM, code strings in lower case, and two station AE titles joined by "/".
TEST_F(BesideWlmscpfs, OrdersFromHL7AreAnsweredAsWlmscpfsAnswersTheirItems) {
  const std::string uid = "1.2.826.0.1.3680043.2.1125.1017";
  const SentOrder orders[] = {
      {"C1", "SMITH^JOHN^Q^JR^DR^PHD^L", "19700101", "m", "200007010930", "ct", "CT1",
       uid + "^RIS^Application^DICOM", "SMITH^JOHN^Q^DR^JR PHD", "19700101", "M", "20000701", "0930", "CT",
       "CT1", uid},
      {"C2", "DOE^JOHN^^^^^L", "19700101120000", "F", "2000-07-01 09:30", "MR", "MR1", "1.2.3.2", "DOE^JOHN",
       "19700101", "F", "20000701", "0930", "MR", "MR1", "1.2.3.2"},
      {"C3", "VAN DER BERG", "19700101", "O", "200007010930+01", "CT", "CT1", "1.2.3.3", "VAN DER BERG",
       "19700101", "O", "20000701", "0930", "CT", "CT1", "1.2.3.3"},
      {"C4", "ROE^JANE", "19700101", "F", "200007010930Z", "CT", "AA32\\E\\AA33", "1.2.3.4", "ROE^JANE",
       "19700101", "F", "20000701", "0930", "CT", "AA32\\AA33", "1.2.3.4"},
      {"C5", "POE^ANN", "19700101", "F", "20000701093015.1234-0500", "us", "US1", "1.2.3.5", "POE^ANN",
       "19700101", "F", "20000701", "093015.1234", "US", "US1", "1.2.3.5"},
  };
  std::vector<std::string> items;
  for (const SentOrder& order : orders) items.push_back(OrderItem(order));
  dcmtk = std::make_unique<DcmtkWorklistServer>(server.folder, items, false);
  ASSERT_TRUE(dcmtk->Ready());
  ASSERT_TRUE(CreateWorklistDatabaseFile(server.database));
  ASSERT_TRUE(PrepareWorklistDatabase(server.database));
  const auto import = [&](const SentOrder& order) {
    const std::string path = server.folder + order.id + ".hl7";
    std::ofstream(path, std::ios::binary) << OrderMessage(order);
    EXPECT_TRUE(ImportHL7File(path)) << order.id;
  };
  for (const SentOrder& order : orders) import(order);
  const auto [theirs, ours] = Ask("orders", kOrderQuery);
  int exitCode = -1;
  const std::string verdict = harness::Run(Answers() + " compare '" + theirs + "' '" + ours + "'", &exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(verdict, "agree on 5\n");
  EXPECT_EQ(harness::Run(Answers() + " vr-errors '" + ours + "'"), "");

  // Time stamps with no whole date or time, which wlmscpfs serves no item for: ours answer them
  // empty, and nothing else of theirs is invalid.
  const SentOrder imprecise[] = {
      {"I1", "ONE^A", "1970", "F", "2000", "CT", "CT1", "1.2.3.11", "", "", "", "", "", "", "", ""},
      {"I2", "TWO^B", "197001", "F", "200007", "CT", "CT1", "1.2.3.12", "", "", "", "", "", "", "", ""},
      {"I3", "THREE^C", "19701301", "F", "200007010930.5", "CT", "CT1", "1.2.3.13", "", "", "", "", "", "",
       "", ""},
  };
  for (const SentOrder& order : imprecise) import(order);
  const std::string out = server.folder + "imprecise/";
  std::filesystem::create_directories(out);
  std::ofstream(out + "query.dump", std::ios::binary) << ReplaceAll(kOrderQuery, "LO []", "LO [I*]");
  harness::Run("dump2dcm '" + out + "query.dump' '" + out + "query.dcm' 2>&1");
  const std::string log = harness::Run("findscu -W -aet FINDER -aec RERAZ -X -od '" + out + "' 127.0.0.1 " +
                                           std::to_string(server.port) + " '" + out + "query.dcm' 2>&1",
                                       &exitCode);
  EXPECT_EQ(exitCode, 0) << log;
  EXPECT_EQ(harness::Run(Answers() + " vr-errors '" + out + "'"), "");
  const std::string dates = harness::Run(
      std::string(DEBIAN_PYTHON3) +
      " -c \"import glob, pydicom\n"
      "for f in sorted(glob.glob('" +
      out +
      "rsp*.dcm')):\n"
      "    ds = pydicom.dcmread(f); s = ds.ScheduledProcedureStepSequence[0]\n"
      "    print(ds.PatientID, repr(ds.PatientBirthDate), repr(s.ScheduledProcedureStepStartDate),"
      " repr(s.ScheduledProcedureStepStartTime))\"");
  EXPECT_EQ(dates, "I1 '' '' ''\nI2 '' '' ''\nI3 '' '20000701' ''\n");
}

namespace {

// A step as wlmscpfs wants it whole, its texts in ISO_IR 100 bytes: the station's AE title and
// name may be empty (a step of no station, which wlmscpfs does not serve).
std::string StepDump(const std::string& id, const std::string& accession, const std::string& aeTitle,
                     const std::string& stationName) {
  return "(0008,0005) CS [ISO_IR 100]\n(0008,0050) SH [" + accession + "]\n(0010,0010) PN [M\xFCller^" + id +
         "]\n(0010,0020) LO [" + id +
         "]\n(0010,0030) DA [19700101]\n(0010,0040) CS [F]\n(0020,000d) UI [1.2.300.9." +
         std::to_string(id.size()) + std::to_string(static_cast<unsigned char>(id[0])) +
         "]\n(0032,1032) PN [SMITH^ANNA]\n(0032,1060) LO [EXAMINATION]\n(0040,0100) SQ\n  (fffe,e000) na\n"
         "    (0008,0060) CS [CT]\n    (0040,0001) AE [" +
         aeTitle +
         "]\n    (0040,0002) DA [20261215]\n    (0040,0003) TM [080000]\n    (0040,0006) PN [JONES^BOB]\n"
         "    (0040,0007) LO [STEP]\n    (0040,0009) SH [SPS1]\n    (0040,0010) SH [" +
         stationName +
         "]\n    (0040,0011) SH [ROOM1]\n  (fffe,e00d) na\n(fffe,e0dd) na\n(0040,1001) SH [RP1]\n"
         "(0040,1003) SH [LOW]\n";
}

// The statuses findscu logs for `pending` matches and the final success.
std::string PendingThenSuccess(std::size_t pending) {
  std::string statuses;
  for (std::size_t i = 0; i < pending; ++i) statuses += "Pending\n";
  return statuses + "Success\n";
}

}  // namespace

// Regression: the accession number and the station keys were read in the platform's code page
// whatever the request declared, and a value answered with "/" for the "\" the row holds could not
// be found by it. Each key as findscu sends it, to wlmscpfs and to ours over the same steps; the
// table printed is key, wlmscpfs's answer and ours. Where they differ: wlmscpfs compares a key's
// bytes with its item's as they stand, in whatever set each is, does not match on the station name,
// serves no step of no station (which ours gives a station key) and reads the item's "\" as a
// second value; ours finds that "\" by the "/" it answers.
TEST_F(BesideWlmscpfs, EveryKeyIsReadAsTheModalityWroteItAndFindsTheFormItIsAnsweredIn) {
  Serve({StepDump("P\3111", "\304B1", "CT1", "SALLE \xC9T\xC9"), StepDump("U1", "U1", "", ""),
         StepDump("9\\C2", "A\\1", "CT2", "R\\1")});
  const ScopedSetting<std::atomic<std::int32_t>> utf8Site(g_DefaultCharsetIndex, 10);
  const auto keys = [](const std::string& charset, const std::string& topLevel, const std::string& inItem) {
    return std::pair{(charset.empty() ? "" : "(0008,0005) CS [" + charset + "]\n") + topLevel, inItem};
  };
  const struct {
    const char* what;
    std::pair<std::string, std::string> keys;
    std::vector<std::string> theirs, ours;
  } cases[] = {
      {"accession in ISO_IR 192", keys("ISO_IR 192", "(0008,0050) SH [\u00C4B1]\n", ""), {}, {"P\u00C91"}},
      {"accession in ISO_IR 100",
       keys("ISO_IR 100", "(0008,0050) SH [\304B1]\n", ""),
       {"P\u00C91"},
       {"P\u00C91"}},
      {"accession in UTF-8 without a set, at a UTF-8 site",
       keys("", "(0008,0050) SH [\u00C4B1]\n", ""),
       {},
       {"P\u00C91"}},
      {"station name in ISO_IR 192",
       keys("ISO_IR 192", "", "    (0040,0010) SH [SALLE \xC3\x89T\xC3\x89]\n"),
       {"9\\C2", "P\u00C91"},
       {"P\u00C91", "U1"}},
      {"station name in ISO_IR 100",
       keys("ISO_IR 100", "", "    (0040,0010) SH [SALLE \xC9T\xC9]\n"),
       {"9\\C2", "P\u00C91"},
       {"P\u00C91", "U1"}},
      {"patient ID as answered", keys("", "(0010,0020) LO [9/C2]\n", ""), {}, {"9/C2"}},
      {"patient ID with a question mark", keys("", "(0010,0020) LO [9?C2]\n", ""), {}, {"9/C2"}},
      {"accession as answered", keys("", "(0008,0050) SH [A/1]\n", ""), {}, {"9/C2"}},
      {"station name as answered",
       keys("", "", "    (0040,0010) SH [R/1]\n"),
       {"9\\C2", "P\u00C91"},
       {"9/C2", "U1"}},
  };
  std::string table = "key | wlmscpfs | ours\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [theirs, ours] =
        Ask(std::to_string(&c - cases),
            c.keys.first + "(0010,0010) PN []\n" +
                (c.keys.first.find("(0010,0020)") == std::string::npos ? "(0010,0020) LO []\n" : "") +
                "(0040,0100) SQ\n  (fffe,e000) na\n    (0008,0060) CS []\n" + c.keys.second +
                "  (fffe,e00d) na\n(fffe,e0dd) na\n");
    const std::string theirIds = harness::Run(Answers() + " ids '" + theirs + "'");
    const std::string ourIds = harness::Run(Answers() + " ids '" + ours + "'");
    EXPECT_EQ(theirIds, Lines(c.theirs));
    EXPECT_EQ(ourIds, Lines(c.ours));
    EXPECT_EQ(Statuses(ours + ".log"), PendingThenSuccess(c.ours.size()));
    table += std::string(c.what) + " | " + ReplaceAll(theirIds, "\n", " ") + "| " +
             ReplaceAll(ourIds, "\n", " ") + "\n";
  }
  std::printf("%s", table.c_str());
}

// What modalities were told before, each case over its own steps, asked by findscu of the service
// as it runs: the steps each gets, by the values pydicom reads in them, and the statuses. A start
// date of "*" alone found no step as a success; a date or time key of no DA or TM was told the
// same; the calling AE title was read as a pattern; a value answered with "/" for the "\" its row
// holds could not be found by it; and a Japanese answer switched back to ASCII, which its set does
// not name, so that pydicom read its half-width katakana as Latin-1.
using WorklistQueries = BesideWlmscpfs;

TEST_F(WorklistQueries, WhatEachModalityAskedIsWhatItIsAnswered) {
  ASSERT_TRUE(CreateWorklistDatabaseFile(server.database));
  ASSERT_TRUE(PrepareWorklistDatabase(server.database));
  const auto step = [](std::string id, std::string aeTitle, std::string stationName = "") {
    WorklistItem item = Item(std::move(id), "DOE^JANE", "CT", std::move(aeTitle), "20261215");
    item.START_TIME = "080000";
    item.SCHEDULED_STATION_NAME = std::move(stationName);
    return item;
  };
  WorklistItem withSlashes = step("9\\C2", "CT1", "R\\1");
  withSlashes.ACCESSION_NUMBER = "A\\1";
  WorklistItem accented = step("P\u00C91", "CT1", "SALLE \u00C9T\u00C9");
  accented.ACCESSION_NUMBER = "\u00C4B1";
  WorklistItem japanese = step("JA1", "CT1");
  japanese.PATIENT_NAME = "\uFF94\uFF8F\uFF80\uFF9E^\uFF80\uFF9B\uFF73=\u5C71\u7530^\u592A\u90CE";
  japanese.REQUESTED_PROCEDURE_DESCRIPTION = "\u982D\u90E8 \uFF76\uFF9E\uFF72\uFF84\uFF9E";
  const std::vector<WorklistItem> stations = {step("CT2", "CT2"), step("CTX", "CTX"), step("CT10", "CT10"),
                                              step("CT", "CT"), step("ROOM", "", "CT?ROOM")};
  const std::string refused = "Error: DataSetDoesNotMatchSOPClass\n";  // findscu's name of A900H
  const auto inItem = [](const std::string& keys) {
    return "(0010,0020) LO []\n(0040,0100) SQ\n  (fffe,e000) na\n    (0008,0060) CS []\n" + keys +
           "  (fffe,e00d) na\n(fffe,e0dd) na\n";
  };
  const struct {
    const char* what;
    std::vector<WorklistItem> steps;
    std::string callingAETitle;  // with "Use Client AE Title" when not empty
    std::string query;
    std::string paths;     // of the values shown of each answer
    std::string answers;   // one line each, as worklist_answers.py keys prints them
    std::string statuses;  // as findscu logs them
  } cases[] = {
      {"a start date of a star alone",
       {step("S1", "CT1"), step("S2", "MR1")},
       "",
       inItem("    (0040,0002) DA [*]\n"),
       "0010,0020",
       "0010,0020=S1\n0010,0020=S2\n",
       PendingThenSuccess(2)},
      {"a star date beside a time",
       {step("S1", "CT1"), step("S2", "MR1")},
       "",
       inItem("    (0040,0002) DA [*]\n    (0040,0003) TM [0700-0900]\n"),
       "0010,0020",
       "0010,0020=S1\n0010,0020=S2\n",
       PendingThenSuccess(2)},
      {"a start date with a star inside",
       {step("S1", "CT1")},
       "",
       inItem("    (0040,0002) DA [202612*]\n"),
       "0010,0020",
       "",
       refused},
      {"a start time of no TM",
       {step("S1", "CT1")},
       "",
       inItem("    (0040,0003) TM [8 AM]\n"),
       "0010,0020",
       "",
       refused},
      {"the calling AE title's question mark is its own", stations, "CT?", inItem(""), "0010,0020",
       "0010,0020=ROOM\n", PendingThenSuccess(1)},
      {"the calling AE title's star is its own", stations, "CT*", inItem(""), "0010,0020", "", "Success\n"},
      {"a station name in UTF-8",
       {accented, step("OTHER", "CT1", "SALLE ETE")},
       "",
       "(0008,0005) CS [ISO_IR 192]\n(0008,0050) SH []\n" +
           inItem("    (0040,0010) SH [SALLE \xC3\x89T\xC3\x89]\n"),
       "0008,0050 0010,0020",
       "0008,0050=\u00C4B1 0010,0020=P\u00C91\n",
       PendingThenSuccess(1)},
      {"a patient ID as it was answered",
       {withSlashes, step("9XC2", "CT1")},
       "",
       "(0010,0020) LO [9/C2]\n",
       "0010,0020",
       "0010,0020=9/C2\n",
       PendingThenSuccess(1)},
      {"a description of kanji and half-width katakana",
       {japanese},
       "",
       "(0008,0005) CS [ISO 2022 IR 13\\ISO 2022 IR 87]\n(0010,0010) PN []\n(0032,1060) LO []\n" + inItem(""),
       "0010,0010 0032,1060",
       "0010,0010=\uFF94\uFF8F\uFF80\uFF9E^\uFF80\uFF9B\uFF73=\u5C71\u7530^\u592A\u90CE "
       "0032,1060=\u982D\u90E8 \uFF76\uFF9E\uFF72\uFF84\uFF9E\n",
       PendingThenSuccess(1)},
  };
  int caseNumber = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      WorklistDatabase database;
      ASSERT_TRUE(database.Open(server.database));
      std::vector<WorklistItem> rows;
      database.SelectItems(BuildWorklistQuerySelect({}), rows);
      for (const WorklistItem& row : rows) ASSERT_TRUE(database.DeleteItemByKey(row.WORKLIST_PRKEY));
      for (WorklistItem row : c.steps) {
        std::int64_t key = 0;
        ASSERT_TRUE(database.InsertItem(row, key));
      }
    }
    const ScopedSetting<std::atomic<bool>> useClientAETitle(g_UseClientAETitle, !c.callingAETitle.empty());
    const std::string out = server.folder + "seen" + std::to_string(++caseNumber) + "/";
    std::filesystem::create_directories(out);
    std::ofstream(out + "query.dump", std::ios::binary) << c.query;
    harness::Run("dump2dcm '" + out + "query.dump' '" + out + "query.dcm' 2>&1");
    int exitCode = -1;
    const std::string log = harness::Run(
        "findscu -v -W -aet '" + (c.callingAETitle.empty() ? std::string("FINDER") : c.callingAETitle) +
            "' -aec RERAZ -X -od '" + out + "' 127.0.0.1 " + std::to_string(server.port) + " '" + out +
            "query.dcm' 2>&1",
        &exitCode);
    std::ofstream(out + "findscu.log", std::ios::binary) << log;
    EXPECT_EQ(Statuses(out + "findscu.log"), c.statuses) << log;
    EXPECT_EQ(harness::Run(Answers() + " keys '" + out + "' " + c.paths), c.answers);
    if (c.query.find("ISO 2022 IR 13") != std::string::npos) {
      // Back from kanji to JIS X 0201's Roman half, ESC ( J, never to ASCII, which the set does not name.
      std::string bytes;
      for (const auto& entry : std::filesystem::directory_iterator(out))
        if (entry.path().filename().string().starts_with("rsp")) {
          std::ifstream in(entry.path(), std::ios::binary);
          bytes += std::string(std::istreambuf_iterator<char>(in), {});
        }
      EXPECT_NE(bytes.find("\x1B(J \xB6\xDE\xB2\xC4\xDE"), std::string::npos);
      EXPECT_EQ(bytes.find("\x1B(B"), std::string::npos);
    }
  }
  // Each refusal names its key in the Error Comment, and the log says it was not searched.
  EXPECT_TRUE(server.SettleRecords());
  const std::string logs = server.Sql("SELECT SERVICE_MESSAGE FROM SERVICE");
  EXPECT_NE(
      logs.find(
          "    - Start Date is neither a date, a date range nor \"*\": the identifier is not searched\r\n"),
      std::string::npos);
  EXPECT_NE(logs.find("0000\t 0902\t LO\t 50\t Start Time is neither a time, a time range nor \"*\"\r\n"),
            std::string::npos)
      << logs;
}

// Regression: a name an order brought was matched in the HL7 form it was stored in, not the DICOM
// form it was answered in, and a key in ISO 2022 IR 58 was read in the site's set: a modality that
// queried again with the name it was shown, or in GB 2312, found nothing as a success. Orders fed
// in as HL7 files; each key sent by findscu as dcmtk writes it and by pydicom as it writes it (it
// writes GB 2312 under ISO 2022 IR 58 without an escape), at a Latin-1 and a UTF-8 site.
TEST_F(WorklistQueries, ANameIsFoundByTheFormItIsAnsweredInAndInEverySet) {
  ASSERT_TRUE(CreateWorklistDatabaseFile(server.database));
  ASSERT_TRUE(PrepareWorklistDatabase(server.database));
  const std::pair<const char*, const char*> orders[] = {
      {"H1", "Novak^Jan^^^Ing."}, {"H2", "Jones^John^^^Mr."}, {"H3", "Smith^John^A^Jr^Dr^MD"},
      {"H4", "Novak^Jana"},       {"H5", "Brown^Bob^^Jr"},    {"H6", "Lee^Ann^^^^PhD"}};
  for (const auto& [id, pid5] : orders) {
    const std::string path = server.folder + id + ".hl7";
    std::ofstream(path, std::ios::binary) << OrderMessage(
        {id, pid5, "19700101", "M", "200007010930", "CT", "CT1", std::string("1.2.3.9.") + id[1], "", "", "",
         "", "", "", "", ""});  // what DICOM has for it is the search's to show
    ASSERT_TRUE(ImportHL7File(path)) << id;
  }
  {
    WorklistDatabase database;
    ASSERT_TRUE(database.Open(server.database));
    for (WorklistItem row :
         {Item("ZH1", "WANG^XIAO=\u738B^\u5C0F\u660E="), Item("ZH2", "WANG^XIAO=\u674E^\u56DB=")}) {
      std::int64_t key = 0;
      ASSERT_TRUE(database.InsertItem(row, key));
    }
  }
  const std::string chinese = "\xCD\xF5^\xD0\xA1\xC3\xF7";  // 王^小明 in GB 2312
  const struct {
    const char* what;
    std::string charset;
    std::string key;  // as the modality's bytes
    std::vector<std::string> ids;
  } findscuKeys[] = {
      {"the answered name", "", "Novak^Jan^^Ing.", {"H1"}},
      {"a prefix of the answered name", "", "Novak^Jan^^In", {"H1"}},
      {"the answered name with a star", "", "Novak^Jan^^I*", {"H1"}},
      {"the stored name", "", "Novak^Jan^^^Ing.", {"H1"}},
      {"the answered prefix", "", "Jones^John^^Mr.", {"H2"}},
      {"the answered prefix with a star", "", "Jones^*^Mr.", {"H2"}},
      {"the stored prefix", "", "Jones^John^^^Mr.", {"H2"}},
      {"the answered suffix and degree", "", "Smith^John^A^Dr^Jr MD", {"H3"}},
      {"a prefix of the answered suffix", "", "Smith^John^A^Dr^Jr", {"H3"}},
      {"a star before the degree", "", "Smith^John^A^Dr^Jr*", {"H3"}},
      {"the stored suffix, prefix and degree", "", "Smith^John^A^Jr^Dr^MD", {"H3"}},
      {"no form of the name", "", "Smith^John^A^Dr^MD", {}},
      {"the answered suffix", "", "Brown^Bob^^^Jr", {"H5"}},
      {"a prefix of the answered suffix's place", "", "Brown^Bob^^^", {"H5"}},
      {"the answered suffix with a star", "", "Brown^*^Jr", {"H5"}},
      {"the stored suffix", "", "Brown^Bob^^Jr", {"H5"}},
      {"the answered degree", "", "Lee^Ann^^^PhD", {"H6"}},
      {"a prefix of the answered degree", "", "Lee^Ann^^^Ph", {"H6"}},
      {"the answered degree with a star", "", "Lee^Ann^^^*D", {"H6"}},
      {"the stored degree", "", "Lee^Ann^^^^PhD", {"H6"}},
      {"Annex K", "\\ISO 2022 IR 58", "WANG^XIAO=\x1B$)A\xCD\xF5^\x1B$)A\xD0\xA1\xC3\xF7*", {"ZH1"}},
      {"a redundant ESC ( B",
       "\\ISO 2022 IR 58",
       "\x1B(BWANG^XIAO=\x1B$)A\xCD\xF5^\x1B$)A\xD0\xA1\xC3\xF7*",
       {"ZH1"}},
      {"no escape", "ISO 2022 IR 58", "WANG^XIAO=" + chinese + "*", {"ZH1"}},
  };
  const struct {
    const char* charset;
    std::string name;  // UTF-8, which pydicom writes in the set
    std::vector<std::string> ids;
  } pydicomKeys[] = {
      {"ISO_IR 100", "Novak^Jan^^Ing.", {"H1"}},
      {"ISO_IR 100", "Novak^Jan^^I*", {"H1"}},
      {"ISO_IR 100", "Novak^Jan^^^Ing.", {"H1"}},
      {"ISO_IR 192", "Jones^John^^Mr.", {"H2"}},
      {"ISO_IR 192", "Smith^John^A^Dr^Jr MD", {"H3"}},
      {"ISO_IR 192", "Smith^John^A^Dr", {"H3"}},
      {"ISO_IR 192", "Smith^John^A^Jr^Dr^MD", {"H3"}},
      {"ISO_IR 100", "Brown^Bob^^^Jr", {"H5"}},
      {"ISO_IR 100", "Lee^Ann^^^PhD", {"H6"}},
      {"ISO_IR 100", "Lee^Ann^^^^PhD", {"H6"}},
      {"ISO 2022 IR 58", "WANG^XIAO=\u738B^\u5C0F\u660E*", {"ZH1"}},
      {"GB18030", "WANG^XIAO=\u738B^\u5C0F\u660E*", {"ZH1"}},
  };
  const auto hex = [](const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) text += Format("%02x", byte);
    return text;
  };
  int query = 0;
  for (const std::int32_t site : {0, 10}) {
    const ScopedSetting<std::atomic<std::int32_t>> defaultCharset(g_DefaultCharsetIndex, site);
    for (const auto& c : findscuKeys) {
      SCOPED_TRACE(std::string(c.what) + " at site " + std::to_string(site));
      const std::string out = server.folder + "name" + std::to_string(++query) + "/";
      std::filesystem::create_directories(out);
      std::ofstream(out + "query.dump", std::ios::binary)
          << (c.charset.empty() ? "" : "(0008,0005) CS [" + c.charset + "]\n") + "(0010,0010) PN [" + c.key +
                 "]\n(0010,0020) LO []\n";
      harness::Run("dump2dcm '" + out + "query.dump' '" + out + "query.dcm' 2>&1");
      const std::string log =
          harness::Run("findscu -v -W -aet FINDER -aec RERAZ -X -od '" + out + "' 127.0.0.1 " +
                       std::to_string(server.port) + " '" + out + "query.dcm' 2>&1");
      std::ofstream(out + "findscu.log", std::ios::binary) << log;
      EXPECT_EQ(Statuses(out + "findscu.log"), PendingThenSuccess(c.ids.size())) << log;
      EXPECT_EQ(harness::Run(Answers() + " ids '" + out + "'"), Lines(c.ids));
    }
    for (const auto& c : pydicomKeys) {
      SCOPED_TRACE(c.name + " in " + c.charset + " at site " + std::to_string(site));
      EXPECT_EQ(harness::Run(std::string(DEBIAN_PYTHON3) + " " RERAZ_INTEROP_DIR "/dicom_peer.py " +
                             std::to_string(server.port) + " find-name '" + c.charset + "' " + hex(c.name)),
                Lines(c.ids) + "status 0000\n");
    }
  }
}

// Regression: a key under ISO 2022 IR 6 alone was read through code extensions, where a byte past
// 0x7F that no escape sequence announced is no character, so pydicom, which writes Latin-1 under
// that term, found no row as a success; before, such keys were read in the site's set, and are
// again. An announced Latin-1 key and an ASCII one are read as named, at either site.
TEST_F(WorklistQueries, LatinOneBytesUnderAsciiAloneAreReadInTheSitesSet) {
  ASSERT_TRUE(CreateWorklistDatabaseFile(server.database));
  ASSERT_TRUE(PrepareWorklistDatabase(server.database));
  {
    WorklistDatabase database;
    ASSERT_TRUE(database.Open(server.database));
    for (WorklistItem row : {Item("DE1", "M\u00DCLLER^J\u00D6RG"), Item("DE2", "MULLER^JORG")}) {
      std::int64_t key = 0;
      ASSERT_TRUE(database.InsertItem(row, key));
    }
  }
  const auto hex = [](const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) text += Format("%02x", byte);
    return text;
  };
  const auto pydicom = [&](const std::string& name) {
    return harness::Run(std::string(DEBIAN_PYTHON3) + " " RERAZ_INTEROP_DIR "/dicom_peer.py " +
                        std::to_string(server.port) + " find-name 'ISO 2022 IR 6' " + hex(name));
  };
  {
    const ScopedSetting<std::atomic<std::int32_t>> latin1Site(g_DefaultCharsetIndex, 0);
    EXPECT_EQ(pydicom("M\u00FCller^J\u00F6rg"), "DE1\nstatus 0000\n");
    EXPECT_EQ(pydicom("M\u00DC*"), "DE1\nstatus 0000\n");
    EXPECT_EQ(pydicom("MULLER"), "DE2\nstatus 0000\n");
  }
  // At a UTF-8 site, as before, Latin-1 bytes are no UTF-8 and find nothing; findscu's announced
  // Latin-1 finds its row at either site.
  for (const std::int32_t site : {0, 10}) {
    const ScopedSetting<std::atomic<std::int32_t>> defaultCharset(g_DefaultCharsetIndex, site);
    SCOPED_TRACE("site " + std::to_string(site));
    if (site == 10) {
      EXPECT_EQ(pydicom("M\u00FCller^J\u00F6rg"), "status 0000\n");
    }
    const std::string out = server.folder + "ascii" + std::to_string(site) + "/";
    std::filesystem::create_directories(out);
    std::ofstream(out + "query.dump", std::ios::binary)
        << "(0008,0005) CS [ISO 2022 IR 6]\n(0010,0010) PN [M\x1B-A\xDC*]\n(0010,0020) LO []\n";
    harness::Run("dump2dcm '" + out + "query.dump' '" + out + "query.dcm' 2>&1");
    const std::string log =
        harness::Run("findscu -v -W -aet FINDER -aec RERAZ -X -od '" + out + "' 127.0.0.1 " +
                     std::to_string(server.port) + " '" + out + "query.dcm' 2>&1");
    std::ofstream(out + "findscu.log", std::ios::binary) << log;
    EXPECT_EQ(Statuses(out + "findscu.log"), PendingThenSuccess(1)) << log;
    EXPECT_EQ(harness::Run(Answers() + " ids '" + out + "'"), Lines({"DE1"}));
  }
}
