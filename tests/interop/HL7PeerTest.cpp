// Our HL7 messages against python3-hl7: it reads our acknowledgements and built orders, and the
// orders it writes parse into the records they should give.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "tests/support/HL7MappingGuard.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/HL7FieldMapping.h"
#include "worklist/HL7Message.h"
#include "worklist/HL7OrderBuilder.h"
#include "worklist/WorklistTable.h"

namespace {

const std::string kPeerScript = std::string(RERAZ_INTEROP_DIR) + "/hl7_peer.py";
// Indexed by the segment of a mapping entry, so the names must stand in the order of the segment
// constants. A kind added without its name would leave a null pointer here, which the test of
// built orders could pass to %s.
const char* const kSegmentNames[HL7_SEGMENT_KIND_COUNT] = {"MSH", "PID", "PV1", "ORC", "OBR",
                                                           "ZDS", "SCH", "AL1", "OBX"};

// A file that cannot be opened gives an empty string and no error, so a caller that needs the file
// must check for that.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Values travel to the peer as hex of their UTF-8 bytes, so CR, LF and tabs in them survive.
std::string Hex(const std::string& text) {
  std::string hex;
  // The byte is taken as unsigned because a negative char would be widened with its sign: Ü in
  // UTF-8 is C3 9C and must give c39c, not ffffffc3ffffff9c.
  for (unsigned char byte : text) hex += Format("%02x", byte);
  return hex;
}

WorklistItem::TextField ColumnField(const std::string& name) {
  for (const WorklistColumn& column : kWorklistTextColumns)
    if (name == column.name) return column.field;
  // A null member pointer says that no text column has this name; it must be checked before it is
  // applied to an item.
  return nullptr;
}

class HL7Peer : public HL7MappingTest {
 protected:
  void SetUp() override {
    // The base set-up comes before the skip because TearDown runs for a skipped test as well.
    HL7MappingTest::SetUp();
    if (access(DEBIAN_PYTHON3, X_OK) != 0) GTEST_SKIP() << "no " DEBIAN_PYTHON3;
  }

  // Runs the peer script; the failures it prints come back in `output`.
  int RunPeer(const std::vector<std::string>& arguments, std::string& output) {
    std::vector<std::string> words = {DEBIAN_PYTHON3, kPeerScript};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const std::string outputPath = folder_ + "/peer-output.txt";
    const int status = RunProgram(words, outputPath, PeerErrors::InOutput);
    output = ReadFile(outputPath);
    return status;
  }

