/*
 * Checks how the table that maps worklist columns to HL7 segments, fields and components is saved
 * to a binary file, loaded back, refused and used by the message parser. The tests share the
 * global g_HL7FieldMapping: one publishes a table, calls a save, load or reset, then compares a
 * snapshot of the global with the table it expects. Expected file bytes are built here
 * independently of the code under test, so a change of the on-disk layout fails even if save and
 * load still agree with each other. Files live in a temporary folder owned by the fixture. Because
 * the table is global, a test has to publish its own starting table before each step whose result
 * depends on it.
 */
#include "worklist/HL7FieldMapping.h"
#include "worklist/StoreFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/AnotherUser.h"
#include "tests/support/HL7MappingGuard.h"
#include "tests/support/KilledBeforeRename.h"
#include "tests/support/ScopedFileSizeLimit.h"
#include "tests/support/TemporaryFolder.h"
#include "worklist/HL7Message.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Shifts the value out lowest byte first, so the result does not depend on the host's byte order:
// 6 becomes 06 00 00 00.
void AppendLittleEndian32(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A mapping file of `version` holding the given table's entries for that version.
Bytes MappingFile(std::uint32_t version, const HL7FieldMapping& mapping, const char* magic = "VHFM") {
  // Exactly four characters are copied, without the terminator, so `magic` must point to at least
  // four.
  Bytes bytes(magic, magic + 4);
  AppendLittleEndian32(bytes, version);
  for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT; ++i) {
    // A column younger than `version` is left out, not written as zeros, so later entries move up:
    // an entry's number in an old file can be lower than its position in the table.
    if (HL7MappingEntrySinceVersion(static_cast<HL7MappedColumn>(i)) > version) continue;
    // The cast keeps the bit pattern of a negative number: -1 is written as FF FF FF FF and reads
    // back as -1 when taken as signed.
    AppendLittleEndian32(bytes, static_cast<std::uint32_t>(mapping.entries[i].segment));
    AppendLittleEndian32(bytes, static_cast<std::uint32_t>(mapping.entries[i].field));
    AppendLittleEndian32(bytes, static_cast<std::uint32_t>(mapping.entries[i].component));
  }
  return bytes;
}

// A table whose every entry differs from both default sets.
HL7FieldMapping Distinct() {
  HL7FieldMapping mapping;
  // The fields run from 100 to 128, so no two columns share an entry and a load that shifts or
  // swaps entries is noticed. The segment stays within 0 to 8, the range of known segment kinds.
  for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT; ++i) mapping.entries[i] = {i % 9, 100 + i, 200 + i};
  return mapping;
}

// Gives the tests a folder for their files and short ways to write, read and compare. It builds on
// HL7MappingTest, the fixture that the message parser's tests use too.
class HL7MappingFile : public HL7MappingTest {
 protected:
  // Reuses one file name, so a second call replaces the first file. The stream is a temporary that
  // closes at the end of its statement, so the bytes are written out before the path is returned.
  std::string Write(const Bytes& bytes) {
    const std::string path = folder_ + "/mapping.hfm";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  // A file that cannot be opened gives an empty vector, not an error, so a caller has to compare
  // the content to notice it.
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Returns a copy, which stays as it is when another table is published later.
  static HL7FieldMapping Current() { return *g_HL7FieldMapping.Snapshot(); }

  // Must stay declared before folder_, which is initialised from it: members are constructed in
  // order of declaration.
  const TemporaryFolder folder{"reraz-hfm-test"};
  const std::string folder_ = folder.Path();
};

TEST_F(HL7MappingFile, StartUpAndResetTablesDifferInTwoEntries) {
  const HL7FieldMapping startUp = HL7FieldMapping::StartUpValues();
  const HL7FieldMapping reset = HL7FieldMapping::ResetValues();
  // Component 0 takes the whole field and 1 its first component, so DOE^JOHN is read as DOE^JOHN
  // at start-up and as DOE after a reset.
  EXPECT_EQ(startUp[HL7MappedColumn::PATIENT_NAME], (HL7FieldMappingEntry{HL7_PID, 5, 0}));
  EXPECT_EQ(reset[HL7MappedColumn::PATIENT_NAME], (HL7FieldMappingEntry{HL7_PID, 5, 1}));
  EXPECT_EQ(startUp[HL7MappedColumn::NAME_OF_PHYSICIAN_READING_STUDY],
            (HL7FieldMappingEntry{HL7_OBR, 32, 1}));
  EXPECT_EQ(reset[HL7MappedColumn::NAME_OF_PHYSICIAN_READING_STUDY], (HL7FieldMappingEntry{HL7_OBR, 32, 0}));
  // Counting over all columns proves that the two entries checked above are the only ones that
  // differ.
  int differing = 0;
  for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT; ++i) differing += startUp.entries[i] != reset.entries[i];
  EXPECT_EQ(differing, 2);

