#include "worklist/HL7Message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HL7MappingGuard.h"

namespace {

const std::string kHeader = "MSH|^~\\&|APP1|FAC1|APP2|FAC2|20240115093000||ORM^O01|M1|P|2.3.1";

// An order message with its segments joined by `end`.
std::string Order(const std::string& end) {
  return kHeader + end + "PID|1||12345^^^HOSP||DOE^JOHN||19700101|M" + end + "PV1|1|O||||||REF^DOC" + end +
         "ORC|NW|ACC1|||SC||||||||||202401150930" + end + "OBR|1||ACC1|SPS1^CT HEAD||||||||||||||CT" + end +
         "ZDS|1.2.840.1^100^APP^DICOM";
}

class HL7MessageParse : public HL7MappingTest {};

TEST_F(HL7MessageParse, SegmentTerminatorsAndBlankLinesGiveTheSameLists) {
  const HL7Message reference(Order("\r"));
  EXPECT_EQ(reference.pid[5], "DOE^JOHN");
  EXPECT_EQ(reference.zds[1], "1.2.840.1^100^APP^DICOM");  // last segment, no terminator: kept whole
  const std::string variants[] = {Order("\n"), Order("\r\n"), Order("\r\n\r\n"), Order("\n\n\r"),
                                  "\r\n" + Order("\r") + "\r\n"};
  for (const std::string& text : variants) {
    const HL7Message message(text);
    for (int index = 0; index < HL7_SEGMENT_KIND_COUNT; ++index)
      EXPECT_EQ(*message.segments[index], *reference.segments[index]) << "segment " << index;
    EXPECT_EQ(message.item, reference.item);
    EXPECT_EQ(message.Acknowledgement(HL7AcknowledgementCode::Accept),
              reference.Acknowledgement(HL7AcknowledgementCode::Accept));
  }
}

TEST_F(HL7MessageParse, FramingBytesAreRemovedButALoneFileSeparatorStays) {
  const HL7Message framed("\x0B" + kHeader +
                          "\r\x1C\rPID|1||ID\x0B"
                          "7||NA\x1CME\r\x1C\r");
  EXPECT_EQ(framed.item.PATIENT_ID, "ID7");
  EXPECT_EQ(framed.item.PATIENT_NAME, "NA\x1CME");
  EXPECT_EQ(framed.item.MESSAGE, kHeader + "\rPID|1||ID7||NA\x1CME\r");
  EXPECT_EQ(framed.msh[9], "M1");
}

TEST_F(HL7MessageParse, ListsArePaddedToTheirMinimumOnce) {
  const HL7Message message(Order("\r") + "\rOBX|1|TX|||PREMED1\rOBX|2|TX|||PREMED2\rAL1|1||PENICILLIN");
  EXPECT_EQ(message.msh.size(), 16u);
  EXPECT_EQ(message.pid.size(), 27u);
  EXPECT_EQ(message.pv1.size(), 50u);
  EXPECT_EQ(message.orc.size(), 19u);
  EXPECT_EQ(message.obr.size(), 37u);
  EXPECT_EQ(message.zds.size(), 50u);
  EXPECT_EQ(message.al1.size(), 7u);
  EXPECT_TRUE(message.sch.empty());
  // The second OBX follows the first one's padded entries.
  ASSERT_EQ(message.obx.size(), 29u + 6u);
  EXPECT_EQ(message.obx[5], "PREMED1");
  EXPECT_EQ(message.obx[29], "OBX");
  EXPECT_EQ(message.obx[34], "PREMED2");
  EXPECT_EQ(message.item.PRE_MEDICATION, "PREMED1");
  EXPECT_EQ(message.item.ALLERGIES, "PENICILLIN");
  EXPECT_EQ(message.item.MEDICAL_ALERTS, "PENICILLIN");
}

TEST_F(HL7MessageParse, StartUpAndResetMappingsFillTheRecord) {
  {
    const HL7Message message(Order("\r"));
    const WorklistItem& item = message.item;
    EXPECT_EQ(item.PATIENT_ID, "12345");
    EXPECT_EQ(item.PATIENT_NAME, "DOE^JOHN");  // start-up: the whole of PID-5
    EXPECT_EQ(item.PATIENT_BIRTHDATE, "19700101");
    EXPECT_EQ(item.PATIENT_SEX, "M");
    EXPECT_EQ(item.REFERRING_PHYSICIAN_NAME, "REF");
    EXPECT_EQ(item.ACCESSION_NUMBER, "ACC1");
    EXPECT_EQ(item.SCHEDULED_PROCEDURE_STATUS, "SC");
    EXPECT_EQ(item.START_DATE, "20240115");
    EXPECT_EQ(item.START_TIME, "0930");
    EXPECT_EQ(item.SCHEDULED_PROCEDURE_STEP_ID, "SPS1");
    EXPECT_EQ(item.REQUESTED_PROCEDURE_ID, "SPS1");
    EXPECT_EQ(item.REQUESTED_PROCEDURE_DESCRIPTION, "CT HEAD");
    EXPECT_EQ(item.MODALITY, "CT");
    // ZDS-1 is a reference pointer: the UID is its first component.
    EXPECT_EQ(item.STUDY_INSTANCE_UID, "1.2.840.1");
    EXPECT_EQ(item.CHARACTER_SET, "");
    EXPECT_EQ(item.WORKLIST_PRKEY, 0);
    EXPECT_EQ(item.MESSAGE, Order("\r"));
  }
  ResetFieldMapping();
  const HL7Message message(Order("\r"));
  EXPECT_EQ(message.item.PATIENT_NAME, "DOE");
  EXPECT_EQ(message.item.STUDY_INSTANCE_UID, "1.2.840.1");
}

// An HL7 time stamp may end in the sender's UTC offset, which once stayed in START_TIME and reached
// the modality as a TM no reader accepts ("083000+0200").
TEST_F(HL7MessageParse, StartDateCarriesTheTimeBehindItsEighthCharacterWithoutItsUtcOffset) {
  struct Case {
    std::string orc15, date, time;
  };
  const Case cases[] = {
      {"202401150930", "20240115", "0930"},
      {"20240115093000", "20240115", "093000"},
      {"20240802083000+0200", "20240802", "083000"},
      {"202401161030-0500", "20240116", "1030"},
      {"20240801123045.1234", "20240801", "123045.1234"},
      {"20240801123045.1234+0100", "20240801", "123045.1234"},
      {"20240115", "20240115", ""},
      {"20240115+0000", "20240115", ""},
      {"2024", "2024", ""},
      {"2000070109", "20000701", "09"},
      // Offsets in the forms of ISO 8601, and its own form, once stayed in the TM or cut it.
      {"200007010930+01", "20000701", "0930"},
      {"200007010930Z", "20000701", "0930"},
      {"2000-07-01 09:30", "20000701", "0930"},
      // No time stamp: kept as it came, which a C-FIND answers as no time.
      {"200007010930.5", "20000701", "0930.5"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const HL7Message message(kHeader + "\rORC|NW|||||||||||||" + (c.orc15.empty() ? "" : "|" + c.orc15));
    EXPECT_EQ(message.item.START_DATE, c.date) << c.orc15;
    EXPECT_EQ(message.item.START_TIME, c.time) << c.orc15;
  }
}

// A birth date sent as a time stamp once reached the modality as a DA of 14 digits, and a
// birth-date key of 8 digits never found the patient.
// HL7's null "" was stored as its two quotes, and an update could not tell a field left empty (no
// change) from one to be emptied.
TEST_F(HL7MessageParse, HL7NullEmptiesAFieldWhereAnEmptyFieldChangesNothing) {
  const HL7Message message(kHeader +
                           "\rPID|1||12345||\"\"||\"\"\rORC|SC|ACC1|||\"\"||||||||||\"\"\r"
                           "OBR|1||ACC1|SPS1^CT HEAD||||||||||||||CT||| \"\" |||\"\"");
  const WorklistItem& item = message.item;
  for (WorklistItem::TextField field :
       {&WorklistItem::PATIENT_NAME, &WorklistItem::PATIENT_BIRTHDATE,
        &WorklistItem::SCHEDULED_PROCEDURE_STATUS, &WorklistItem::START_DATE, &WorklistItem::START_TIME,
        &WorklistItem::SCHEDULED_STATION_AE_TITLE, &WorklistItem::SCHEDULED_STATION_NAME}) {
    EXPECT_EQ(item.*field, "");
    EXPECT_TRUE(item.Empties(field));
  }
  EXPECT_EQ(item.MODALITY, "CT");
  EXPECT_FALSE(item.Empties(&WorklistItem::MODALITY));
  for (WorklistItem::TextField field : {&WorklistItem::PATIENT_SEX, &WorklistItem::REFERRING_PHYSICIAN_NAME,
                                        &WorklistItem::STUDY_INSTANCE_UID, &WorklistItem::CHARACTER_SET}) {
    EXPECT_EQ(item.*field, "");
    EXPECT_FALSE(item.Empties(field)) << "left empty: no change";
  }

  // A start of a day alone empties the time; a start left out leaves both.
  const HL7Message day(kHeader + "\rPID|1||12345||DOE\rORC|SC|ACC1|||||||||||||20240115\rOBR|1");
  EXPECT_EQ(day.item.START_DATE, "20240115");
  EXPECT_FALSE(day.item.Empties(&WorklistItem::START_DATE));
  EXPECT_TRUE(day.item.Empties(&WorklistItem::START_TIME));
  const HL7Message none(kHeader + "\rPID|1||12345||DOE\rORC|SC|ACC1\rOBR|1");
  EXPECT_FALSE(none.item.Empties(&WorklistItem::START_DATE));
  EXPECT_FALSE(none.item.Empties(&WorklistItem::START_TIME));
}

TEST_F(HL7MessageParse, BirthDateSentAsATimeStampKeepsItsDate) {
  struct Case {
    std::string pid7, birthDate;
  };
  const Case cases[] = {
      {"19550505000000", "19550505"},
      {"195505051230+0100", "19550505"},
      {"19550505", "19550505"},
      {"1955", "1955"},
      {"1955-05-05T00:00", "19550505"},  // the form of ISO 8601
      {"1955-13-05", "1955-13-05"},      // no date: passed on as it came
      {"", ""},
  };
  for (const Case& c : cases) {
    const HL7Message message(kHeader + "\rPID|1||ID||NAME||" + c.pid7);
    EXPECT_EQ(message.item.PATIENT_BIRTHDATE, c.birthDate) << c.pid7;
  }
}

TEST_F(HL7MessageParse, OrderControlIsTrimmedAndUpperCased) {
  EXPECT_EQ(HL7Message(kHeader + "\rORC| nw |A").GetOrderControl(), "NW");
  EXPECT_EQ(HL7Message(kHeader + "\rORC|ca|ACC").GetOrderControl(), "CA");
  EXPECT_EQ(HL7Message(kHeader + "\rPID|1||X").GetOrderControl(), "");
}

// HL7's own priority codes (table 0027) were dropped, so a STAT order reached the modality with no
// priority.
TEST_F(HL7MessageParse, PriorityIsOneOfTheFiveWordsOrAnHL7CodeThatNamesOneOrEmpty) {
  struct Case {
    std::string obr27, priority;
  };
  const Case cases[] = {{" stat", "STAT"},
                        {"High ", "HIGH"},
                        {"routine", "ROUTINE"},
                        {"MEDIUM", "MEDIUM"},
                        {"low", "LOW"},
                        {"URGENT", ""},
                        {"S", "STAT"},
                        {"A", "HIGH"},
                        {"R", "ROUTINE"},
                        {" s ", "STAT"},  // read as the words are: blanks and case aside
                        {"P", ""},        // preoperative, timing critical, callback: no DICOM word
                        {"T", ""},
                        {"C", ""},
                        {"SA", ""},
                        {"", ""}};
  for (const Case& c : cases) {
    const HL7Message message(kHeader + "\rOBR" + std::string(27, '|') + c.obr27);
    EXPECT_EQ(message.item.REQUESTED_PROCEDURE_PRIORITY, c.priority) << c.obr27;
  }
  // Where HL7 puts it: the sixth component of the quantity and timing, which a mapping can name.
  Map(HL7MappedColumn::REQUESTED_PROCEDURE_PRIORITY, {HL7_OBR, 27, 6});
  const HL7Message timed(kHeader + "\rOBR" + std::string(27, '|') + "1^ONCE^^20240115^^S");
  EXPECT_EQ(timed.item.REQUESTED_PROCEDURE_PRIORITY, "STAT");
}

// An order whose priority stands where HL7 puts it: ORC-7 and OBR-27 as given, TQ1-9 in a TQ1
// between them when given, under the header of `version`.
std::string TimedOrder(const std::string& version, const std::string& orc7, const std::string& obr27,
                       const std::string& tq19 = "") {
  std::string text = "MSH|^~\\&|HIS|H|RIS|R|20240115093000||ORM^O01|M1|P|" + version +
                     "\rPID|1||P1||DOE^JOHN\rORC|NW|ACC1|||SC||" + orc7 + "\r";
  if (!tq19.empty()) text += "TQ1|1" + std::string(8, '|') + tq19 + "\r";
  return text + "OBR|1||ACC1|SPS1^CT HEAD" + std::string(23, '|') + obr27 + "\r";
}

// The start-up mapping reads the priority from OBR-27.1, the quantity, while order systems put it in
// the sixth component of the quantity/timing, or in TQ1-9 from v2.5: every STAT order was stored
// without its priority.
TEST_F(HL7MessageParse, PriorityIsTakenWhereHL7PutsItWhenTheMappedFieldHoldsNone) {
  struct Case {
    const char* what;
    std::string message;
    const char* priority;
  };
  const Case cases[] = {
      {"OBR-27.1, a code", TimedOrder("2.3.1", "", "S"), "STAT"},
      {"OBR-27.1, a word", TimedOrder("2.3.1", "", "high^^^^^S"), "HIGH"},
      {"OBR-27.6, stat", TimedOrder("2.3.1", "", "1^once^^^^S"), "STAT"},
      {"OBR-27.6, routine", TimedOrder("2.3.1", "", "^^^2020022815^^R"), "ROUTINE"},
      {"OBR-27.6, as soon as possible", TimedOrder("2.4", "", "1^^^^^A"), "HIGH"},
      {"OBR-27.6, a word", TimedOrder("2.3", "", "^^^^^ Low"), "LOW"},
      {"OBR-27.6, preoperative: no DICOM word", TimedOrder("2.3.1", "", "1^^^^^P"), ""},
      {"ORC-7.6", TimedOrder("2.3.1", "1^once^^^^S", ""), "STAT"},
      {"ORC-7.6, routine", TimedOrder("2.4", "^^^20240115^^R", ""), "ROUTINE"},
      {"TQ1-9", TimedOrder("2.5", "", "", "S^Stat^HL70078"), "STAT"},
      {"TQ1-9, as soon as possible", TimedOrder("2.5.1", "", "", "A"), "HIGH"},
      {"TQ1-9, a word", TimedOrder("2.6", "", "", "MEDIUM^Medium"), "MEDIUM"},
      {"TQ1-9, its first repetition", TimedOrder("2.5", "", "", "R~S"), "ROUTINE"},
      {"TQ1-9, preoperative", TimedOrder("2.5", "", "", "P^Preop^HL70078"), ""},
      {"none anywhere", TimedOrder("2.5", "", ""), ""},
      // The quantity's own code or a component that is no priority never stands for one.
      {"a code behind the quantity alone", TimedOrder("2.3.1", "", "1^S"), ""},
      {"a code in ORC-7.1, the quantity", TimedOrder("2.3.1", "S", ""), ""},
      // The first place that holds a priority the rule keeps is taken.
      {"the mapped field before OBR-27.6", TimedOrder("2.3.1", "^^^^^R", "STAT^^^^^A"), "STAT"},
      {"OBR-27.6 before ORC-7.6", TimedOrder("2.3.1", "^^^^^S", "^^^^^R"), "ROUTINE"},
      {"a code the rule drops is passed over", TimedOrder("2.3.1", "^^^^^S", "^^^^^P"), "STAT"},
      {"ORC-7.6 before TQ1-9", TimedOrder("2.5", "^^^^^A", "", "S"), "HIGH"},
      {"unknown OBR-27.6 and ORC-7.6, then TQ1-9", TimedOrder("2.5", "^^^^^T", "^^^^^C", "S"), "STAT"},
  };
  for (const Case& c : cases) {
    const HL7Message message(c.message);
    ASSERT_EQ(message.orders.size(), 1u) << c.what;
    EXPECT_EQ(message.orders[0].item.REQUESTED_PROCEDURE_PRIORITY, c.priority) << c.what;
  }

  // TQ1 is read, never listed: the nine lists are as they were.
  const HL7Message timed(TimedOrder("2.5", "", "", "S"));
  const HL7Message untimed(TimedOrder("2.5", "", ""));
  for (int index = 0; index < HL7_SEGMENT_KIND_COUNT; ++index)
    EXPECT_EQ(*timed.segments[index], *untimed.segments[index]) << "segment " << index;

  // Each order of a message takes its own: its OBR's TQ1 behind it, its ORC group's before its OBR.
  const HL7Message two(
      "MSH|^~\\&|HIS|H|RIS|R|20240115||ORM^O01|M2|P|2.5\rPID|1||P1||DOE\r"
      "ORC|NW|ACC-A\rTQ1|1||||||||S\rOBR|1||ACC-A|RP1^CT HEAD\r"
      "ORC|NW|ACC-B\rOBR|1||ACC-B|RP2^MR KNEE\rTQ1|1||||||||R\r"
      "ORC|NW|ACC-C\rOBR|1||ACC-C|RP3^US\r");
  ASSERT_EQ(two.orders.size(), 3u);
  EXPECT_EQ(two.orders[0].item.REQUESTED_PROCEDURE_PRIORITY, "STAT");
  EXPECT_EQ(two.orders[1].item.REQUESTED_PROCEDURE_PRIORITY, "ROUTINE");
  EXPECT_EQ(two.orders[2].item.REQUESTED_PROCEDURE_PRIORITY, "");

  // A site's mapping of another field keeps it, and the fallback serves where it holds none; a
  // mapping that names no field takes no priority from the message.
  Map(HL7MappedColumn::REQUESTED_PROCEDURE_PRIORITY, {HL7_OBR, 5, 1});
  const HL7Message site(
      "MSH|^~\\&|HIS|H|RIS|R|20240115||ORM^O01|M3|P|2.3.1\rORC|NW|ACC1\r"
      "OBR|1||ACC1|SPS1|R" +
      std::string(22, '|') + "^^^^^S\r");
  EXPECT_EQ(site.item.REQUESTED_PROCEDURE_PRIORITY, "ROUTINE");
  EXPECT_EQ(HL7Message(TimedOrder("2.3.1", "", "^^^^^S")).item.REQUESTED_PROCEDURE_PRIORITY, "STAT");
  Map(HL7MappedColumn::REQUESTED_PROCEDURE_PRIORITY, {HL7_OBR, 0, 0});
  EXPECT_EQ(HL7Message(TimedOrder("2.5", "^^^^^S", "^^^^^S", "S")).item.REQUESTED_PROCEDURE_PRIORITY, "");
}

// Only the first AL1 of an order was read: its second and third allergies, a contrast allergy among
// them, never reached the modality.
TEST_F(HL7MessageParse, EveryAL1OfAnOrderIsOneValueOfItsAllergiesAndMedicalAlerts) {
  struct Case {
    const char* what;
    std::string al1s;
    std::string values;
    bool empties;
  };
  const Case cases[] = {
      {"one, as ever", "AL1|1|DA|PENICILLIN^Penicillin^L\r", "PENICILLIN", false},
      {"three, in their order", "AL1|1|DA|PENICILLIN\rAL1|2|DA|IODINE CONTRAST\rAL1|3|MA|LATEX\r",
       "PENICILLIN\\IODINE CONTRAST\\LATEX", false},
      {"empty and blank ones skipped, values trimmed",
       "AL1|1|DA|\rAL1|2|DA| PENICILLIN \rAL1|3|DA|   \rAL1|4\rAL1|5|DA|LATEX\r", "PENICILLIN\\LATEX", false},
      {"a backslash of a value is no delimiter", "AL1|1|DA|A\\E\\B\rAL1|2|DA|C\r", "A/B\\C", false},
      {"none", "", "", false},
      {"HL7's null in every one empties the list", "AL1|1|DA|\"\"\rAL1|2|DA|\"\"\r", "", true},
      {"a value beside a null replaces the list", "AL1|1|DA|\"\"\rAL1|2|DA|LATEX\r", "LATEX", false},
  };
  for (const Case& c : cases) {
    const HL7Message message(kHeader + "\rPID|1||P1||DOE^JOHN\r" + c.al1s +
                             "ORC|NW|ACC1\rOBR|1||ACC1|SPS1^CT HEAD||||||||||||||CT\r");
    ASSERT_EQ(message.orders.size(), 1u) << c.what;
    const WorklistItem& item = message.orders[0].item;
    EXPECT_EQ(item.ALLERGIES, c.values) << c.what;
    EXPECT_EQ(item.MEDICAL_ALERTS, c.values) << c.what;
    EXPECT_EQ(item.Empties(&WorklistItem::ALLERGIES), c.empties) << c.what;
    EXPECT_EQ(item.Empties(&WorklistItem::MEDICAL_ALERTS), c.empties) << c.what;
  }

  // Each order takes its own AL1s first, then its group's, then the message's before the first ORC.
  const HL7Message orders(kHeader + "\rPID|1||P1||DOE^JOHN\rAL1|1||LATEX\r" +
                          "ORC|NW|ACC-A\rAL1|2||IODINE\rOBR|1||ACC-A|RP1^CT HEAD\rAL1|3||PENICILLIN\r" +
                          "ORC|NW|ACC-B\rOBR|1||ACC-B|RP2^MR KNEE\r");
  ASSERT_EQ(orders.orders.size(), 2u);
  EXPECT_EQ(orders.orders[0].item.ALLERGIES, "PENICILLIN\\IODINE\\LATEX");
  EXPECT_EQ(orders.orders[1].item.ALLERGIES, "LATEX");

  // Mapped elsewhere, a column reads the first segment of its kind, as every other column does; and
  // any other column mapped to AL1 reads the first AL1.
  Map(HL7MappedColumn::ALLERGIES, {HL7_OBX, 5, 1});
  Map(HL7MappedColumn::PRE_MEDICATION, {HL7_AL1, 3, 1});
  const HL7Message elsewhere(kHeader + "\rPID|1||P1||DOE\rAL1|1||LATEX\rAL1|2||IODINE\r" +
                             "OBX|1||||FIRST\rOBX|2||||SECOND\rORC|NW|ACC1\rOBR|1||ACC1|SPS1\r");
  EXPECT_EQ(elsewhere.item.ALLERGIES, "FIRST");
  EXPECT_EQ(elsewhere.item.PRE_MEDICATION, "LATEX");
  EXPECT_EQ(elsewhere.item.MEDICAL_ALERTS, "LATEX\\IODINE");
}

TEST_F(HL7MessageParse, AngleBracketsAndSemicolonsAreReplacedExceptInTheMessageText) {
  const std::string text = kHeader + "|<X;Y>\rPID|1||<ID>||O'BRIEN;ANN";
  const HL7Message message(text);
  EXPECT_EQ(message.msh[12], "[X,Y]");
  EXPECT_EQ(message.pid[3], "[ID]");
  EXPECT_EQ(message.item.PATIENT_ID, "[ID]");
  EXPECT_EQ(message.item.PATIENT_NAME, "O'BRIEN,ANN");  // the apostrophe stays as it is
  // The answer carries the sender's fields as they came.
  EXPECT_NE(message.Acknowledgement(HL7AcknowledgementCode::Accept).find("|<X;Y>"), std::string::npos);
  EXPECT_EQ(message.item.MESSAGE, text);
}

TEST_F(HL7MessageParse, SegmentNamesMatchExactly) {
  const HL7Message message(kHeader + "\rpid|1||A\rPID\rXYZ|1||C\rPIDX|1||D");
  EXPECT_TRUE(message.pid.empty());
  EXPECT_TRUE(message.item.IsEmpty());
}

// A segment behind a byte-order mark or blanks was dropped: a second header so hidden let two
// messages in one frame or file pass as one, the second patient inside the first one's order.
TEST_F(HL7MessageParse, ASegmentIsKnownBehindAByteOrderMarkOrBlanks) {
  const std::string pid = "PID|1||P1||DOE^JOHN\r";
  const std::string group = "ORC|NW|ACC1\rOBR|1||ACC1|SPS1^CT HEAD||||||||||||||CT\r";
  for (const std::string prefix : {"\xEF\xBB\xBF", " ", "\t", "  \xEF\xBB\xBF"}) {
    SCOPED_TRACE(testing::PrintToString(prefix));
    const HL7Message indented(prefix + kHeader + "\r" + prefix + pid + prefix + group);
    EXPECT_EQ(indented.Refusal(), nullptr);
    EXPECT_EQ(indented.item.PATIENT_NAME, "DOE^JOHN");
    EXPECT_EQ(indented.item.ACCESSION_NUMBER, "ACC1");
    ASSERT_GT(indented.msh.size(), 9u);
    EXPECT_EQ(indented.msh[9], "M1");

    const HL7Message twoMessages(kHeader + "\r" + pid + group + prefix +
                                 "MSH|^~\\&|A|F|B|G|T||ORM^O01|M2|P|2.3.1\rPID|1||P2||ROE^JANE\r" + group);
    ASSERT_NE(twoMessages.Refusal(), nullptr);
    EXPECT_EQ(twoMessages.Refusal()->text, "one message per frame");
    EXPECT_TRUE(twoMessages.orders.empty());
  }
}

TEST_F(HL7MessageParse, EmptyTextGivesNothing) {
  const HL7Message message("");
  for (const HL7FieldList* list : message.segments) EXPECT_TRUE(list->empty());
  EXPECT_TRUE(message.item.IsEmpty());
  EXPECT_EQ(message.item.MESSAGE, "");
  ASSERT_NE(message.Refusal(), nullptr);
  EXPECT_EQ(message.Refusal()->text, "no message header");
}

TEST_F(HL7MessageParse, EntriesThatNameNoPlaceReadEmptyValues) {
  const std::string text = kHeader + "\rPID|1||ID^X||DOE^JOHN";
  const HL7FieldMappingEntry nowhere[] = {
      {9, 3, 1},        {-1, 3, 1},      {1000000, 3, 1},  {HL7_PID, -1, 1},
      {HL7_PID, 3, -1}, {HL7_PID, 0, 1}, {HL7_PID, 27, 1}, {HL7_PID, 2147483647, 1},
  };
  for (const HL7FieldMappingEntry& entry : nowhere) {
    Map(HL7MappedColumn::PATIENT_ID, entry);
    const HL7Message message(text);
    EXPECT_EQ(message.item.PATIENT_ID, "") << entry.segment << "," << entry.field << "," << entry.component;
    EXPECT_EQ(message.item.PATIENT_NAME, "DOE^JOHN");
  }
  Map(HL7MappedColumn::PATIENT_ID, {HL7_PID, 3, 2147483647});  // beyond the last: the last component
  EXPECT_EQ(HL7Message(text).item.PATIENT_ID, "X");
  Map(HL7MappedColumn::PATIENT_ID, {HL7_MSH, 9, 0});  // MSH field 9 is MSH-10
  EXPECT_EQ(HL7Message(text).item.PATIENT_ID, "M1");
}

TEST(HL7MessageSplit, FieldsBetweenBars) {
  struct Case {
    std::string segment;
    std::size_t minimum;
    HL7FieldList expected;
  };
  const Case cases[] = {
      {"ZDS|1.2.3", 0, {"ZDS", "1.2.3"}}, {"PID|A||B", 0, {"PID", "A", "", "B"}}, {"PID|A|", 0, {"PID", "A"}},
      {"PID|A||", 0, {"PID", "A", ""}},   {"PID|", 3, {"PID", "", ""}},           {"NOBAR", 0, {"", "NOBAR"}},
      {"AL1|<a>;b", 0, {"AL1", "[a],b"}},
  };
  for (const Case& c : cases) {
    HL7FieldList fields;
    SplitHL7Fields(c.segment, fields, c.minimum);
    EXPECT_EQ(fields, c.expected) << c.segment;
  }
}

TEST(HL7MessageSplit, ComponentExtraction) {
  struct Case {
    std::string field;
    int component;
    std::string expected;
  };
  const Case cases[] = {
      {"DOE^JOHN", 1, "DOE"},  {"DOE^JOHN", 2, "JOHN"},
      {"DOE^JOHN", 3, "JOHN"}, {"DOE^JOHN", 0, "DOE^JOHN"},
      {"CT123", 1, "CT123"},   {"CT123", 5, "CT123"},
      {"A^^C", 2, ""},         {"^B", 1, ""},
      {"A^B~C^D", 2, "B~C"},   {"", 2, ""},
      {"A^B^", 3, ""},
  };
  for (const Case& c : cases) {
    std::string field = c.field;
    GetHL7Component(field, c.component);
    EXPECT_EQ(field, c.expected) << c.field << " component " << c.component;
  }
}

TEST(HL7MessageAcknowledgement, AnswersTheHeaderWithSenderAndReceiverSwapped) {
  const HL7Message message("MSH|^~\\&|APP1|FAC1|APP2|FAC2|T1||ORM^O01|M1|P|2.3.1\rPID|1||X\rORC|NW");
  EXPECT_EQ(message.Acknowledgement(HL7AcknowledgementCode::Accept),
            "MSH|^~\\&|APP2|FAC2|APP1|FAC1|T1||ACK^O01|M1|P|2.3.1\rMSA|AA|M1\r");
}

TEST(HL7MessageAcknowledgement, ControlIdTriggerAndSeparatorsAsTheSenderWroteThem) {
  struct Case {
    const char* name;
    std::string text;
    HL7AcknowledgementCode code;
    std::string acknowledgement;
  };
  const HL7Refusal why{"order not found", 204};
  const Case cases[] = {
      {"control ids keep every character", "MSH|^~\\&|A|F|B|G|T||ORM^O01|MP<2>;3|P|2.3.1\rPID|1||X",
       HL7AcknowledgementCode::Accept, "MSH|^~\\&|B|G|A|F|T||ACK^O01|MP<2>;3|P|2.3.1\rMSA|AA|MP<2>;3\r"},
      {"a short header reaches MSH-10", "MSH|^~\\&|A", HL7AcknowledgementCode::Accept,
       "MSH|^~\\&|||A||||ACK|\rMSA|AA|\r"},
      {"an error says why", "MSH|^~\\&|A|F|B|G|T||ORM^O01|C1|P|2.3.1\rPID|1||X",
       HL7AcknowledgementCode::Error,
       "MSH|^~\\&|B|G|A|F|T||ACK^O01|C1|P|2.3.1\rMSA|AE|C1|order not found|||204^order not found\r"},
      {"the message's own separators", "MSH#$~\\&#A#F#B#G#T##ORM$O01#C2#P#2.3.1\rPID#1##X",
       HL7AcknowledgementCode::Accept, "MSH#$~\\&#B#G#A#F#T##ACK$O01#C2#P#2.3.1\rMSA#AA#C2\r"},
  };
  for (const Case& c : cases) {
    const HL7Message message(c.text);
    const bool error = c.code != HL7AcknowledgementCode::Accept;
    EXPECT_EQ(message.Acknowledgement(c.code, error ? &why : nullptr), c.acknowledgement) << c.name;
  }
}

TEST(HL7MessageAcknowledgement, MessagesThatAreNoOrdersAreRefusedWithTheirReason) {
  struct Case {
    std::string text;
    std::string_view reason;
    std::string acknowledgement;
  };
  const std::string header = "MSH|^~\\&|A|F|B|G|T||";
  const Case cases[] = {
      {header + "ADT^A08|C1|P|2.3.1\rPID|1||X||NEW^NAME", "unsupported message type",
       "MSH|^~\\&|B|G|A|F|T||ACK^A08|C1|P|2.3.1\rMSA|AR|C1|unsupported message type|||"
       "200^unsupported message type\r"},
      {header + "QRY^A19|C2|P|2.3.1\rQRD|1", "unsupported message type", ""},
      {header + "|C3|P|2.3.1\rPID|1||X||NAME", "unsupported message type", ""},
      {header + "ORM^O01|C4|P|2.3.1\rPID|1||X\rMSH|^~\\&|A||||||ORM^O01|C5", "one message per frame",
       "MSH|^~\\&|B|G|A|F|T||ACK^O01|C4|P|2.3.1\rMSA|AR|C4|one message per frame|||100^one message per "
       "frame\r"},
      {header + "ORM^O01|C6|P|2.3.1", "no order in message", ""},
      {"PID|1||X||NAME\rORC|NW", "no message header",
       "MSH|^~\\&|||||||ACK||P|2.3.1\rMSA|AR||no message header|||100^no message header\r"},
      {"MSH1|^~\\&|A\rPID|1||X", "no message header", ""},
  };
  for (const Case& c : cases) {
    const HL7Message message(c.text);
    ASSERT_NE(message.Refusal(), nullptr) << c.text;
    EXPECT_EQ(message.Refusal()->text, c.reason) << c.text;
    EXPECT_TRUE(message.orders.empty()) << c.text;
    EXPECT_TRUE(message.item.IsEmpty()) << c.text;
    if (!c.acknowledgement.empty()) {
      EXPECT_EQ(message.Acknowledgement(HL7AcknowledgementCode::Reject, message.Refusal()),
                c.acknowledgement);
    }
  }
}

TEST_F(HL7MessageParse, EachOrderGroupIsAnOrderWithTheSegmentsBeforeTheFirstOrc) {
  const std::string text =
      kHeader + "\rPID|1||P1||DOE^JOHN\rPV1|1|O||||||REF^DOC\r" +
      "ORC|NW|ACC-A|||SC||||||||||20240115\rOBR|1||ACC-A|SPS-A^CT HEAD||||||||||||||CT\r" + "ZDS|1.2.3.1\r" +
      "ORC|XO|ACC-B\rOBR|1||ACC-B|SPS-B^MR KNEE||||||||||||||MR\r";
  const HL7Message message(text);
  EXPECT_EQ(message.Refusal(), nullptr);
  ASSERT_EQ(message.orders.size(), 2u);
  const HL7Order& first = message.orders[0];
  const HL7Order& second = message.orders[1];
  EXPECT_EQ(first.orderControl, "NW");
  EXPECT_EQ(second.orderControl, "XO");
  EXPECT_EQ(first.item.ACCESSION_NUMBER, "ACC-A");
  EXPECT_EQ(second.item.ACCESSION_NUMBER, "ACC-B");
  EXPECT_EQ(first.item.MODALITY, "CT");
  EXPECT_EQ(second.item.MODALITY, "MR");
  EXPECT_EQ(second.item.REQUESTED_PROCEDURE_DESCRIPTION, "MR KNEE");
  EXPECT_EQ(first.item.STUDY_INSTANCE_UID, "1.2.3.1");
  EXPECT_EQ(second.item.STUDY_INSTANCE_UID, "") << "a segment of one group is not another's";
  EXPECT_EQ(second.item.START_DATE, "") << "ORC-15 of the first group";
  for (const HL7Order& order : message.orders) {
    EXPECT_EQ(order.item.PATIENT_ID, "P1");
    EXPECT_EQ(order.item.PATIENT_NAME, "DOE^JOHN");
    EXPECT_EQ(order.item.REFERRING_PHYSICIAN_NAME, "REF");
    EXPECT_EQ(order.item.MESSAGE, text);
  }
  EXPECT_EQ(message.item, first.item);
  EXPECT_EQ(message.GetOrderControl(), "NW");
  // The viewer's lists hold every occurrence, as they did.
  EXPECT_EQ(message.orc[0], "ORC");
  EXPECT_EQ(message.orc[19], "ORC");
  EXPECT_EQ(message.orc[20], "XO");
}

// Orders behind the first OBR of an ORC were dropped: every OBR is an order, with its ORC's fields
// and the segments behind it.
TEST_F(HL7MessageParse, EveryObrIsAnOrderWithItsOrcAndTheSegmentsBehindIt) {
  const std::string text = kHeader + "\rPID|1||P1||DOE^JOHN\r" +
                           "ORC|NW|ACC-A|||SC||||||||||20240115\rOBR|1||ACC-A|RP1^CT HEAD||||||||||||||CT\r" +
                           "ZDS|1.2.3.1\rOBR|2||ACC-A|RP2^CT CHEST||||||||||||||CT\r" +
                           "OBR|3||ACC-A|RP3^CT ABDOMEN||||||||||||||CT\rOBX|1||||CONTRAST\r" +
                           "ORC|ca|ACC-B\rOBR|1||ACC-B|RP4^MR KNEE||||||||||||||MR\r";
  const HL7Message message(text);
  EXPECT_EQ(message.Refusal(), nullptr);
  struct Expected {
    const char *control, *accession, *procedure, *description, *uid, *date, *premedication;
  };
  const Expected expected[] = {
      {"NW", "ACC-A", "RP1", "CT HEAD", "1.2.3.1", "20240115", ""},
      {"NW", "ACC-A", "RP2", "CT CHEST", "", "20240115", ""},
      {"NW", "ACC-A", "RP3", "CT ABDOMEN", "", "20240115", "CONTRAST"},
      {"CA", "ACC-B", "RP4", "MR KNEE", "", "", ""},
  };
  ASSERT_EQ(message.orders.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const HL7Order& order = message.orders[i];
    EXPECT_EQ(order.orderControl, expected[i].control);
    EXPECT_EQ(order.item.ACCESSION_NUMBER, expected[i].accession);
    EXPECT_EQ(order.item.REQUESTED_PROCEDURE_ID, expected[i].procedure);
    EXPECT_EQ(order.item.REQUESTED_PROCEDURE_DESCRIPTION, expected[i].description);
    EXPECT_EQ(order.item.STUDY_INSTANCE_UID, expected[i].uid);
    EXPECT_EQ(order.item.START_DATE, expected[i].date);
    EXPECT_EQ(order.item.PRE_MEDICATION, expected[i].premedication);
    EXPECT_EQ(order.item.PATIENT_NAME, "DOE^JOHN");
    EXPECT_EQ(order.item.MESSAGE, text);
  }

  // Without an ORC, each OBR is an order too.
  const HL7Message withoutOrc(kHeader + "\rPID|1||P1||DOE^JOHN\rOBR|1||A|RP1^ONE\rOBR|2||A|RP2^TWO\r");
  ASSERT_EQ(withoutOrc.orders.size(), 2u);
  EXPECT_EQ(withoutOrc.orders[1].item.REQUESTED_PROCEDURE_DESCRIPTION, "TWO");
  EXPECT_EQ(withoutOrc.orders[1].item.PATIENT_NAME, "DOE^JOHN");
}

// With MSH-15 and MSH-16 both empty HL7's original mode answers every message; a header that
// names either type asks for the enhanced mode's answers.
TEST(HL7MessageAcknowledgement, OriginalModeIsBothAcknowledgementTypesEmpty) {
  const std::string header = "MSH|^~\\&|A|F|B|G|T||ORM^O01|C1|P|2.3.1|||";
  EXPECT_TRUE(HL7Message(header + "\rPID|1||X").InOriginalAcknowledgementMode());
  EXPECT_TRUE(
      HL7Message("MSH|^~\\&|A|F|B|G|T||ORM^O01|C1|P|2.3.1\rPID|1||X").InOriginalAcknowledgementMode());
  EXPECT_TRUE(HL7Message(header + " | \rPID|1||X").InOriginalAcknowledgementMode());
  EXPECT_TRUE(HL7Message("PID|1||X").InOriginalAcknowledgementMode());
  EXPECT_FALSE(HL7Message(header + "AL|\rPID|1||X").InOriginalAcknowledgementMode());
  EXPECT_FALSE(HL7Message(header + "|NE\rPID|1||X").InOriginalAcknowledgementMode());
}

TEST_F(HL7MessageParse, ValuesAreReadWithTheMessagesOwnEncodingCharacters) {
  struct Case {
    const char* name;
    std::string text;
    HL7MappedColumn column;
    std::string value;
  };
  const std::string pid = "\rPID|1||";
  const Case cases[] = {
      {"escaped field separator", kHeader + pid + "X||O\\F\\BRIEN^JOHN", HL7MappedColumn::PATIENT_NAME,
       "O|BRIEN^JOHN"},
      {"escaped component separator", kHeader + pid + "X||A\\S\\B^C", HL7MappedColumn::PATIENT_NAME, "A^B^C"},
      {"escaped subcomponent separator", kHeader + "\rOBR|1||ACC|SPS^HEAD \\T\\ NECK",
       HL7MappedColumn::REQUESTED_PROCEDURE_DESCRIPTION, "HEAD & NECK"},
      {"escaped repetition and escape", kHeader + pid + "X||A\\R\\B\\E\\C", HL7MappedColumn::PATIENT_NAME,
       "A~B\\C"},
      {"hexadecimal bytes", kHeader + pid + "\\X4142\\C", HL7MappedColumn::PATIENT_ID, "ABC"},
      {"line breaks become blanks", kHeader + pid + "X||ONE\\.br\\TWO\\H\\THREE\\N\\",
       HL7MappedColumn::PATIENT_NAME, "ONE TWOTHREE"},
      {"a lone escape character stays", kHeader + pid + "C:\\DATA", HL7MappedColumn::PATIENT_ID, "C:\\DATA"},
      {"an unknown escape stays", kHeader + pid + "A\\Q\\B", HL7MappedColumn::PATIENT_ID, "A\\Q\\B"},
      {"the first repetition", kHeader + pid + "REP1A~REP1B", HL7MappedColumn::PATIENT_ID, "REP1A"},
      {"the first repetition of a name", kHeader + pid + "X||DOE^JOHN~SMITH^J", HL7MappedColumn::PATIENT_NAME,
       "DOE^JOHN"},
      {"component separator of MSH-2", "MSH|#~\\&|A|F|B|G|T||ORM#O01|C|P|2.3.1\rOBR|1||ACC|RPDLM2#HEAD CT",
       HL7MappedColumn::REQUESTED_PROCEDURE_DESCRIPTION, "HEAD CT"},
      {"a name's components joined with ^", "MSH|#~\\&|A|F|B|G|T||ORM#O01|C|P|2.3.1\rPID|1||X||DOE#JOHN",
       HL7MappedColumn::PATIENT_NAME, "DOE^JOHN"},
      {"field separator of MSH-1", "MSH$^~\\&$A$F$B$G$T$$ORM^O01$C$P$2.3.1\rPID$1$$ID7$$DOE^JOHN",
       HL7MappedColumn::PATIENT_ID, "ID7"},
      {"replacements after decoding", kHeader + pid + "\\X3C3B3E\\", HL7MappedColumn::PATIENT_ID, "[,]"},
  };
  for (const Case& c : cases) {
    const HL7Message message(c.text);
    ASSERT_EQ(message.Refusal(), nullptr) << c.name;
    EXPECT_EQ(message.item.*HL7MappedColumnMember(c.column), c.value) << c.name;
    EXPECT_EQ(message.item.MESSAGE, c.text) << c.name << ": the text as received";
  }
}

// A parse takes one snapshot of the mapping: with two tables that swap two columns, a parse that
// mixed them would fill both columns from the same field.
TEST_F(HL7MessageParse, ParsesSeeOneWholeMappingWhileItIsReplaced) {
  HL7FieldMapping straight = HL7FieldMapping::StartUpValues();
  HL7FieldMapping swapped = straight;
  std::swap(swapped[HL7MappedColumn::PATIENT_ID], swapped[HL7MappedColumn::PATIENT_NAME]);
  const std::string text = kHeader + "\rPID|1||ID1||NAME1";

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) g_HL7FieldMapping.Publish(i % 2 ? swapped : straight);
  });
  std::vector<std::thread> readers;
  std::atomic<int> torn{0};
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const HL7Message message(text);
        if (message.item.PATIENT_ID == message.item.PATIENT_NAME) ++torn;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace

