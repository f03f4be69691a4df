/*
 * Checks the HL7 order text that BuildHL7OrderMessage makes from a WorklistItem, and that
 * HL7Message reads the values back. The usual path fills an item, optionally remaps columns,
 * builds the message, then cuts it at CR LF into segments and at "|" into slots to compare them
 * with literal text. The builder depends on global state: the sending names, the default character
 * set index and the column mapping. A test therefore has to change these before it builds, as a
 * message already built keeps its old layout. PlaceHL7Component is also tested alone, on plain
 * strings.
 */
#include "worklist/HL7OrderBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dicom/CharacterSets.h"
#include "tests/support/HL7MappingGuard.h"
#include "tests/support/ScopedSetting.h"
#include "worklist/HL7CharacterSet.h"
#include "worklist/HL7Message.h"

namespace {

// Builds the fixed message time. A std::tm counts years from 1900 and months from 0, hence the two
// subtractions; seconds stay zero. At(2024, 1, 15, 9, 5) comes out as 202401150905 in the MSH.
std::tm At(int year, int month, int day, int hour, int minute) {
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  return time;
}

// Cuts text at each separator and keeps empty parts, so n separators give n + 1 parts: "a|b|"
// gives "a", "b" and "". The tests count on that final empty part when they compare sizes.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The condition stores the position of the next separator in end; the step then skips the whole
  // separator, which matters for the two-character CR LF.
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
       start = end + separator.size())
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

// Fixture that pins the two sending names, so that MSH slots 2 and 3 are known text in expected
// messages.
class HL7OrderBuild : public HL7MappingTest {
 protected:
  ScopedSetting<std::string> application_{g_SendingApplication, "SA"};
  ScopedSetting<std::string> facility_{g_SendingFacility, "SF"};

  // Passes a fixed time, control ID and character set, which makes two builds of equal items
  // identical. EntriesThatNameNoSlotPlaceNothing compares whole messages and would fail with a
  // fresh control ID in each.
  static std::string Build(const WorklistItem& item) {
    return BuildHL7OrderMessage(item, "RA", "RF", At(2024, 1, 15, 9, 5), "CTL1", "ISO_IR 100");
  }
  // The fields of the built message's segment with that identifier (entry 0 the identifier).
  static std::vector<std::string> Segment(const std::string& message, const std::string& identifier) {
    for (const std::string& line : Split(message, "\r\n"))
      if (line.compare(0, identifier.size() + 1, identifier + "|") == 0) return Split(line, "|");
    return {};
  }
};

TEST_F(HL7OrderBuild, EmptyRecordGivesTheWholeSkeleton) {
  const std::string message = Build(WorklistItem());
  const std::vector<std::string> lines = Split(message, "\r\n");
  ASSERT_EQ(lines.size(), 10u);  // nine segments, the last CR LF at the very end
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(lines[0], "MSH|^~\\&|SA|SF|RA|RF|202401150905||ORM^O01|CTL1|P|2.3.1||||||8859/1|||");
  struct Expected {
    const char* identifier;
    long bars;
  };
  // Listed in message order, as entry i is checked against line i. A segment has one slot fewer
  // than bars, since a bar also closes the last slot: 7 bars in AL1 mean slots 1 to 6.
  const Expected segments[] = {{"MSH", 20}, {"PID", 30}, {"PV1", 52}, {"ORC", 24}, {"OBR", 45},
                               {"ZDS", 20}, {"SCH", 27}, {"AL1", 7},  {"OBX", 30}};
  for (std::size_t i = 0; i < std::size(segments); ++i) {
    EXPECT_EQ(lines[i].substr(0, 4), std::string(segments[i].identifier) + "|");
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '|'), segments[i].bars) << segments[i].identifier;
  }
  EXPECT_EQ(lines[1], "PID" + std::string(30, '|'));
  EXPECT_EQ(lines[7], "AL1" + std::string(7, '|'));
  // The order control NW is written even for an empty record, so ORC is not made of bars alone.
  EXPECT_EQ(lines[3].substr(0, 7), "ORC|NW|");
}