  // The 32 bars behind the segment name put READ^ER in OBR-32. The first parse below relies on the
  // start-up table being in force, so it has to come before the reset.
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
  // A header of 8 bytes and 29 entries of 12 bytes: 8 + 348 = 356.
  EXPECT_EQ(bytes.size(), 356u);

  // Takes the saved table out of memory first; otherwise the comparison below would pass even if
  // the load did nothing.
  ResetFieldMapping();
  EXPECT_EQ(LoadFieldMapping(path), HFM_DONE);
  EXPECT_EQ(Current(), Distinct());
}

// What the previous manager saved after 2147483648 and 4294967295 were typed (negatives, as the
// file's numbers are signed) stopped the start: such an entry is read as it stands and leaves its
// column empty, with a note naming it.
TEST_F(HL7MappingFile, NegativeNumbersAreSavedAndLoadedAsTheyStandWithANote) {
  HL7FieldMapping mapping = Distinct();
  // The lowest int is written as a subtraction because the literal 2147483648 does not fit in an
  // int.
  mapping.entries[1] = {HL7_PID, -2147483647 - 1, -1};
  g_HL7FieldMapping.Publish(mapping);
  const std::string path = folder_ + "/negative.hfm";
  ASSERT_EQ(SaveFieldMapping(path), HFM_DONE);
  EXPECT_EQ(Read(path), MappingFile(6, mapping));
  ResetFieldMapping();
  // Starts with text in it to show that a successful load clears the caller's fault.
  std::string fault = "stale";
  std::vector<std::string> notes;
  EXPECT_EQ(LoadFieldMapping(path, &fault, &notes), HFM_DONE);
  EXPECT_EQ(fault, "");
  // Field and component are both negative, yet the entry gets a single note, which names the
  // field. Entries are counted from 1, so index 1 is entry 2.
  EXPECT_EQ(notes, std::vector<std::string>{"the field mapping " + path +
                                            ": entry 2 names field -2147483648: PATIENT_NAME stays empty"});
  EXPECT_EQ(Current(), mapping);
}

