/*
 * Checks the import of one HL7 file from its bytes to the message box. The order control picks
 * insert, update or delete, a preview opens for each order, and once all are confirmed the
 * worklist rows are changed and one box tells the outcome. The tests write the files themselves,
 * queue the preview's answers in dialogs.results, and then look at the recorded dialogs, boxes and
 * rows. A cancelled preview stores nothing of its message and shows no box.
 */
#include "manager/commands/ImportHL7MessageFile.h"

#include "tests/manager/RecordCommandsFixture.h"

namespace {

class ImportHL7MessageFileTest : public RecordCommandsFixture {
 protected:
  // The order text without its ORC segment.
  static std::string WithoutOrc(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    // Copies segment by segment, each with its CR, so the others keep their order and bytes. Text
    // after the last CR is not copied, so the order text has to end in CR.
    for (std::size_t end; (end = text.find('\r', start)) != std::string::npos; start = end + 1)
      if (text.compare(start, 4, "ORC|") != 0) out += text.substr(start, end - start + 1);
    return out;
  }
};

TEST_F(ImportHL7MessageFileTest, TheOrderControlChoosesPreviewOperationAndMessage) {
  struct Case {
    std::string what;
    std::string bytes;
    int previewMode;  // -1: no preview
    std::string message;
    std::size_t rowsAfter;
  };
  const WorklistItem order = Order(1);
  // Another patient whose texts begin the stored order's: such an update once overwrote its row.
  WorklistItem otherPatient = order;
  otherPatient.PATIENT_ID = "P0000";
  otherPatient.PATIENT_NAME = "M\xC3\xBCller^Hans";
  otherPatient.ACCESSION_NUMBER = "A0000";
  // The cases share the stored rows and must run in this order. Order 1 is inserted (1 row), then
  // order 2 (2 rows), the updates, failed ones included, keep 2, the delete leaves 1, and the rest
  // change nothing.
  const Case cases[] = {
      {"nw and a blank inserts", OrderBytes(order, "nw "), 1, "The message was imported successfully", 1},
      {"no ORC inserts", WithoutOrc(OrderBytes(Order(2))), 1, "The message was imported successfully", 2},
      {"SC updates", OrderBytes(order, "SC"), 2, "The message was updated successfully", 2},
      {"XO updates", OrderBytes(order, "XO"), 2, "The message was updated successfully", 2},
      {"RE updates", OrderBytes(order, "RE"), 2, "The message was updated successfully", 2},
      {"an update without its row fails", OrderBytes(Order(7), "SC"), 2, "The message could not be updated",
       2},
      {"an update of another patient fails", OrderBytes(otherPatient, "SC"), 2,
       "The message could not be updated", 2},
      {"CA deletes", OrderBytes(order, "CA"), 3, "The message was deleted successfully", 1},
      {"CA of a missing row says deleted", OrderBytes(order, "CA"), 3, "The message was deleted successfully",
       1},
      {"OC is refused", OrderBytes(order, "OC"), -1, "The command OC is not supported", 1},
      {"no worklist segments", "XYZ|1|2\rZZZ|3\r", -1, "This message does not contain HL7 segments", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.editorCalls.clear();
    desktop.messages.clear();
    // The result is 1 even for a failed or refused import, so only the message box tells the
    // outcome. An empty or missing file gives 0 instead.
    EXPECT_EQ(ImportHL7MessageFile(File("order.hl7", c.bytes)), 1);
    // The two refusals are decided before a preview opens. A failing update is found out only
    // after its preview, so it does have one.
    if (c.previewMode < 0) {
      EXPECT_TRUE(dialogs.editorCalls.empty());
    } else {
      ASSERT_EQ(dialogs.editorCalls.size(), 1u);
      EXPECT_EQ(dialogs.editorCalls[0].first, c.previewMode);
    }
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0].text, c.message);
    const bool success = c.message.find("successfully") != std::string::npos;
    EXPECT_EQ(desktop.messages[0].icon, success ? MessageIcon::Information : MessageIcon::Error);
    EXPECT_EQ(Rows().size(), c.rowsAfter);
  }
}