TEST_F(HL7OrderBuild, MappedColumnsLandWhereTheParserReadsThem) {
  ResetFieldMapping();
  WorklistItem item;
  item.PATIENT_ID = "P1";
  item.PATIENT_NAME = "DOE^JOHN";
  item.START_DATE = "20240115";
  item.START_TIME = "093000";
  item.ACCESSION_NUMBER = "A7";
  item.MODALITY = "MR";
  item.STUDY_INSTANCE_UID = "1.2.3";  // not exported, whatever the mapping says
  item.MESSAGE = "ignored";
  const std::string message = Build(item);
  EXPECT_EQ(Segment(message, "PID")[3], "P1");
  EXPECT_EQ(Segment(message, "PID")[5], "DOE^JOHN");  // component 1, spanning two
  // Date and time are two columns sharing one slot, joined without a separator: 20240115 and
  // 093000.
  EXPECT_EQ(Segment(message, "ORC")[15], "20240115093000");
  EXPECT_EQ(Segment(message, "ORC")[2], "A7");
  EXPECT_EQ(Segment(message, "OBR")[18], "MR");
  EXPECT_EQ(Segment(message, "ZDS")[1], "");
  EXPECT_EQ(message.find("ignored"), std::string::npos);

  // An entry is segment, field, component. Component 0 takes the whole field, and field 0 names no
  // slot, so the patient ID must vanish from the message while the modality leaves its old slot
  // for OBX-5's neighbour, slot 4.
  Map(HL7MappedColumn::MODALITY, {HL7_OBX, 4, 0});
  Map(HL7MappedColumn::PATIENT_ID, {HL7_PID, 0, 1});
  const std::string moved = Build(item);
  EXPECT_EQ(Segment(moved, "OBR")[18], "");
  EXPECT_EQ(Segment(moved, "OBX")[4], "MR");
  EXPECT_EQ(moved.find("P1"), std::string::npos);
}

// A built message once had an empty MSH-10, so no answer could say which order it answered, and an
// empty MSH-18 whatever set its bytes were in.
TEST_F(HL7OrderBuild, EveryMessageNamesItselfAndItsCharacterSet) {
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i)
    ids.push_back(Segment(BuildHL7OrderMessage(WorklistItem(), "RA", "RF"), "MSH")[9]);
  for (const std::string& id : ids) {
    EXPECT_EQ(id.size(), 20u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << id;
  }
  // Sorting puts equal IDs side by side, so one adjacent_find pass detects a duplicate among the
  // 1000.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());

  struct Case {
    const char* what;
    std::int32_t defaultIndex;  // into g_CharacterSets
    const char* msh18;
  };
  // For kanji the leading "~" leaves the first repetition of MSH-18 empty and puts the name in the
  // second.
  const Case cases[] = {
      {"Latin 1", 0, "8859/1"},
      {"Greek", 4, "8859/7"},
      {"Cyrillic", 7, "8859/5"},
      {"Korean", 9, "KS X 1001"},
      {"UTF-8", 10, "UNICODE UTF-8"},
      {"GB 18030", 11, "GB 18030-2000"},
      {"Thai: no HL7 name", 12, ""},
      {"katakana: Shift-JIS bytes", 13, "ISO IR14"},
      {"kanji: ISO 2022", 15, "~ISO IR87"},
  };
  for (const Case& c : cases) {
    ScopedSetting charset(g_DefaultCharsetIndex, c.defaultIndex);
    const std::string message = BuildHL7OrderMessage(WorklistItem(), "RA", "RF");
    EXPECT_EQ(Segment(message, "MSH")[17], c.msh18) << c.what;
    // The reader takes the name for the very set the bytes are in.
    std::string unknown;
    const HL7CharacterSet read = HL7CharacterSet::Of(message, "ISO_IR 6", unknown);
    // UTF-8 bytes of four characters that few sets hold together; Latin 1 has the first but not
    // the alpha. The expected value is therefore the sample after the same encoding and back, not
    // the sample itself, so that just the choice of decoder is tested.
    const std::string sample = "\xc3\xa9\xce\xb1\xd0\x96\xe4\xb8\xad";  // e-acute, alpha, zhe, a kanji
    EXPECT_EQ(read.Decode(ConvertMessageToCharset(sample, DefaultCharset())),
              ConvertMessageFromCharset(ConvertMessageToCharset(sample, DefaultCharset()), DefaultCharset()))
        << c.what;
  }
}