TEST_F(HL7MappingFile, AnEntryThatNamesNoPlaceIsReadAsItStandsAndNamedOnce) {
  const Bytes full = MappingFile(6, HL7FieldMapping::StartUpValues());
  Bytes outOfRange = full;
  // An entry's segment is its first number, at byte 8 + 12 * 11 = 140. Changing the low byte is
  // enough, as the other three bytes of a small segment number are zero.
  outOfRange[8 + 12 * 11] = 9;  // entry 12's segment
  Bytes negativeComponent = full;
  // The component is the third number of an entry, 8 bytes into it: bytes 40 to 43 here, and four
  // bytes of FF read as -1.
  for (int i = 0; i < 4; ++i) negativeComponent[8 + 12 * 2 + 8 + i] = 0xFF;  // entry 3's component
  // In version 1 the seventeenth entry is the last one, at bytes 200 to 211, and belongs to
  // STUDY_INSTANCE_UID, which stands further down in the full table. The note must therefore pair
  // the entry's number in the file with the right column.
  Bytes negativeField = MappingFile(1, HL7FieldMapping::StartUpValues());
  for (int i = 0; i < 4; ++i)
    negativeField[8 + 12 * 16 + 4 + i] = i == 0 ? 0xFE : 0xFF;  // entry 17's field: -2
  struct Case {
    const char* what;
    Bytes bytes;
    HL7MappedColumn column;
    HL7FieldMappingEntry entry;
    std::string note;
  };
  const Case cases[] = {
      {"a segment past OBX",
       outOfRange,
       HL7MappedColumn::MODALITY,
       {9, 18, 1},
       "entry 12 names segment 9: MODALITY stays empty"},
      {"a negative component",
       negativeComponent,
       HL7MappedColumn::PATIENT_BIRTHDATE,
       {HL7_PID, 7, -1},
       "entry 3 names component -1: PATIENT_BIRTHDATE stays empty"},
      {"a negative field in version 1",
       negativeField,
       HL7MappedColumn::STUDY_INSTANCE_UID,
       {HL7_ZDS, -2, 0},
       "entry 17 names field -2: STUDY_INSTANCE_UID stays empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_HL7FieldMapping.Publish(Distinct());
    const std::string path = Write(c.bytes);
    std::vector<std::string> notes;
    // The fault pointer may be null while notes are still collected. An entry that names no place
    // does not make the load fail.
    EXPECT_EQ(LoadFieldMapping(path, nullptr, &notes), HFM_DONE);
    EXPECT_EQ(notes, std::vector<std::string>{"the field mapping " + path + ": " + c.note});
    EXPECT_EQ(Current()[c.column], c.entry);
    EXPECT_FALSE(Current()[c.column].NamesPlace());
  }
}

TEST_F(HL7MappingFile, OlderVersionsLoadTheirEntriesAndKeepTheRest) {
  struct Case {
    std::uint32_t version;
    std::size_t size;
  };
  // Sizes follow from 8 + 12 * entries: version 1 has 17 entries (212 bytes), version 5 has 28
  // (344) and version 6 has 29 (356). Versions 7 and 1000 show that a higher number is accepted
  // and read with the layout of version 6.
  const Case cases[] = {{1, 212}, {2, 224}, {3, 248}, {4, 260}, {5, 344}, {6, 356}, {7, 356}, {1000, 356}};
  const HL7FieldMapping before = HL7FieldMapping::StartUpValues();
  for (const Case& c : cases) {
    // Published again for each version, so that entries loaded by the previous case cannot pass
    // for ones that were kept.
    g_HL7FieldMapping.Publish(before);
    const Bytes file = MappingFile(c.version, Distinct());
    ASSERT_EQ(file.size(), c.size) << c.version;
    ASSERT_EQ(LoadFieldMapping(Write(file)), HFM_DONE) << c.version;
    const HL7FieldMapping after = Current();
    for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT; ++i) {
      // A column the file's version holds must come from the file; one added later must keep the
      // value it had before the load.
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

// A file that cannot be used whole was once read part-way: a cut file put the reset mapping in place
// (PID-5.1 for the patient's name), all silently.
TEST_F(HL7MappingFile, AFileThatCannotBeUsedWholeLeavesTheTableAsItWasAndSaysWhy) {
  // Differs from the table inside the cut files, so even one entry applied before the load gives
  // up would show.
  const HL7FieldMapping before = Distinct();
  const Bytes full = MappingFile(6, HL7FieldMapping::StartUpValues());
  Bytes fiveClaimingSix = MappingFile(5, Distinct());  // 344 bytes: one entry short
  // Byte 4 is the low byte of the version, so this alone turns the 5 into a 6 while the entries
  // stay those of version 5.
  fiveClaimingSix[4] = 6;
  Bytes noise;
  // Computed, not random, so each run sees the same bytes. The first is 13, which is not the V of
  // the magic, so the result is fixed as well.
  for (int i = 0; i < 400; ++i) noise.push_back(static_cast<unsigned char>((i * 7919 + 13) % 251));
  struct Case {
    const char* what;
    Bytes bytes;
    int result;
    std::string reason;
  };
  // The reasons count whole entries only: a cut at 100 bytes leaves 92 behind the header, which is
  // 7 entries of 12 bytes and 8 bytes over. An empty file has a reason of its own, apart from a
  // cut header.
  const Case cases[] = {
      {"wrong magic", MappingFile(6, Distinct(), "VHFX"), HFM_NOT_A_MAPPING_FILE,
       "it does not begin with \"VHFM\""},
      {"random bytes", noise, HFM_NOT_A_MAPPING_FILE, "it does not begin with \"VHFM\""},
      {"version 0", MappingFile(0, Distinct()), HFM_NOT_A_MAPPING_FILE, "its version is 0"},
      {"empty", {}, HFM_SHORT_READ, "it is empty"},
      {"3 bytes", Bytes(full.begin(), full.begin() + 3), HFM_SHORT_READ,
       "cut inside its header, after 3 of 8 bytes"},
      {"7 bytes", Bytes(full.begin(), full.begin() + 7), HFM_SHORT_READ,
       "cut inside its header, after 7 of 8 bytes"},
      {"header only", Bytes(full.begin(), full.begin() + 8), HFM_SHORT_READ, "cut after 0 of 29 entries"},
      {"cut after 10 entries", Bytes(full.begin(), full.begin() + 8 + 120), HFM_SHORT_READ,
       "cut after 10 of 29 entries"},
      {"cut after 100 bytes", Bytes(full.begin(), full.begin() + 100), HFM_SHORT_READ,
       "cut after 7 of 29 entries"},
      {"5 bytes short", Bytes(full.begin(), full.end() - 5), HFM_SHORT_READ, "cut after 28 of 29 entries"},
      {"version 5 claiming 6", fiveClaimingSix, HFM_SHORT_READ, "cut after 28 of 29 entries"},
  };
  for (const Case& c : cases) {
    g_HL7FieldMapping.Publish(before);
    const std::string path = Write(c.bytes);
    std::string fault;
    EXPECT_EQ(LoadFieldMapping(path, &fault), c.result) << c.what;
    EXPECT_EQ(fault, "the field mapping " + path + " cannot be used: " + c.reason) << c.what;
    // The check without a load must give the same text as the load, so both have to judge a file
    // by the same rules.
    EXPECT_EQ(FieldMappingFileFault(path), fault) << c.what;
    EXPECT_EQ(Current(), before) << c.what;
  }
  g_HL7FieldMapping.Publish(before);
  std::string fault;
  EXPECT_EQ(LoadFieldMapping(folder_ + "/missing.hfm", &fault), HFM_CANNOT_OPEN);
  EXPECT_EQ(fault, "the field mapping " + folder_ + "/missing.hfm cannot be used: it is not there");
  // The two functions differ here on purpose: a load of a missing file fails with a reason, while
  // the check reports no fault, which lets a caller tell a missing file from an unusable one.
  EXPECT_EQ(FieldMappingFileFault(folder_ + "/missing.hfm"), "") << "a file not there is none";
  EXPECT_TRUE(SiteFileIsMissing(folder_ + "/missing.hfm"));
  EXPECT_EQ(Current(), before);
}

// A path that runs through a file ("Not a directory") is not there, for this reader as for the
// AE-titles file's: neither stops the start.
TEST_F(HL7MappingFile, APathThroughAFileIsNotThere) {
  const std::string path = Write(MappingFile(6, Distinct())) + "/Worklist.hfm";
  g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());
  std::string fault;
  EXPECT_TRUE(SiteFileIsMissing(path));
  EXPECT_EQ(LoadFieldMapping(path, &fault), HFM_CANNOT_OPEN);
  EXPECT_EQ(fault, "the field mapping " + path + " cannot be used: it is not there");
  EXPECT_EQ(FieldMappingFileFault(path), "") << "a file not there is none";
  EXPECT_EQ(Current(), HL7FieldMapping::StartUpValues());
}

// A mapping in a folder the program may not enter was called "not there" and the start-up mapping
// served, where an AE-titles file in the same place stopped the start.
TEST_F(HL7MappingFile, AFileThatCannotBeReachedIsThereAndNamedWithItsReason) {
  const std::string closed = folder_ + "/closed";
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  const std::string path = closed + "/Worklist.hfm";
  // The file is moved in while the folder can still be entered; after the chmod to 0 an ordinary
  // user could no longer place it there.
  ASSERT_EQ(::rename(Write(MappingFile(6, Distinct())).c_str(), path.c_str()), 0);
  ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
  g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());
  const std::string expected =
      "the field mapping " + path + " cannot be used: it cannot be opened: Permission denied";
  // Folds the checks into one bool so that they can be run as another user. The && keeps their
  // order: `fault` is compared only after the load has filled it.
  const auto looked = [&] {
    std::string fault;
    const bool told = !SiteFileIsMissing(path) && LoadFieldMapping(path, &fault) == HFM_CANNOT_OPEN &&
                      fault == expected && FieldMappingFileFault(path) == expected;
    return told && *g_HL7FieldMapping.Snapshot() == HL7FieldMapping::StartUpValues();
  };
  // Root enters every folder: the look is taken as another user, as the service may run.
  EXPECT_TRUE(HoldsForAnotherUser(looked));
  ::chmod(closed.c_str(), 0700);
}

// A FIFO held the reader (and the service's start) for ever: it is opened without waiting and refused,
// as a folder and a device are.
TEST_F(HL7MappingFile, OnlyARegularFileIsRead) {
  const std::string fifo = folder_ + "/fifo.hfm";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = folder_ + "/folder.hfm";
  std::filesystem::create_directory(folder);
  struct Case {
    std::string path;
    const char* kind;
  };
  // Reading /dev/null would give no bytes at all, so without the check of its kind it would be
  // reported as an empty file with HFM_SHORT_READ.
  const Case cases[] = {{fifo, "a FIFO"}, {folder, "a folder"}, {"/dev/null", "a device"}};
  for (const Case& c : cases) {
    g_HL7FieldMapping.Publish(Distinct());
    std::string fault;
    EXPECT_EQ(LoadFieldMapping(c.path, &fault), HFM_CANNOT_OPEN) << c.path;
    EXPECT_EQ(fault,
              "the field mapping " + c.path + " cannot be used: it is " + c.kind + ", not a regular file");
    EXPECT_EQ(Current(), Distinct()) << c.path;
  }
}

TEST_F(HL7MappingFile, SaveReportsFilesThatCannotBeCreatedOrWritten) {
  // The parent folder does not exist, and a save reports that instead of creating it.
  EXPECT_EQ(SaveFieldMapping(folder_ + "/no such folder/Worklist.hfm"), HFM_CANNOT_OPEN);
}

// A save wrote over the old file in place: a full disk or a crash left a cut file, which the next
// load refused, or (before that) read part-way.
TEST_F(HL7MappingFile, ASaveThatFailsOrIsKilledBeforeItsRenameLeavesTheOldFileWhole) {
  const std::string path = folder_ + "/Worklist.hfm";
  g_HL7FieldMapping.Publish(HL7FieldMapping::ResetValues());
  ASSERT_EQ(SaveFieldMapping(path), HFM_DONE);
  const Bytes old = Read(path);
  // The table now differs from the saved one, so any byte the failing saves put into the old file
  // would show.
  g_HL7FieldMapping.Publish(Distinct());

  // A full disk: a write that does not reach the file.
  {
    // 100 bytes are fewer than the 356 a save needs, so the write fails part-way. The block ends
    // the limit before the later saves.
    const ScopedFileSizeLimit full(100);
    ASSERT_TRUE(full.Set());
    EXPECT_EQ(SaveFieldMapping(path), HFM_WRITE_FAILED);
  }
  EXPECT_EQ(Read(path), old);

  EXPECT_TRUE(KilledBeforeRename([&] { SaveFieldMapping(path); }));
  EXPECT_EQ(Read(path), old);
  EXPECT_EQ(LoadFieldMapping(path), HFM_DONE);
  EXPECT_EQ(Current(), HL7FieldMapping::ResetValues());

  // The load above put the reset table back, so the new one has to be published again. This save
  // also shows that what the failed and the killed one left behind does not block the next.
  g_HL7FieldMapping.Publish(Distinct());
  ASSERT_EQ(SaveFieldMapping(path), HFM_DONE);
  EXPECT_EQ(Read(path), MappingFile(6, Distinct()));
}

// Publishes entries directly, past the checks of a file load, so the parser itself has to cope
// with a segment, field or component out of range.
TEST_F(HL7MappingFile, TheReadersCheckEveryEntryOfATableThatCameFromElsewhere) {
  HL7FieldMapping wild;
  const HL7FieldMappingEntry entries[] = {
      {9, 3, 1}, {-5, 3, 1}, {HL7_PID, -3, 1}, {HL7_PID, 3, -1}, {2147483647, 2147483647, 2147483647}};
  // Five bad entries are spread over 29 columns by the remainder, so each kind is tried in at
  // least five columns.
  for (int i = 0; i < HL7_MAPPED_COLUMN_COUNT; ++i) wild.entries[i] = entries[i % std::size(entries)];
  g_HL7FieldMapping.Publish(wild);
  // PID-3 and OBR-3 hold values, and most of the bad entries name field 3: a reader that clamped a
  // wrong segment or took component -1 for the whole field would fill a column.
  const HL7Message message("MSH|^~\\&|A\rPID|1||ID1||NAME\rOBR|1||ACC");
  EXPECT_TRUE(message.item.IsEmpty());
}

}  // namespace