namespace {

// MSH-18 decides how the bytes are read; a set it does not name is the default, and a name that is
// none of the table's is reported. Its first repetition names the set unless it is empty or ASCII:
// then a later one that ISO 2022 escapes reach decides, as Japanese order systems declare it.
TEST(HL7MessageCharacterSet, Msh18NamesTheSetOfTheBytes) {
  struct Case {
    const char* msh18;
    std::string value;  // the bytes of the value in that set
    std::string text;
    const char* unknown;
  };
  const Case cases[] = {
      {"", "M\xDCLLER", "M\u00DCLLER", ""},
      {"8859/1", "M\xDCLLER", "M\u00DCLLER", ""},
      {"8859/15", "\xA4", "\u20AC", ""},
      {"8859/5", "\xB8", "\u0418", ""},
      {"UNICODE UTF-8", "M\xC3\x9CLLER", "M\u00DCLLER", ""},
      {"UNICODE UTF-8~ISO IR87", "M\xC3\x9CLLER", "M\u00DCLLER", ""},
      {" unicode utf-8 ", "M\xC3\x9CLLER", "M\u00DCLLER", ""},
      {"BIG-5", "\xA4\xA4", "\u4E2D", ""},
      {"CNS 11643-1992", "\xC4\xE3", "\u4E2D", ""},
      {"GB 18030-2000", "\xD6\xD0", "\u4E2D", ""},
      {"KS X 1001", "\xB0\xA1", "\uAC00", ""},
      {"ISO IR87", "\x1B$B;3\x1B(B", "\u5C71", ""},
      {"~ISO IR87", "\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B", "\u5C71\u7530^\u592A\u90CE", ""},
      {"ISO IR6~ISO IR87", "\x1B$B;3\x1B(B", "\u5C71", ""},
      {"ASCII~ISO IR87", "\x1B$B;3\x1B(B", "\u5C71", ""},
      {"ISO IR6~ISO IR159", "\x1B$B;3\x1B(B", "\u5C71", ""},
      {"~8859/5", "M\xDCLLER", "M\u00DCLLER", ""},
      {"8859/5~ISO IR87", "\xB8", "\u0418", ""},
      {"EBCDIC~ISO IR87", "M\xDCLLER", "M\u00DCLLER", "EBCDIC"},
      {"ASCII", "DOE", "DOE", ""},
      {"ISO IR6", "DOE", "DOE", ""},
      {"EBCDIC", "M\xDCLLER", "M\u00DCLLER", "EBCDIC"},
      {"UNICODE", "M\xC3\x9CLLER", "M\u00DCLLER", ""},
  };
  for (const Case& c : cases) {
    const std::string header = std::string("MSH|^~\\&|A|F|B|G|T||ORM^O01|C|P|2.3.1||||||") + c.msh18 + "\r";
    const std::string bytes = header + "PID|1||X||" + c.value + "\r";
    std::string unknown = "untouched";
    const HL7CharacterSet charset = HL7CharacterSet::Of(bytes, "ISO_IR 100", unknown);
    EXPECT_EQ(unknown, c.unknown) << c.msh18;
    const HL7Message message(charset.Decode(bytes), charset);
    EXPECT_EQ(message.item.PATIENT_NAME, c.text) << c.msh18;
    EXPECT_EQ(charset.Encode(c.text), c.value) << c.msh18 << ": the answer goes back in the same set";
  }
  EXPECT_EQ(HL7CharacterSetField("MSH|^~\\&|A"), std::vector<std::string>{});
  EXPECT_EQ(HL7CharacterSetField("MSH#^~\\&#3#4#5#6#7#8#9#10#11#12#13#14#15#16#17#8859/2#19"),
            std::vector<std::string>{"8859/2"});
  EXPECT_EQ(HL7CharacterSetField("MSH|^%\\&|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|%ISO IR87%|19"),
            (std::vector<std::string>{"", "ISO IR87", ""}));
  // The separator was read behind the header cut at its CR, the uncut bytes having been checked:
  // "MSH" CR and an end block read one byte past the view.
  for (const std::string_view cut : {"MSH\r\x1C\r", "MSH\n|^~\\&", "MSH", "xMSH\r"})
    EXPECT_EQ(HL7CharacterSetField(cut), std::vector<std::string>{}) << cut;
}

}  // namespace
