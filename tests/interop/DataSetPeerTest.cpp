// Data sets against real peers: pydicom and dcmtk read what we write and we read what they write,
// in the three transfer syntaxes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Text.h"
#include "tests/support/DataSetTestHelpers.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/TemporaryFolder.h"

namespace {

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The outline pydicom_dataset.py prints: numbers as numbers, texts without their padding.
void Outline(const MCNetField& field, const std::string& indent, std::string& out) {
  std::string value;
  if (field.HasVR("US")) {
    // The two bytes are joined low byte first whatever syntax the set came in, so a decoded big
    // endian file must give the same text: 512 is held as 00 02, and 0 | 2 << 8 prints 512.
    // Without a value it prints 0, and of several values only the first is shown.
    value = Format("%u", field.value ? unsigned(field.value[0] | field.value[1] << 8) : 0u);
  } else {
    value = ValueString(field);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
  }
  if (field.HasVR("SQ")) {
    out += indent + Format("%04X,%04X SQ\n", field.group, field.element);
  } else {
    out += indent + Format("%04X,%04X %s %s\n", field.group, field.element, field.vr, value.c_str());
  }
  // An item is itself a field whose elements stand in its own items, so each nesting level indents
  // by four more blanks. An item without elements still prints its "item" line, which keeps an
  // empty item apart from no item.
  for (const MCNetField& item : field.items) {
    out += indent + "  item\n";
    for (const MCNetField& element : item.items) Outline(element, indent + "    ", out);
  }
}

// Neither the length form nor the transfer syntax appears in the outline, which is why one
// expected text can serve every variant in the tests below.
std::string Outline(const MCNetFieldArray& set) {
  std::string out;
  for (const auto& field : set.fields) Outline(*field, "", out);
  return out;
}

// The identifier of the peers' sample: the worklist identifier with Rows 512.
MCNetFieldArray Sample(bool explicitVR, bool undefinedLengths) {
  MCNetFieldArray set = WorklistIdentifier(explicitVR, undefinedLengths);
  // A binary number shows a wrong byte order where text would not: 512 is 00 02 in little endian
  // and 02 00 in big endian, and read the wrong way round it would print 2.
  const MCNetField rows = UShortField(0x0028, 0x0010, 512);
  set.SetField(&rows);
  return set;
}

const std::string kPydicom = std::string(DEBIAN_PYTHON3) + " " + RERAZ_INTEROP_DIR "/pydicom_dataset.py";
const std::string kDump = RERAZ_TEST_DATA_DIR "/dicom/worklist_identifier.dump";

TEST(DataSetPydicom, WeReadWhatPydicomWrites) {
  TemporaryFolder folder("reraz-dataset");
  const std::string expected = Outline(Sample(false, false));
  // 0 is implicit VR little endian, 1 explicit VR little endian and 2 explicit VR big endian.
  for (int code : {0, 1, 2}) {
    const std::string file = folder.File(Format("pydicom%d.bin", code));
    // The script must print nothing when it writes; otherwise the test stops here, as there would
    // be no dependable file to decode.
    ASSERT_EQ(RunPeerCommand(Format("%s write %d %s", kPydicom.c_str(), code, file.c_str())), "");
    const Bytes bytes = ReadFile(file);
    MCNetFieldArray set;
    EXPECT_TRUE(set.Decode(static_cast<std::uint8_t>(code), bytes.data(), bytes.size())) << code;
    EXPECT_EQ(Outline(set), expected) << code;
    // And we write it back byte for byte.
    EXPECT_EQ(EncodeSet(set, static_cast<std::uint8_t>(code)), bytes) << code;
  }
}

TEST(DataSetPydicom, PydicomReadsWhatWeWrite) {
  TemporaryFolder folder("reraz-dataset");
  const std::string expected = Outline(Sample(false, false));
  for (int code : {0, 1, 2}) {
    for (bool undefinedLengths : {false, true}) {
      // Only code 0 is implicit VR, so codes 1 and 2 both ask for a sample with explicit VR.
      MCNetFieldArray set = Sample(code != 0, undefinedLengths);
      // The name keeps the six variants apart: code 2 with undefined lengths gives ours21.bin.
      const std::string file = folder.File(Format("ours%d%d.bin", code, undefinedLengths));
      WriteFile(file, EncodeSet(set, static_cast<std::uint8_t>(code)));
      EXPECT_EQ(RunPeerCommand(Format("%s read %d %s", kPydicom.c_str(), code, file.c_str())), expected)
          << code << " undefined " << undefinedLengths;
    }
  }
}

// dump2dcm writes the sample from its text dump; dcmdump shows its file and ours the same way.
TEST(DataSetDcmtk, DumpToolsAgreeWithUs) {
  TemporaryFolder folder("reraz-dataset");
  const std::string expected = Outline(Sample(false, false));
  const struct {
    int code;
    const char* write;
    const char* read;
  } syntaxes[] = {{0, "+ti", "-ti"}, {1, "+te", "-te"}, {2, "+tb", "-tb"}};
  for (const auto& syntax : syntaxes) {
    for (bool undefinedLengths : {false, true}) {
      const std::string theirs = folder.File(Format("dcmtk%d%d.dcm", syntax.code, undefinedLengths));
      // -F writes the bare data set without file meta information, which is what Decode expects
      // from its first byte; -e gives sequences and items undefined lengths, +e explicit ones.
      ASSERT_EQ(RunPeerCommand(Format("dump2dcm -q -F %s %s '%s' '%s'", syntax.write,
                                      undefinedLengths ? "-e" : "+e", kDump.c_str(), theirs.c_str())),
                "");
      const Bytes bytes = ReadFile(theirs);
      MCNetFieldArray set;
      const auto code = static_cast<std::uint8_t>(syntax.code);
      EXPECT_TRUE(set.Decode(code, bytes.data(), bytes.size())) << syntax.code;
      EXPECT_EQ(Outline(set), expected) << syntax.code;
      // EncodeSet is told only the syntax, so equal bytes in both rounds require the decoded set
      // to have kept the length form it was read with.
      EXPECT_EQ(EncodeSet(set, code), bytes) << syntax.code << " undefined " << undefinedLengths;

      // Built afresh instead of reusing the decoded set, so that this half tests our own encoding
      // and not a copy of what dcmtk wrote.
      MCNetFieldArray sample = Sample(syntax.code != 0, undefinedLengths);
      const std::string ours = folder.File(Format("ours%d%d.dcm", syntax.code, undefinedLengths));
      WriteFile(ours, EncodeSet(sample, code));
      // -f reads a data set without file meta information, as both files are, and +L prints long
      // values in full, so a difference late in a value is not cut off.
      const std::string dcmdump = "dcmdump -q -f %s +L '%s'";
      const std::string dumped = RunPeerCommand(Format(dcmdump.c_str(), syntax.read, ours.c_str()));
      // Two failed dumps could be equal too; finding this name first shows that dcmdump did read
      // our file.
      EXPECT_NE(dumped.find("CodingSchemeDesignator"), std::string::npos) << dumped;
      EXPECT_EQ(dumped, RunPeerCommand(Format(dcmdump.c_str(), syntax.read, theirs.c_str())))
          << syntax.code << " undefined " << undefinedLengths;
    }
  }
}

}  // namespace
