// The responses of the worklist matching, encoded in each transfer syntax, as pydicom reads them:
// the sequence and item lengths the matching computes (or leaves undefined) must hold. And the
// keys' wildcards and case as dcmtk's findscu sends them, in each character set.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "tests/support/DataSetTestHelpers.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/ServerHarness.h"
#include "tests/support/TemporaryDatabase.h"
#include "tests/support/WorklistItems.h"
#include "worklist/DatabaseFiles.h"
#include "worklist/WorklistDatabase.h"
#include "worklist/WorklistMatching.h"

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
      "    0040,0008 SQ\n"
      "      item\n"
      "        0008,0100 SH \n";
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

TEST(WorklistMatchingFindscu, WildcardsAndCaseInEachCharacterSet) {
  harness::Server server;
  ASSERT_TRUE(CreateWorklistDatabaseFile(server.database));
  ASSERT_TRUE(UpgradeWorklistDatabase(server.database));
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
