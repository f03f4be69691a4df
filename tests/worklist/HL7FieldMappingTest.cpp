#include "worklist/HL7FieldMapping.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/HL7MappingGuard.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/HL7Message.h"

namespace {

using Bytes = std::vector<unsigned char>;

void AppendLittleEndian32(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A mapping file of `version` holding the given table's entries for that version.
Bytes MappingFile(std::uint32_t version, const HL7FieldMapping& mapping, const char* magic = "VHFM") {
  Bytes bytes(magic, magic + 4);
  AppendLittleEndian32(bytes, version);
  for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT; ++i) {
    if (HL7MappingEntrySinceVersion(static_cast<HL7MappedColumn>(i)) > version) continue;
    AppendLittleEndian32(bytes, static_cast<std::uint32_t>(mapping.entries[i].segment));
    AppendLittleEndian32(bytes, static_cast<std::uint32_t>(mapping.entries[i].field));
    AppendLittleEndian32(bytes, static_cast<std::uint32_t>(mapping.entries[i].component));
  }
  return bytes;
}

// A table whose every entry differs from both default sets.
HL7FieldMapping Distinct() {
  HL7FieldMapping mapping;
  for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT; ++i) mapping.entries[i] = {i % 9, 100 + i, 200 + i};
  return mapping;
}

class HL7MappingFile : public HL7MappingTest {
 protected:
  std::string Write(const Bytes& bytes) {
    const std::string path = folder_ + "/mapping.hfm";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static HL7FieldMapping Current() { return *g_HL7FieldMapping.Snapshot(); }

  const TemporaryFolder folder{"reraz-hfm-test"};
  const std::string folder_ = folder.Path();
};

TEST_F(HL7MappingFile, StartUpAndResetTablesDifferInTwoEntries) {
  const HL7FieldMapping startUp = HL7FieldMapping::StartUpValues();
  const HL7FieldMapping reset = HL7FieldMapping::ResetValues();
  EXPECT_EQ(startUp[HL7MappedColumn::PATIENT_NAME], (HL7FieldMappingEntry{HL7_PID, 5, 0}));
  EXPECT_EQ(reset[HL7MappedColumn::PATIENT_NAME], (HL7FieldMappingEntry{HL7_PID, 5, 1}));
  EXPECT_EQ(startUp[HL7MappedColumn::NAME_OF_PHYSICIAN_READING_STUDY],
            (HL7FieldMappingEntry{HL7_OBR, 32, 1}));
  EXPECT_EQ(reset[HL7MappedColumn::NAME_OF_PHYSICIAN_READING_STUDY], (HL7FieldMappingEntry{HL7_OBR, 32, 0}));
  int differing = 0;
  for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT; ++i) differing += startUp.entries[i] != reset.entries[i];
  EXPECT_EQ(differing, 2);

  const std::string obr32 = "MSH|^~\\&|A|F|B|G|T||ORM^O01|C|P|2.3.1\rOBR" + std::string(32, '|') + "READ^ER";
  EXPECT_EQ(HL7Message(obr32).item.NAME_OF_PHYSICIAN_READING_STUDY, "READ");
  ResetFieldMapping();
  EXPECT_EQ(Current(), reset);
  EXPECT_EQ(HL7Message(obr32).item.NAME_OF_PHYSICIAN_READING_STUDY, "READ^ER");
}

TEST_F(HL7MappingFile, SavedFileIsVersionSixAndLoadsBack) {
  g_HL7FieldMapping.Publish(Distinct());
  const std::string path = folder_ + "/Worklist.hfm";
  ASSERT_EQ(SaveFieldMapping(path), HFM_DONE);
  const Bytes bytes = Read(path);
  EXPECT_EQ(bytes, MappingFile(6, Distinct()));
  EXPECT_EQ(bytes.size(), 356u);

  ResetFieldMapping();
  EXPECT_EQ(LoadFieldMapping(path), HFM_DONE);
  EXPECT_EQ(Current(), Distinct());
}

TEST_F(HL7MappingFile, NegativeNumbersSurviveTheRoundTrip) {
  HL7FieldMapping mapping = Distinct();
  mapping.entries[0] = {-1, -2, -2147483647 - 1};
  g_HL7FieldMapping.Publish(mapping);
  const std::string path = folder_ + "/negative.hfm";
  ASSERT_EQ(SaveFieldMapping(path), HFM_DONE);
  ResetFieldMapping();
  ASSERT_EQ(LoadFieldMapping(path), HFM_DONE);
  EXPECT_EQ(Current(), mapping);
}