TEST_F(ImportHL7MessageFileTest, OnlyANewOrderOfAListedStationGetsAStudyUIDBeforeThePreview) {
  g_CreateStudyUID = 1;
  g_StudyUIDRoot.Set("1.2.826.0.1.77");
  g_AutoStudyUIDAETitles.Set({"CT01"});
  struct Case {
    std::string what;
    std::string station;
    std::string orderControl;
    bool generated;
  };
  // The update and the delete name orders that are not stored and still reach the preview, which
  // comes before the rows are touched.
  const Case cases[] = {
      {"listed station", "CT01", "NW", true},
      {"case variant of a listed station", "ct01", "NW", false},
      {"update of a listed station", "CT01", "SC", false},
      {"delete of a listed station", "CT01", "CA", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.editorCalls.clear();
    dialogs.results["RecordEditor"] = {IDCANCEL};  // the preview is what counts
    // OBR-21 is the station AE title; the order builder leaves it out.
    ImportHL7MessageFile(
        File("order.hl7", WithField(OrderBytes(Order(++n), c.orderControl), "OBR", 21, c.station)));
    ASSERT_EQ(dialogs.editorCalls.size(), 1u);
    EXPECT_EQ(dialogs.editorCalls[0].second.SCHEDULED_STATION_AE_TITLE, c.station);
    const std::string uid = dialogs.editorCalls[0].second.STUDY_INSTANCE_UID;
    EXPECT_EQ(!uid.empty(), c.generated) << uid;
    if (c.generated) {
      // The dot behind the root is part of the check: without it a UID that begins with
      // 1.2.826.0.1.771 would pass too.
      EXPECT_EQ(uid.rfind("1.2.826.0.1.77.", 0), 0u) << uid;
    }
  }
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(desktop.messages.empty());  // a cancelled preview says nothing
}

// The one-file import once applied only a message's first order and read its bytes in the default
// set whatever MSH-18 said; it now reads a message as the HL7 port and the monitored folder do.
TEST_F(ImportHL7MessageFileTest, AMessageIsReadAsTheIntakeReadsIt) {
  const std::string first = OrderText(Order(1));
  std::string second;
  for (std::size_t start = 0, end; (end = first.find('\r', start)) != std::string::npos; start = end + 1) {
    const std::string segment = first.substr(start, end - start + 1);
    // The second order consists of its own ORC and OBR only, so it shares the MSH and the patient
    // of the first. The changed numbers make it a separate order.
    if (segment.starts_with("ORC|") || segment.starts_with("OBR|"))
      second += ReplaceAll(ReplaceAll(segment, "A00001", "A00002"), "SPS00001", "SPS00002");
  }
  ASSERT_FALSE(second.empty());
  // Every order in its own preview, then all of them stored.
  EXPECT_EQ(ImportHL7MessageFile(File("two.hl7", ConvertMessageToCharset(first + second, DefaultCharset()))),
            1);
  EXPECT_EQ(dialogs.Count("RecordEditor"), 2);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"The message was imported successfully"});
  std::vector<WorklistItem> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ACCESSION_NUMBER, "A00001");
  EXPECT_EQ(rows[1].ACCESSION_NUMBER, "A00002");

  // Cancelling the second preview stores neither.
  desktop.messages.clear();
  // The answers are used in turn, one for each preview. The first order must wait for the answer
  // to the second: storing it at once would leave a third row.
  dialogs.results["RecordEditor"] = {IDOK, IDCANCEL};
  ImportHL7MessageFile(
      File("three.hl7",
           ConvertMessageToCharset(ReplaceAll(first + second, "P00001", "P00003"), DefaultCharset())));
  EXPECT_TRUE(desktop.messages.empty());
  EXPECT_EQ(Rows().size(), 2u);

  // UTF-8 bytes that MSH-18 names, under a Latin-1 default: the name arrives whole.
  ASSERT_EQ(DefaultCharset(), "ISO_IR 100");
  const std::string utf8 = ReplaceAll(OrderText(Order(4)), "|8859/1|", "|UNICODE UTF-8|");
  // Makes sure that the replacement found its text; otherwise the file would still name the
  // default set and the check below would not test MSH-18.
  ASSERT_NE(utf8, OrderText(Order(4)));
  ImportHL7MessageFile(File("utf8.hl7", utf8));
  rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  // Read as Latin-1, the two bytes C3 BC would become two characters and arrive as the four bytes
  // C3 83 C2 BC.
  EXPECT_EQ(rows[2].PATIENT_NAME, "M\xC3\xBCller^Hans4");

  // Two messages in one file are refused whole, saying why, as the intake refuses them.
  desktop.messages.clear();
  ImportHL7MessageFile(File("double.hl7", OrderBytes(Order(5)) + OrderBytes(Order(6))));
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"The message could not be imported\none message per frame"});
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Error);
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(ImportHL7MessageFileTest, UnreadableAndEmptyFilesAreSilent) {
  EXPECT_EQ(ImportHL7MessageFile(File("empty.hl7", "")), 0);
  EXPECT_EQ(ImportHL7MessageFile(folder_ + "missing.hl7"), 0);
  EXPECT_TRUE(desktop.messages.empty());
  EXPECT_TRUE(dialogs.opened.empty());
}

TEST_F(ImportHL7MessageFileTest, CancellingTheSecondOfThreeDropsStillPreviewsTheThird) {
  // Each call imports a message of its own, so the cancel drops order 2 alone, whereas a cancel
  // within one message of two orders drops both.
  dialogs.results["RecordEditor"] = {IDOK, IDCANCEL, IDOK};
  for (int n = 1; n <= 3; ++n)
    ImportHL7MessageFile(File("drop" + std::to_string(n) + ".hl7", OrderBytes(Order(n))));
  EXPECT_EQ(dialogs.Count("RecordEditor"), 3);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>(2, "The message was imported successfully")));
  const std::vector<WorklistItem> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].PATIENT_ID, "P00001");
  EXPECT_EQ(rows[1].PATIENT_ID, "P00003");
  EXPECT_EQ(rows[1].MESSAGE, OrderText(Order(3)));  // the text as the file held it, converted
}

TEST_F(ImportHL7MessageFileTest, ATranslatedRefusalIsFilledNotFormatted) {
  WidgetEnvironment::UseFixtureLanguage({{"The command %s is not supported", "Befehl %s (100 %d) nicht"}}, 1);
  ImportHL7MessageFile(File("order.hl7", OrderBytes(Order(1), "OC")));
  // The translation is not used as a printf format: %s gives way to OC, and %d, for which there is
  // no argument, stays as text.
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Befehl OC (100 %d) nicht"});
}

}  // namespace
