// The responses of the worklist matching, encoded in each transfer syntax, as pydicom reads them:
// the sequence and item lengths the matching computes (or leaves undefined) must hold.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "tests/support/DataSetTestHelpers.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/TemporaryDatabase.h"
#include "tests/support/WorklistItems.h"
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