TEST_F(HL7OrderBuild, LaterColumnsWinASharedPlaceUnlessEmpty) {
  // Both descriptions read OBR-4 component 2; REQUESTED_PROCEDURE_DESCRIPTION is placed later.
  WorklistItem item;
  item.SCHEDULED_PROCEDURE_STEP_ID = "S1";
  item.SCHEDULED_PROCEDURE_STEP_DESCRIPTION = "STEP";
  item.REQUESTED_PROCEDURE_DESCRIPTION = "PROCEDURE";
  EXPECT_EQ(Segment(Build(item), "OBR")[4], "S1^PROCEDURE");
  // With the later column empty, the earlier text must survive: an empty value does not blank
  // component 2.
  item.REQUESTED_PROCEDURE_DESCRIPTION.clear();
  EXPECT_EQ(Segment(Build(item), "OBR")[4], "S1^STEP");
}

TEST_F(HL7OrderBuild, ValuesThatWouldSplitAFieldAreEscaped) {
  WorklistItem item;
  item.PATIENT_NAME = "A|B~C&D\rE\nF^G\\H\\";
  item.PATIENT_ID = "ID|1";
  g_SendingApplication = "S|A";
  // Without a control ID argument the builder makes its own; nothing below depends on it.
  const std::string message = BuildHL7OrderMessage(item, "R~A", "R&F", At(2024, 1, 15, 9, 5));
  EXPECT_EQ(Split(message, "\r\n").size(), 10u);
  EXPECT_EQ(message.find('\n'), message.find("\r\n") + 1);
  const std::vector<std::string> pid = Segment(message, "PID");
  ASSERT_EQ(pid.size(), 31u);  // identifier, 29 slots, and the empty text behind the last "|"
  EXPECT_EQ(pid[5], "A\\F\\B\\R\\C\\T\\D\\X0D\\E\\X0A\\F^G\\E\\H\\E\\");
  EXPECT_EQ(pid[3], "ID\\F\\1");
  EXPECT_EQ(Segment(message, "MSH")[2], "S\\F\\A");
  EXPECT_EQ(Segment(message, "MSH")[4], "R\\R\\A");
  EXPECT_EQ(Segment(message, "MSH")[5], "R\\T\\F");
}

TEST_F(HL7OrderBuild, EntriesThatNameNoSlotPlaceNothing) {
  WorklistItem item;
  item.PATIENT_ID = "P1";
  const std::string empty = Build(WorklistItem());
  // Covers unknown segments, negative numbers, and fields just past the end: PID has slots 1 to
  // 29, AL1 1 to 6, MSH up to 19. MSH slot 1 holds the encoding characters and must not be
  // overwritten. The huge component must be refused, not padded with some two billion carets.
  const HL7FieldMappingEntry nowhere[] = {
      {9, 3, 1},
      {-1, 3, 1},
      {HL7_PID, -3, 1},
      {HL7_PID, 3, -1},
      {HL7_PID, 30, 1},
      {HL7_AL1, 7, 0},
      {HL7_MSH, 1, 0},
      {HL7_MSH, 20, 0},
      {HL7_PID, 3, 2147483647},
      {2147483647, 2147483647, 2147483647},
  };
  for (const HL7FieldMappingEntry& entry : nowhere) {
    Map(HL7MappedColumn::PATIENT_ID, entry);
    EXPECT_EQ(Build(item), empty) << entry.segment << "," << entry.field << "," << entry.component;
  }
  Map(HL7MappedColumn::PATIENT_ID, {HL7_AL1, 6, 0});  // the last slot is a slot
  EXPECT_EQ(Segment(Build(item), "AL1")[6], "P1");
  Map(HL7MappedColumn::PATIENT_ID, {HL7_MSH, 19, 0});  // MSH slot 19 is MSH-20
  EXPECT_EQ(Segment(Build(item), "MSH")[19], "P1");
}