TEST_F(HL7MappingFile, OlderVersionsLoadTheirEntriesAndKeepTheRest) {
  struct Case {
    std::uint32_t version;
    std::size_t size;
  };
  const Case cases[] = {{1, 212}, {2, 224}, {3, 248}, {4, 260}, {5, 344}, {6, 356}, {7, 356}, {1000, 356}};
  const HL7FieldMapping before = HL7FieldMapping::StartUpValues();
  for (const Case& c : cases) {
    g_HL7FieldMapping.Publish(before);
    const Bytes file = MappingFile(c.version, Distinct());
    ASSERT_EQ(file.size(), c.size) << c.version;
    ASSERT_EQ(LoadFieldMapping(Write(file)), HFM_DONE) << c.version;
    const HL7FieldMapping after = Current();
    for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT; ++i) {
      const bool held = HL7MappingEntrySinceVersion(static_cast<HL7MappedColumn>(i)) <= c.version;
      EXPECT_EQ(after.entries[i], held ? Distinct().entries[i] : before.entries[i])
          << "version " << c.version << " position " << i + 1;
    }
  }
  // Version 1 holds 17 entries: positions 5, 6, 10 and 21 to 29 are later additions.
  std::vector<int> laterPositions;
  for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT; ++i)
    if (HL7MappingEntrySinceVersion(static_cast<HL7MappedColumn>(i)) > 1) laterPositions.push_back(i + 1);
  EXPECT_EQ(laterPositions, (std::vector<int>{5, 6, 10, 21, 22, 23, 24, 25, 26, 27, 28, 29}));
}

TEST_F(HL7MappingFile, BytesBehindTheLastEntryAreIgnored) {
  Bytes file = MappingFile(6, Distinct());
  file.insert(file.end(), {1, 2, 3, 4, 5});
  EXPECT_EQ(LoadFieldMapping(Write(file)), HFM_DONE);
  EXPECT_EQ(Current(), Distinct());
}

TEST_F(HL7MappingFile, BadFilesAreRefused) {
  const HL7FieldMapping before = Distinct();
  const Bytes full = MappingFile(6, Distinct());
  Bytes fiveClaimingSix = MappingFile(5, Distinct());  // 344 bytes: cut inside the last entry
  fiveClaimingSix[4] = 6;
  struct Case {
    const char* what;
    Bytes bytes;
    int result;
    bool resetAfter;  // false: the table is unchanged
  };
  const Case cases[] = {
      {"wrong magic", MappingFile(6, Distinct(), "VHFX"), HFM_NOT_A_MAPPING_FILE, false},
      {"version 0", MappingFile(0, Distinct()), HFM_NOT_A_MAPPING_FILE, false},
      {"empty", {}, HFM_SHORT_READ, false},
      {"3 bytes", Bytes(full.begin(), full.begin() + 3), HFM_SHORT_READ, false},
      {"7 bytes", Bytes(full.begin(), full.begin() + 7), HFM_SHORT_READ, false},
      {"header only", Bytes(full.begin(), full.begin() + 8), HFM_SHORT_READ, true},
      {"cut after 100 bytes", Bytes(full.begin(), full.begin() + 100), HFM_SHORT_READ, true},
      {"one byte short", Bytes(full.begin(), full.end() - 1), HFM_SHORT_READ, true},
      {"version 5 claiming 6", fiveClaimingSix, HFM_SHORT_READ, true},
  };
  for (const Case& c : cases) {
    g_HL7FieldMapping.Publish(before);
    EXPECT_EQ(LoadFieldMapping(Write(c.bytes)), c.result) << c.what;
    EXPECT_EQ(Current(), c.resetAfter ? HL7FieldMapping::ResetValues() : before) << c.what;
  }
  g_HL7FieldMapping.Publish(before);
  EXPECT_EQ(LoadFieldMapping(folder_ + "/missing.hfm"), HFM_CANNOT_OPEN);
  EXPECT_EQ(Current(), before);
}

TEST_F(HL7MappingFile, SaveReportsFilesThatCannotBeCreatedOrWritten) {
  EXPECT_EQ(SaveFieldMapping(folder_ + "/no such folder/Worklist.hfm"), HFM_CANNOT_OPEN);
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(SaveFieldMapping("/dev/full"), HFM_WRITE_FAILED);
  }
}

TEST_F(HL7MappingFile, OutOfRangeEntriesFromAFileAreHarmless) {
  HL7FieldMapping wild;
  const HL7FieldMappingEntry entries[] = {
      {9, 3, 1}, {-5, 3, 1}, {HL7_PID, -3, 1}, {HL7_PID, 3, -1}, {2147483647, 2147483647, 2147483647}};
  for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT; ++i) wild.entries[i] = entries[i % std::size(entries)];
  ASSERT_EQ(LoadFieldMapping(Write(MappingFile(6, wild))), HFM_DONE);
  EXPECT_EQ(Current(), wild);  // stored as read; the readers check each entry
  const HL7Message message("MSH|^~\\&|A\rPID|1||ID1||NAME\rOBR|1||ACC");
  EXPECT_TRUE(message.item.IsEmpty());
}

}  // namespace