  // Must stay declared before folder_, which is initialized from it: members are initialized in
  // the order of their declaration.
  const TemporaryFolder folder{"reraz-hl7-peer"};
  const std::string folder_ = folder.Path();
};

TEST_F(HL7Peer, OrdersWrittenByThePeerParseIntoTheirRecords) {
  std::string output;
  // The script leaves two files for each sample, the order as NAME.hl7 and the values it should
  // parse into as NAME.expected.
  ASSERT_EQ(RunPeer({"samples", folder_}, output), 0) << output;
  int samples = 0;
  for (const char* name : {"new-order", "cancel"}) {
    SCOPED_TRACE(name);
    const std::string text = ReadFile(folder_ + "/" + name + ".hl7");
    ASSERT_FALSE(text.empty());
    ++samples;
    const HL7Message message(text);
    EXPECT_EQ(message.item.MESSAGE, text);
    std::istringstream expected(ReadFile(folder_ + "/" + name + ".expected"));
    for (std::string line; std::getline(expected, line);) {
      // Each expected line is a column name, a tab and the value. Only the first tab divides them,
      // so a value may be empty or hold tabs itself: MODALITY, tab, CT splits at index 8.
      const std::size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      const std::string key = line.substr(0, tab), value = line.substr(tab + 1);
      // The order control is asked of the message and not of the record, so it is compared before
      // the column lookup, which would otherwise have to find it among the text columns.
      if (key == "ORDER_CONTROL") {
        EXPECT_EQ(message.GetOrderControl(), value);
        continue;
      }
      const WorklistItem::TextField field = ColumnField(key);
      ASSERT_NE(field, nullptr) << key;
      EXPECT_EQ(message.item.*field, value) << key;
    }

    // Our acknowledgement of the peer's order, read back by the peer.
    ASSERT_EQ(message.Refusal(), nullptr);
    const std::string ackPath = folder_ + "/" + name + ".ack";
    WriteFile(ackPath, message.Acknowledgement(HL7AcknowledgementCode::Accept));
    // The peer is given the order along with the acknowledgement, as an answer can only be judged
    // against the message it answers.
    EXPECT_EQ(RunPeer({"check-ack", folder_ + "/" + name + ".hl7", ackPath}, output), 0) << output;
  }
  EXPECT_EQ(samples, 2);
}

TEST_F(HL7Peer, BuiltOrdersCarryEveryValueAtItsMappedPlace) {
  // Each exported column at a place of its own (the two descriptions share OBR-4.2 by default).
  g_HL7FieldMapping.Update([](HL7FieldMapping& mapping) {
    mapping[HL7MappedColumn::SCHEDULED_PROCEDURE_STEP_DESCRIPTION] = {HL7_OBR, 4, 3};
    return true;
  });
  // Some values hold characters that HL7 uses itself: the address has |, & and ~, and the comments
  // have CR LF. Left unescaped, a | would start a new field and a CR would end the segment, moving
  // everything behind it from its mapped place.
  const std::pair<HL7MappedColumn, std::string> values[] = {
      {HL7MappedColumn::PATIENT_ID, "P123"},
      {HL7MappedColumn::PATIENT_NAME, "MÜLLER^HANS"},
      {HL7MappedColumn::PATIENT_BIRTHDATE, "19700101"},
      {HL7MappedColumn::PATIENT_SEX, "M"},
      {HL7MappedColumn::PATIENT_TELEPHONE_NUMBER, "555-0100"},
      {HL7MappedColumn::PATIENT_ADDRESS, "1 Main St|Apt 2&3~B"},
      {HL7MappedColumn::SCHEDULED_PROCEDURE_STATUS, "SC"},
      {HL7MappedColumn::ACCESSION_NUMBER, "ACC42"},
      {HL7MappedColumn::START_DATE, "20240115"},
      {HL7MappedColumn::SCHEDULED_PROCEDURE_STEP_DESCRIPTION, "Step one"},
      {HL7MappedColumn::SCHEDULED_PROCEDURE_STEP_COMMENTS, "Fasting\r\nsince 8"},
      {HL7MappedColumn::SCHEDULED_PROCEDURE_STEP_ID, "SPS7"},
      {HL7MappedColumn::REQUESTING_PHYSICIAN_NAME, "REQ^DR"},
      {HL7MappedColumn::REFERRING_PHYSICIAN_NAME, "REF"},
      {HL7MappedColumn::REQUESTED_PROCEDURE_DESCRIPTION, "CT HEAD"},
      {HL7MappedColumn::MODALITY, "CT"},
      {HL7MappedColumn::SCHEDULED_STATION_NAME, "CT01"},
      {HL7MappedColumn::SCHEDULED_PROCEDURE_STEP_LOCATION, "Room 3"},
      {HL7MappedColumn::REQUESTED_PROCEDURE_PRIORITY, "HIGH"},
      {HL7MappedColumn::REQUESTED_CONTRAST_AGENT, "Iodine"},
      {HL7MappedColumn::SCHEDULED_PERFORMING_PHYSICIAN_NAME, "TECH"},
  };
  WorklistItem item;
  // The item and the expected places are both filled from this one table, so the two cannot drift
  // apart.
  for (const auto& [column, value] : values) item.*HL7MappedColumnMember(column) = value;
  item.START_TIME = "0930";

  // Taken after the update above, so the expected places follow the changed mapping, with the step
  // description at OBR-4.3.
  const std::shared_ptr<const HL7FieldMapping> mapping = g_HL7FieldMapping.Snapshot();
  std::string places;
  // MSH-3 to MSH-6 name the sending and receiving application and facility. They come from the two
  // settings and the two arguments of the build below, not from mapped columns, so they are listed
  // by hand.
  for (const auto& [field, value] :
       {std::pair<int, std::string>{3, "SA|1"}, {4, "SF"}, {5, "RA"}, {6, "R&F"}})
    places += Format("MSH\t%d\t0\t%s\n", field, Hex(value).c_str());
  for (const auto& [column, value] : values) {
    const HL7FieldMappingEntry& entry = (*mapping)[column];
    // Mapping fields count from the first field behind the name; in MSH that is MSH-2.
    const int field = entry.field + (entry.segment == HL7_MSH ? 1 : 0);
    // The start time has no row of its own in the table: it is expected right behind the date,
    // 20240115 and 0930 giving 202401150930.
    const std::string placed = column == HL7MappedColumn::START_DATE ? value + item.START_TIME : value;
    // One line for each value, as segment, field, component and hex: "Step one" becomes OBR, 4, 3
    // and 53746570206f6e65, parted by tabs.
    places +=
        Format("%s\t%d\t%d\t%s\n", kSegmentNames[entry.segment], field, entry.component, Hex(placed).c_str());
  }
  // Both settings are named variables so that they last until the order is built; an unnamed
  // temporary would end with its own statement.
  const ScopedSetting application(g_SendingApplication, "SA|1");
  const ScopedSetting facility(g_SendingFacility, "SF");
  const std::string order = BuildHL7OrderMessage(item, "RA", "R&F");

  WriteFile(folder_ + "/order.hl7", order);
  WriteFile(folder_ + "/order.places", places);
  std::string output;
  EXPECT_EQ(RunPeer({"check-order", folder_ + "/order.hl7", folder_ + "/order.places"}, output), 0) << output;
}

}  // namespace