TEST(HL7PlaceComponent, PlacesIntoComponents) {
  struct Case {
    std::string slot;
    int component;
    std::string value, expected;
  };
  // Component 0 replaces the whole slot, even with an empty value. From 1 up, missing components
  // are padded with carets, so "V" at 3 in an empty slot gives "^^V", while an empty value changes
  // nothing and adds no padding. A negative component is ignored.
  const Case cases[] = {
      {"", 3, "V", "^^V"},        {"^^V", 1, "W", "W^^V"},
      {"A^B", 2, "", "A^B"},      {"A^B", 0, "", ""},
      {"A^B", 0, "X^Y", "X^Y"},   {"", 1, "DOE^JOHN", "DOE^JOHN"},
      {"A^B^C", 2, "X", "A^X^C"}, {"A", 2, "B", "A^B"},
      {"A^", 1, "X", "X^"},       {"", 2, "", ""},
      {"A", -1, "X", "A"},
  };
  for (const Case& c : cases) {
    std::string slot = c.slot;
    PlaceHL7Component(slot, c.component, c.value);
    EXPECT_EQ(slot, c.expected) << c.slot << " component " << c.component << " value " << c.value;
  }
}

// Every exported column comes back out of the parser when each has a place of its own.
TEST_F(HL7OrderBuild, OurParserReadsBackEveryExportedColumn) {
  // Three columns move so that none overwrites another: the step description leaves OBR-4.2 to the
  // procedure description, the alerts leave AL1-3 to the allergies, and the name takes its whole
  // field because it has two components.
  HL7FieldMapping mapping = HL7FieldMapping::ResetValues();
  mapping[HL7MappedColumn::SCHEDULED_PROCEDURE_STEP_DESCRIPTION] = {HL7_OBR, 4, 3};
  mapping[HL7MappedColumn::PATIENT_NAME] = {HL7_PID, 5, 0};
  mapping[HL7MappedColumn::MEDICAL_ALERTS] = {HL7_AL1, 5, 1};
  g_HL7FieldMapping.Publish(mapping);
  WorklistItem item;
  int n = 0;
  // Numbered values make a swap of two columns visible. The assignments below must follow this
  // loop, or it would overwrite them.
  for (WorklistItem::TextField field : WorklistItem::kTextFields) item.*field = "V" + std::to_string(++n);
  item.PATIENT_NAME = "DOE^JOHN";
  item.START_DATE = "20240115";
  item.START_TIME = "0930";
  item.REQUESTED_PROCEDURE_PRIORITY = "HIGH";

  const HL7Message parsed(Build(item));
  // The study UID and the requested procedure ID are absent because they do not come back as set;
  // they are checked separately below.
  const WorklistItem::TextField exported[] = {
      &WorklistItem::PATIENT_ID,
      &WorklistItem::PATIENT_NAME,
      &WorklistItem::PATIENT_BIRTHDATE,
      &WorklistItem::PATIENT_SEX,
      &WorklistItem::PATIENT_TELEPHONE_NUMBER,
      &WorklistItem::PATIENT_ADDRESS,
      &WorklistItem::SCHEDULED_PROCEDURE_STATUS,
      &WorklistItem::ACCESSION_NUMBER,
      &WorklistItem::START_DATE,
      &WorklistItem::START_TIME,
      &WorklistItem::SCHEDULED_PROCEDURE_STEP_DESCRIPTION,
      &WorklistItem::SCHEDULED_PROCEDURE_STEP_COMMENTS,
      &WorklistItem::SCHEDULED_PROCEDURE_STEP_ID,
      &WorklistItem::REQUESTING_PHYSICIAN_NAME,
      &WorklistItem::REFERRING_PHYSICIAN_NAME,
      &WorklistItem::REQUESTED_PROCEDURE_DESCRIPTION,
      &WorklistItem::MODALITY,
      &WorklistItem::SCHEDULED_STATION_NAME,
      &WorklistItem::SCHEDULED_PROCEDURE_STEP_LOCATION,
      &WorklistItem::REQUESTED_PROCEDURE_PRIORITY,
      &WorklistItem::REQUESTED_CONTRAST_AGENT,
      &WorklistItem::SCHEDULED_PERFORMING_PHYSICIAN_NAME,
      &WorklistItem::MEDICAL_ALERTS,
      &WorklistItem::ALLERGIES,
  };
  for (WorklistItem::TextField field : exported) EXPECT_EQ(parsed.item.*field, item.*field);
  EXPECT_EQ(parsed.GetOrderControl(), "NW");
  EXPECT_EQ(parsed.item.STUDY_INSTANCE_UID, "");
  EXPECT_EQ(parsed.item.REQUESTED_PROCEDURE_ID, item.SCHEDULED_PROCEDURE_STEP_ID);  // shares OBR-4.1
}

// The allergies and medical alerts were left out of built messages, so an order sent or exported by
// the manager lost them: each value is now an AL1 of its own, as the parser reads every AL1.
TEST_F(HL7OrderBuild, EachAllergyAndMedicalAlertIsAnAL1OfItsOwn) {
  // Collects whole AL1 lines in message order, as Segment would return just the first.
  const auto al1s = [](const std::string& message) {
    std::vector<std::string> found;
    for (const std::string& line : Split(message, "\r\n"))
      if (line.starts_with("AL1|")) found.push_back(line);
    return found;
  };
  WorklistItem item;
  item.PATIENT_ID = "P1";
  item.PATIENT_NAME = "DOE^JOHN";
  // A single backslash separates the values. Both columns hold the same three and share AL1-3, so
  // three AL1s are expected, not six: nine segments, less one AL1, plus three.
  item.ALLERGIES = item.MEDICAL_ALERTS = "PENICILLIN\\IODINE CONTRAST\\LATEX";
  const std::string message = Build(item);
  const std::vector<std::string> lines = Split(message, "\r\n");
  ASSERT_EQ(lines.size(), 12u);  // eleven segments
  EXPECT_TRUE(lines[6].starts_with("SCH|"));
  EXPECT_EQ(al1s(message), (std::vector<std::string>{"AL1|||PENICILLIN||||", "AL1|||IODINE CONTRAST||||",
                                                     "AL1|||LATEX||||"}));
  EXPECT_TRUE(lines[10].starts_with("OBX|"));
  const HL7Message parsed(message);
  ASSERT_EQ(parsed.orders.size(), 1u);
  EXPECT_EQ(parsed.item.ALLERGIES, item.ALLERGIES);
  EXPECT_EQ(parsed.item.MEDICAL_ALERTS, item.MEDICAL_ALERTS);

  // Empty values are none; a value's own separators are escaped; without a value there is one AL1.
  item.ALLERGIES = item.MEDICAL_ALERTS = "LATEX|GLOVES\\\\ \\IODINE";
  EXPECT_EQ(al1s(Build(item)), (std::vector<std::string>{"AL1|||LATEX\\F\\GLOVES||||", "AL1|||IODINE||||"}));
  EXPECT_EQ(HL7Message(Build(item)).item.ALLERGIES, "LATEX|GLOVES\\IODINE");
  item.ALLERGIES = item.MEDICAL_ALERTS = "";
  EXPECT_EQ(al1s(Build(item)), std::vector<std::string>{"AL1" + std::string(7, '|')});

  // Apart, the longer list gives the number of AL1s; a column mapped elsewhere is written once.
  Map(HL7MappedColumn::MEDICAL_ALERTS, {HL7_AL1, 5, 1});
  item.ALLERGIES = "PENICILLIN";
  item.MEDICAL_ALERTS = "DIABETES\\PACEMAKER";
  // Values pair up by position: the first AL1 carries PENICILLIN and DIABETES, the second has an
  // empty slot 3 beside PACEMAKER. Reading back must skip that empty slot and add no trailing
  // separator to the allergies.
  EXPECT_EQ(al1s(Build(item)),
            (std::vector<std::string>{"AL1|||PENICILLIN||DIABETES||", "AL1|||||PACEMAKER||"}));
  const HL7Message apart(Build(item));
  EXPECT_EQ(apart.item.ALLERGIES, "PENICILLIN");
  EXPECT_EQ(apart.item.MEDICAL_ALERTS, "DIABETES\\PACEMAKER");
  Map(HL7MappedColumn::ALLERGIES, {HL7_OBX, 5, 0});
  EXPECT_EQ(Segment(Build(item), "OBX")[5], "PENICILLIN");
}

}  // namespace
