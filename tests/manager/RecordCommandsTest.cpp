/*
 * Runs the record commands of the manager (edit, create, duplicate, delete, copy, send, export)
 * against a real database and checks the rows, messages, bytes and files they leave. Most dialogs
 * are doubles that take queued answers, while two tests drive the real Qt editors through timers
 * that fire inside the modal loops. Sending goes over loopback sockets to a thread, a Python
 * program or the program's own server, which runs in the test process. HL7TextForTransfer is the
 * common thread of the transfer tests: it gives back the stored message of an unedited import and
 * builds a new text for other records.
 */
#include "manager/commands/RecordCommands.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDate>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <thread>

#include "dicom/DateTimeDisplay.h"
#include "manager/commands/ImportHL7MessageFile.h"
#include "manager/dialogs/CDlgWLEditValue.h"
#include "manager/dialogs/CDlgWorklistItem.h"
#include "manager/dialogs/QtDialogFactory.h"
#include "manager/ui/CListColor.h"
#include "net/ServerRuntime.h"
#include "net/hl7/HL7Sender.h"
#include "net/hl7/Mllp.h"
#include "tests/manager/RecordCommandsFixture.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/ProcessLocks.h"
#include "tests/support/WaitForState.h"
#include "worklist/HL7Message.h"

namespace {

// Adds the two kinds of record that the transfer commands treat differently, hand-made ones
// without a MESSAGE and imported ones with it, and shortens the HL7 timeouts for the length of a
// test.
class RecordCommandsTest : public RecordCommandsFixture {
 protected:
  // Gives the table index that g_DefaultCharsetIndex takes. An unknown term gives -1, which the
  // callers store unchecked, so a test must name a term that is in g_CharacterSets.
  static int CharsetIndex(const std::string& term) {
    for (std::size_t i = 0; i < g_CharacterSets.size(); ++i)
      if (g_CharacterSets[i].definedTerm == term) return static_cast<int>(i);
    return -1;
  }
  // A hand-made record: no MESSAGE.
  static WorklistItem HandMade(int n) {
    WorklistItem item = Order(n);
    // With MESSAGE empty there is nothing to pass on as it stands, so a transfer has to build the
    // text and needs a receiving party for it.
    item.MESSAGE.clear();
    return item;
  }
  // An imported record: what the intake takes from the order message, its MESSAGE that message.
  static WorklistItem Imported(int n) { return HL7Message(OrderText(Order(n))).orders.at(0).item; }
  // MSH-5 and MSH-6 of a message.
  using Fields = std::pair<std::string, std::string>;
  static Fields ReceivingFields(const std::string& text) {
    // The msh array counts from 0, so an index is one less than the HL7 field number: msh[4] is
    // MSH-5.
    HL7Message message(text);
    return {message.msh[4], message.msh[5]};
  }
  // Two seconds for the send and for the answer keep a silent peer from holding up the test run.
  ScopedSetting<std::atomic<int>> sendTimeout_{g_HL7SendTimeoutMs, 2000};
  ScopedSetting<std::atomic<int>> receiveTimeout_{g_HL7SendReceiveTimeoutMs, 2000};
};

// Edit and duplicate.

TEST_F(RecordCommandsTest, EditWritesTheRowOfItsOwnKeyEvenWhereTheFieldSearchPicksAnother) {
  // Both records come from Order(1) and share its patient, so that a search by fields can confuse
  // them; their keys tell them apart.
  WorklistItem first = Order(1);
  first.ACCESSION_NUMBER = "A12";
  first = Stored(first);
  WorklistItem second = Order(1);
  second.ACCESSION_NUMBER = "A1";  // a prefix of the first's: the field search finds the first row
  second.START_TIME = "110000";
  second = Stored(second);

  dialogs.editorEdits = {[](WorklistItem& r) { r.MODALITY = "MR"; }};
  WorklistItem shown;
  // The callback hands over the record as stored. It must run before the success message, since
  // the list would otherwise show the old row for as long as the message box stays open.
  EXPECT_EQ(EditRecord(second,
                       [&](const WorklistItem& stored) {
                         shown = stored;
                         EXPECT_TRUE(desktop.messages.empty());  // the row is rewritten before the message
                       }),
            RecordEdit::Updated);
  EXPECT_EQ(dialogs.editorCalls.at(0).first, 4);
  EXPECT_EQ(shown.WORKLIST_PRKEY, second.WORKLIST_PRKEY);
  EXPECT_EQ(shown.MODALITY, "MR");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"The record was updated successfully"});
  const std::vector<WorklistItem> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].MODALITY, "CT");
  EXPECT_EQ(rows[1].MODALITY, "MR");

  // The queued answer serves one opening of the editor. The next edit below is accepted again and
  // so gets as far as the database.
  dialogs.results["RecordEditor"] = {IDCANCEL};
  EXPECT_EQ(EditRecord(first, nullptr), RecordEdit::Cancelled);
  WorklistItem gone = first;
  gone.WORKLIST_PRKEY = 999;  // deleted meanwhile
  EXPECT_EQ(EditRecord(gone, nullptr), RecordEdit::NotUpdated);
  EXPECT_EQ(MessageTexts().back(), "The record could not be updated");
  // An update that matches no row must not turn into an insert, so the count is still 2.
  EXPECT_EQ(Rows().size(), 2u);
}

// The operator's edit replaces the record: a Study Instance UID emptied in the real editor, by keys
// and clicks, is stored empty. An order update without one still keeps the stored UID.
TEST_F(RecordCommandsTest, AStudyUidEmptiedInTheEditorStaysEmptyWhileAnOrderUpdateKeepsItsOwn) {
  // The row of the Study Instance UID in the editor's field list. The check of the value editor's
  // text below fails if the order of the rows changes.
  constexpr int kStudyUidRow = 9;
  WorklistItem edited = Order(1);
  edited.STUDY_INSTANCE_UID = "1.2.840.10.1";
  edited = Stored(edited);
  WorklistItem ordered = Order(2);
  ordered.STUDY_INSTANCE_UID = "1.2.840.10.2";
  // The procedure its messages name (OBR-4.1): a row of another procedure is not the order's.
  ordered.REQUESTED_PROCEDURE_ID = ordered.SCHEDULED_PROCEDURE_STEP_ID;
  ordered = Stored(ordered);

  QtDialogFactory realDialogs;
  SetDialogFactory(&realDialogs);
  // EditRecord blocks in the editor's modal loop, so the operator's part has to be queued
  // beforehand. The timer fires once that loop runs, when the editor is the active modal widget.
  QTimer::singleShot(0, [] {
    auto* editor = qobject_cast<CDlgWorklistItem*>(QApplication::activeModalWidget());
    ASSERT_NE(editor, nullptr);
    // The value editor opens from the double click and runs modally: empty it and press OK.
    QTimer::singleShot(0, [] {
      auto* value = qobject_cast<CDlgWLEditValue*>(QApplication::activeModalWidget());
      ASSERT_NE(value, nullptr);
      auto* field = value->ControlAs<QLineEdit>(CDlgWLEditValue::kValueId);
      EXPECT_EQ(field->text(), "1.2.840.10.1");
      QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(field, Qt::Key_Delete);
      QTest::mouseClick(value->ControlAs<QPushButton>(IDOK), Qt::LeftButton);
    });
    auto* list = editor->ControlAs<CListColor>(CDlgWorklistItem::kFieldListId);
    const QPoint cell = list->visualItemRect(list->item(kStudyUidRow, 1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell);
    // This call comes back after the value editor has closed, with the timer queued above having
    // run inside it, so the next line already reads the emptied cell.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell);
    EXPECT_EQ(list->item(kStudyUidRow, 1)->text(), "");
    QTest::mouseClick(editor->ControlAs<QPushButton>(IDOK), Qt::LeftButton);
  });
  EXPECT_EQ(EditRecord(edited, nullptr), RecordEdit::Updated);
  // The real factory is a local of this test; the pointer must leave it before it goes out of
  // scope.
  SetDialogFactory(&dialogs);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"The record was updated successfully"});

  const std::string update = File("update.hl7", OrderBytes(Order(2), "SC"));
  EXPECT_TRUE(ImportHL7File(update));
  const std::vector<WorklistItem> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  // The update message carries Order(2) alone: the first row shows what the edit stored, the
  // second what the import kept.
  EXPECT_EQ(rows[0].STUDY_INSTANCE_UID, "");
  EXPECT_EQ(rows[1].STUDY_INSTANCE_UID, "1.2.840.10.2");
}

// Records made by hand in the real editor, their start date typed once in the form the list shows
// and once in ISO form, and their start time with ":", are rows of today that a modality's date key
// finds (findscu, through the program's own DICOM port). Typed dates were once stored as typed, and
// no date key found them.
TEST_F(RecordCommandsTest, DatesTypedInTheEditorAreFoundByAModalitysDateKey) {
  // Rows of the editor's field list, in the order of the values typed below: ID, name, start date,
  // start time.
  constexpr int kIdRow = 0, kNameRow = 1, kStartDateRow = 18, kStartTimeRow = 19;
  const QDate today = QDate::currentDate();
  // The stored form, eight digits without separators: 7 March 2024 is 20240307. Both typed forms
  // must end up as this text.
  const std::string todayDa = today.toString("yyyyMMdd").toStdString();
  const std::vector<std::vector<std::string>> typed = {
      {"TD1", "TYPED^SHOWN", FormatDicomDate(todayDa), "09:30"},
      {"TD2", "TYPED^ISO", today.toString("yyyy-MM-dd").toStdString(), "14:05:30"},
  };
  QtDialogFactory realDialogs;
  SetDialogFactory(&realDialogs);
  for (const std::vector<std::string>& values : typed) {
    // Capturing values by reference is sound because CreateRecord, further down, runs the modal
    // loop and returns within the same pass of the loop. The inner timer takes a copy of its text
    // instead.
    QTimer::singleShot(0, [&values] {
      auto* editor = qobject_cast<CDlgWorklistItem*>(QApplication::activeModalWidget());
      ASSERT_NE(editor, nullptr);
      auto* list = editor->ControlAs<CListColor>(CDlgWorklistItem::kFieldListId);
      const int rows[] = {kIdRow, kNameRow, kStartDateRow, kStartTimeRow};
      // One value editor is opened and closed per pass: the timer is queued first, then the double
      // click blocks until that timer has typed the text and pressed OK.
      for (std::size_t i = 0; i < std::size(rows); ++i) {
        // The value editor runs modally from the double click: type into it and press OK.
        QTimer::singleShot(0, [text = values[i]] {
          auto* value = qobject_cast<CDlgWLEditValue*>(QApplication::activeModalWidget());
          ASSERT_NE(value, nullptr);
          auto* field = value->ControlAs<QLineEdit>(CDlgWLEditValue::kValueId);
          QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
          QTest::keyClicks(field, QString::fromStdString(text));
          QTest::mouseClick(value->ControlAs<QPushButton>(IDOK), Qt::LeftButton);
        });
        // The start date and time stand far down the list. Without scrolling, their rectangles
        // could lie outside the viewport and the clicks would miss them.
        list->scrollToItem(list->item(rows[i], 1));
        const QPoint cell = list->visualItemRect(list->item(rows[i], 1)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell);
      }
      QTest::mouseClick(editor->ControlAs<QPushButton>(IDOK), Qt::LeftButton);
    });
    EXPECT_TRUE(CreateRecord());
  }
  SetDialogFactory(&dialogs);
  const std::vector<WorklistItem> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].START_DATE, todayDa);
  // Storing drops the colons and adds no seconds: "09:30" becomes "0930", while "14:05:30" becomes
  // "140530".
  EXPECT_EQ(rows[0].START_TIME, "0930");
  EXPECT_EQ(rows[1].START_DATE, todayDa);
  EXPECT_EQ(rows[1].START_TIME, "140530");

  // The skip stands after the row checks, so the conversion of the typed values is tested even
  // where findscu is not installed.
  if (RunCommand("command -v findscu").empty()) GTEST_SKIP() << "no findscu";
  const int port = FreeLoopbackPort();
  StartServer("RerazWorklistServer", "1.0", port, "RERAZ", 0, false, databasePath_);
  WaitForState([port] { return LoopbackPortAnswers(port); });
  const std::string answers = folder_ + "answers";
  std::filesystem::create_directories(answers);
  // The start date is the one key with a value and so the one that selects rows; the empty keys
  // just ask for their values back. With -X and -od findscu writes one file per answer, so two
  // files mean that both records matched.
  const int status =
      RunProgram({"findscu", "-W", "-aet", "MODALITY1", "-aec", "RERAZ", "-k", "PatientID", "-k",
                  "ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate=" + todayDa, "-k",
                  "ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartTime", "-X", "-od", answers,
                  "127.0.0.1", std::to_string(port)});
  ShutdownServer();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(answers), {}), 2) << "findscu's answers";
}

TEST_F(RecordCommandsTest, DuplicateNamesAnUnchangedCopyAndDeletingItRemovesOnlyTheCopy) {
  struct Case {
    std::string what;
    std::function<void(WorklistItem&)> edit;
    std::string storedName;
  };
  WorklistItem source = HandMade(1);
  source.PATIENT_NAME = "DOE^JOHN";
  source.PATIENT_ID = "123";
  source = Stored(source);
  // The suffix marks a copy that still has the name and ID of its source. Changing either one is
  // enough to tell the two apart, and the name is then stored as the editor left it.
  const Case cases[] = {
      {"unchanged", [](WorklistItem&) {}, "DOE^JOHN (copy)"},
      {"id changed", [](WorklistItem& r) { r.PATIENT_ID = "124"; }, "DOE^JOHN"},
      {"name changed", [](WorklistItem& r) { r.PATIENT_NAME = "DOE^JANE"; }, "DOE^JANE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.editorEdits = {c.edit};
    WorklistItem copy;
    ASSERT_TRUE(DuplicateRecord(source, [&](const WorklistItem& stored) { copy = stored; }));
    EXPECT_EQ(copy.PATIENT_NAME, c.storedName);
    EXPECT_NE(copy.WORKLIST_PRKEY, source.WORKLIST_PRKEY);
    EXPECT_EQ(Rows().size(), 2u);
    // Deleting the copy brings the table back to the source alone, which the next case relies on
    // when it expects two rows again. The delete goes by key, as copy and source may agree in
    // their other fields.
    DeleteRecordsByKey(copy);
    const std::vector<WorklistItem> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].WORKLIST_PRKEY, source.WORKLIST_PRKEY);
  }
  // The messages were not cleared between the cases: three creations give three texts, and the
  // deletions add none.
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>(3, "The record was created successfully")));

  // A copy edited into a row that is already stored inserts nothing and stands for that row.
  WorklistItem other = Stored(HandMade(2));
  dialogs.editorEdits = {[&](WorklistItem& r) { r = other; }};
  WorklistItem copy;
  ASSERT_TRUE(DuplicateRecord(source, [&](const WorklistItem& stored) { copy = stored; }));
  EXPECT_EQ(copy.WORKLIST_PRKEY, other.WORKLIST_PRKEY);
  // Two rows are the source and the other record; a third would mean that the duplicate was
  // inserted after all.
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(RecordCommandsTest, CreateAndDeleteReportTheStoresAnswer) {
  dialogs.editorEdits = {[](WorklistItem& r) { r = Order(5); }};
  EXPECT_TRUE(CreateRecord());
  EXPECT_EQ(dialogs.editorCalls.at(0).first, 0);
  EXPECT_TRUE(dialogs.editorCalls.at(0).second.IsEmpty());
  EXPECT_EQ(Rows().size(), 1u);

  // The answers are used in order, one per question, so the first call is declined and the second
  // confirmed.
  desktop.messageAnswers = {IDNO, IDYES};
  EXPECT_FALSE(ConfirmDeleteRecords());
  EXPECT_TRUE(ConfirmDeleteRecords());
  EXPECT_EQ(desktop.messages.back().text, "The selected record(s) will be deleted.\nAre you sure?");
  EXPECT_EQ(desktop.messages.back().icon, MessageIcon::Question);
  EXPECT_EQ(desktop.messages.back().buttons, MessageButtons::YesNo);

  // With its file gone the database cannot be used, and both commands must report that. The old
  // messages are cleared so that the list compared below holds just these two, in the order of the
  // calls.
  std::filesystem::remove(databasePath_);
  desktop.messages.clear();
  dialogs.editorEdits = {[](WorklistItem& r) { r = Order(6); }};
  EXPECT_FALSE(CreateRecord());
  DeleteRecordsByKey(Order(6));
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"The record could not be imported",
                                                      "The SQL database is not accessible"}));
}

// The HL7 text of a record.

TEST_F(RecordCommandsTest, SendAndExportAskForTheReceivingPartyOnceAndFillRecApp) {
  ReceivingParty kept;
  // An unedited import goes out with its stored message, which already names a receiver, so the
  // dialog stays closed.
  EXPECT_EQ(HL7TextForTransfer(Imported(1), kept), OrderText(Order(1)));
  EXPECT_EQ(dialogs.Count("Receiving"), 0);

  // Cancelling the dialog does not stop the transfer: it falls back on the stored values, and the
  // empty facility becomes "REC_APP". The outcome stays in kept, which is why the second hand-made
  // record gets the same fields without another dialog.
  dialogs.results["Receiving"] = {IDCANCEL};
  dialogs.storedReceivingApplication = "RIS";  // the stored values; the facility is empty
  EXPECT_EQ(ReceivingFields(HL7TextForTransfer(HandMade(2), kept)), Fields("RIS", "REC_APP"));
  EXPECT_EQ(ReceivingFields(HL7TextForTransfer(HandMade(3), kept)), Fields("RIS", "REC_APP"));
  EXPECT_EQ(dialogs.Count("Receiving"), 1);
}

TEST_F(RecordCommandsTest, CopyPutsTheTextAsItSurvivesTheDefaultSet) {
  WorklistItem record = Imported(1);
  record.MESSAGE += "NTE|1||\xCE\xA9 caf\xC3\xA9\r";  // Greek omega, and e with acute
  // ISO_IR 192 is UTF-8, which can hold both characters, so the text comes through whole.
  g_DefaultCharsetIndex = CharsetIndex("ISO_IR 192");
  CopyRecordToClipboard(record);
  EXPECT_EQ(desktop.clipboard, record.MESSAGE);
  // ISO_IR 100 is Latin-1, which has the accented e but no omega. The omega turns into "?", and
  // the e is still two UTF-8 bytes on the clipboard, not the single Latin-1 byte.
  g_DefaultCharsetIndex = CharsetIndex("ISO_IR 100");
  CopyRecordToClipboard(record);
  EXPECT_EQ(desktop.clipboard, OrderText(Order(1)) + "NTE|1||? caf\xC3\xA9\r");
  EXPECT_EQ(dialogs.Count("Receiving"), 0);

  // A copy has no ReceivingParty to pass along, so each of the two hand-made copies asks anew: the
  // first dialog is cancelled and gives the placeholders, the second is accepted.
  dialogs.results["Receiving"] = {IDCANCEL, IDOK};
  dialogs.receivingApplication = "";
  dialogs.receivingFacility = "WARD";
  CopyRecordToClipboard(HandMade(2));
  EXPECT_EQ(ReceivingFields(desktop.clipboard), Fields("REC_APP", "REC_APP"));
  CopyRecordToClipboard(HandMade(2));  // OK gives the dialog's values, also an empty one
  EXPECT_EQ(ReceivingFields(desktop.clipboard), Fields("", "WARD"));
}

// Send.

TEST_F(RecordCommandsTest, SendDeliversFramedBytesAndAStoredMessageUnchanged) {
  int port = 0;
  const int listener = ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  std::string received;
  // The socket is listening before the thread starts, so the send below cannot come too early,
  // even if the thread has not reached accept yet.
  std::thread peer([&] {
    const int connection = ::accept(listener, nullptr, nullptr);
    char buffer[65536];
    // TCP may deliver the message in pieces, so the loop reads on until the text ends with the
    // MLLP end block, 0x1C and a carriage return. A closed connection or an error ends it as well.
    while (received.size() < 2 || received.compare(received.size() - 2, 2, "\x1C\r") != 0) {
      const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
    }
    const std::string answer = "\x0BMSH|^~\\&|ACK\rMSA|AA|CTLP00001\r\x1C\r";
    ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(connection);
  });
  dialogs.hl7Port = static_cast<unsigned>(port);
  SendRecords({Imported(1)});
  // The join must come before received is read: the thread writes the string without a lock.
  peer.join();
  ::close(listener);
  // The frame is 0x0B before the message and 0x1C, 0x0D after it; the bytes between are those of
  // the order as it was imported.
  EXPECT_EQ(received, "\x0B" + OrderBytes(Order(1)) + "\x1C\r");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"The message was sent successfully"});
  EXPECT_EQ(desktop.inputHolds, 1) << "the answer is awaited with the window answering";
  EXPECT_EQ(dialogs.Count("Receiving"), 0);
}

// A record imported and then corrected in the editor once went out as its stored message, with the
// values the operator had corrected away; one never edited keeps its stored message.
TEST_F(RecordCommandsTest, AnEditedRecordIsBuiltFromItsValuesAndAnUneditedOneKeepsItsMessage) {
  const WorklistItem imported = Stored(Imported(1));
  ReceivingParty kept;
  EXPECT_EQ(HL7TextForTransfer(imported, kept), imported.MESSAGE);
  WorklistItem withGeneratedUid = imported;
  withGeneratedUid.STUDY_INSTANCE_UID = "1.2.3.4";  // the store made one: the message gave none
  EXPECT_EQ(HL7TextForTransfer(withGeneratedUid, kept), imported.MESSAGE);
  EXPECT_EQ(dialogs.Count("Receiving"), 0);

  struct Case {
    const char* what;
    void (*edit)(WorklistItem&);
  };
  // Any of these changes must make the stored message out of date. PRE_MEDICATION shows that this
  // holds even for a value that the new text does not carry.
  const Case cases[] = {
      {"name", [](WorklistItem& r) { r.PATIENT_NAME = "ROE^RICHARD"; }},
      {"birth date", [](WorklistItem& r) { r.PATIENT_BIRTHDATE = "19800202"; }},
      {"medical alerts", [](WorklistItem& r) { r.MEDICAL_ALERTS = "LATEX"; }},
      {"a column a built message leaves out", [](WorklistItem& r) { r.PRE_MEDICATION = "ASPIRIN"; }},
  };
  // The party answered for the first edited record stays in kept and serves the later cases too,
  // so the same two fields are expected in every text.
  dialogs.receivingApplication = "RIS";
  dialogs.receivingFacility = "RAD";
  for (const Case& c : cases) {
    WorklistItem edited = imported;
    c.edit(edited);
    const std::string text = HL7TextForTransfer(edited, kept);
    EXPECT_NE(text, imported.MESSAGE) << c.what;
    // Reading the text back checks the values a receiver would take from it and leaves the layout
    // of the message free to change.
    const HL7Message sent(text);
    ASSERT_EQ(sent.orders.size(), 1u) << c.what;
    EXPECT_EQ(sent.orders[0].item.PATIENT_NAME, edited.PATIENT_NAME) << c.what;
    EXPECT_EQ(sent.orders[0].item.PATIENT_BIRTHDATE, edited.PATIENT_BIRTHDATE) << c.what;
    EXPECT_EQ(ReceivingFields(text), Fields("RIS", "RAD")) << c.what;
    WorklistItem copied = edited;
    // Emptied so that a copy that writes nothing cannot pass on the text of the case before.
    desktop.clipboard.clear();
    CopyRecordToClipboard(copied);
    EXPECT_EQ(HL7Message(desktop.clipboard).orders.at(0).item.PATIENT_NAME, edited.PATIENT_NAME) << c.what;
  }
}

TEST_F(RecordCommandsTest, SendToTheOwnHL7PortAppliesTheOrdersAndAsksForTheReceivingPartyOnce) {
  const int port = FreeLoopbackPort();
  StartServer("RerazWorklistServer", "1.0", 0, "RERAZ", port, true, databasePath_);  // "Send Acknowledgement"
  WaitForState([port] { return LoopbackPortAnswers(port); });
  dialogs.hl7Port = static_cast<unsigned>(port);
  WorklistItem edited = Imported(3);
  edited.PATIENT_NAME = "ROE^RICHARD";
  edited.PATIENT_BIRTHDATE = "19800202";
  // One record of each kind: the first goes out as its stored message, the second is built for
  // lack of one, the third is built because it was edited.
  SendRecords({Imported(1), HandMade(2), edited});
  ShutdownServer();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"The 3 messages were sent successfully"});
  // The host is asked for once, before the records, and the receiving party once, although two of
  // the three messages have to be built.
  EXPECT_EQ(dialogs.opened, (std::vector<std::string>{"HL7Host", "Receiving"}));
  const std::vector<WorklistItem> rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].PATIENT_ID, "P00001");
  EXPECT_EQ(rows[1].PATIENT_ID, "P00002");
  EXPECT_EQ(ReceivingFields(rows[1].MESSAGE), Fields("REC_APP", "REC_APP"));
  // The imported record corrected since arrives as corrected.
  EXPECT_EQ(rows[2].PATIENT_ID, "P00003");
  EXPECT_EQ(rows[2].PATIENT_NAME, "ROE^RICHARD");
  EXPECT_EQ(rows[2].PATIENT_BIRTHDATE, "19800202");
}

TEST_F(RecordCommandsTest, AnUnreachableHostGivesAMessagePerRecordUntilCancel) {
  // The connection is refused at once, so the test does not have to wait for a timeout.
  dialogs.hl7Port = static_cast<unsigned>(FreeLoopbackPort());  // nothing listens there
  const std::vector<WorklistItem> records = {Imported(1), Imported(2), Imported(3)};
  SendRecords(records);
  // Three records give three messages and no closing count, as none was sent. The double lets the
  // run go on after each failure until the test queues a cancel.
  ASSERT_EQ(desktop.messages.size(), 3u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(desktop.messages[i].text,
              "The message could not be sent\nThe connection to the receiver could not be made\n\n"
              "Patient Name: " +
                  records[i].PATIENT_NAME + "\nPatient ID: " + records[i].PATIENT_ID +
                  "\nAccession Number: " + records[i].ACCESSION_NUMBER);
  }
  EXPECT_EQ(desktop.messages[0].buttons, MessageButtons::OkCancel);
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Error);
  desktop.messages.clear();
  // Cancelling the first failure ends the run, so the other two records are not tried.
  desktop.messageAnswers = {IDCANCEL};
  SendRecords(records);
  EXPECT_EQ(desktop.messages.size(), 1u);
  desktop.messages.clear();
  // Cancelling the host dialog ends the command before anything is sent, and without a message.
  dialogs.results["HL7Host"] = {IDCANCEL};
  SendRecords(records);
  EXPECT_TRUE(desktop.messages.empty());
}

// The receiver's answer decides: a refused record is named with the receiver's code and text, the
// operator may go on, and the end counts the records taken.
TEST_F(RecordCommandsTest, ARefusedRecordIsNamedWithTheReceiversAnswer) {
  int port = 0;
  const int listener = ListenOnLoopback(port, 4);
  ASSERT_GE(listener, 0);
  const std::vector<std::string> codes = {"AA", "AR", "AA"};
  std::thread peer([&] {
    int record = 0;
    // Each record comes over a connection of its own, so the peer accepts once per code and starts
    // with an empty buffer each time.
    for (const std::string& code : codes) {
      const int connection = ::accept(listener, nullptr, nullptr);
      ++record;
      std::string received;
      char buffer[65536];
      while (!MllpEndsWithEndBlock(received)) {
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        received.append(buffer, static_cast<std::size_t>(count));
      }
      // Each answer names the record's own message, as a receiver's MSA-2 does.
      const std::string answer = "\x0BMSH|^~\\&|ACK\rMSA|" + code + "|CTLP0000" + std::to_string(record) +
                                 "|unknown patient\r\x1C\r";
      ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  });
  dialogs.hl7Port = static_cast<unsigned>(port);
  const std::vector<WorklistItem> records = {Imported(1), Imported(2), Imported(3)};
  SendRecords(records);
  peer.join();
  ::close(listener);
  // Accepted records give no message of their own. The codes AA, AR, AA therefore leave two texts:
  // the refusal of the second record, and the closing count of 2 out of 3.
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{
                                "The receiver refused the message\nAR: unknown patient\n\nPatient Name: " +
                                    records[1].PATIENT_NAME + "\nPatient ID: " + records[1].PATIENT_ID +
                                    "\nAccession Number: " + records[1].ACCESSION_NUMBER,
                                "2 of 3 messages were sent successfully"}));
  EXPECT_EQ(desktop.messages[0].buttons, MessageButtons::OkCancel);
  // The window is held once per record, for the refused one as well.
  EXPECT_EQ(desktop.inputHolds, 3);
}

TEST_F(RecordCommandsTest, PythonHL7ServerReceivesTheExactMessage) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  const int port = FreeLoopbackPort();
  const std::string out = folder_ + "received.bin";
  const pid_t server = SpawnProgram(
      {"/usr/bin/python3", RERAZ_SOURCE_DIR "/tests/manager/hl7_receiver.py", std::to_string(port), out});
  WaitForState([port] { return LoopbackPortAnswers(port); });
  dialogs.hl7Port = static_cast<unsigned>(port);
  WorklistItem record = Imported(1);
  // The umlaut lies outside ASCII, so the comparison below also covers the conversion from UTF-8
  // to the default character set.
  record.MESSAGE = OrderText(Order(1)) + "NTE|1||M\xC3\xBCller\r";
  SendRecords({record});
  // The receiver's file is read after its process has ended, when it can no longer be half
  // written.
  int status = 0;
  ::waitpid(server, &status, 0);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"The message was sent successfully"});
  EXPECT_EQ(ReadFile(out), ConvertMessageToCharset(record.MESSAGE, DefaultCharset()));
}

// Export.

TEST_F(RecordCommandsTest, ExportProposalIsABareFileName) {
  struct Case {
    std::string name;
    std::string accession;
    std::string proposal;
  };
  // Characters that do not belong in a file name become spaces. The slashes of "../etc/DOE" go
  // this way, so a patient name cannot lead to another folder; the tab and the 0x7F become one
  // space each, and the last one stays before ".txt". Without an accession number the brackets are
  // left out too.
  const Case cases[] = {
      {"DOE^JOHN", "A123", "DOE JOHN (A123).txt"},
      {"DOE^JOHN", "", "DOE JOHN.txt"},
      {"../etc/DOE", "A/1", ".. etc DOE (A 1).txt"},
      {"DOE\tJOHN\x7F", "", "DOE JOHN .txt"},
  };
  for (const Case& c : cases) {
    WorklistItem record;
    record.PATIENT_NAME = c.name;
    record.ACCESSION_NUMBER = c.accession;
    EXPECT_EQ(ExportFileNameProposal(record), c.proposal) << c.name;
  }
}

// The export left the allergies and medical alerts out: an order exported and read back had none.
TEST_F(RecordCommandsTest, ExportWritesEachAllergyAsAnAL1AndReadsBackAsTheRecord) {
  desktop.saveAnswers = {folder_ + "allergies.txt"};
  WorklistItem record = HandMade(1);
  // One field holds several entries, parted by a backslash: here PENICILLIN, IODINE CONTRAST and
  // LATEX. Each becomes an AL1 segment, and reading the file back must join them in the same
  // order.
  record.ALLERGIES = record.MEDICAL_ALERTS = "PENICILLIN\\IODINE CONTRAST\\LATEX";
  ExportRecords({record});
  const std::string text = ConvertMessageFromCharset(ReadFile(folder_ + "allergies.txt"), DefaultCharset());
  EXPECT_NE(text.find("AL1|||PENICILLIN||||\r\nAL1|||IODINE CONTRAST||||\r\nAL1|||LATEX||||\r\n"),
            std::string::npos)
      << text;
  const HL7Message exported(text);
  ASSERT_EQ(exported.orders.size(), 1u);
  EXPECT_EQ(exported.orders[0].item.ALLERGIES, record.ALLERGIES);
  EXPECT_EQ(exported.orders[0].item.MEDICAL_ALERTS, record.MEDICAL_ALERTS);
  EXPECT_EQ(exported.orders[0].item.PATIENT_ID, record.PATIENT_ID);
}

TEST_F(RecordCommandsTest, ExportWritesTheBytesNeverWorldWritableAndStopsAtACancel) {
  // With a umask of 0 the mode of the new file is decided by the export code alone. The umask
  // belongs to the whole process, so it is put back right after the export, before an ASSERT can
  // leave the test.
  const mode_t previous = ::umask(0);
  // The second path lies in a folder that does not exist. That file fails with a message, and the
  // export still goes on to the third record.
  desktop.saveAnswers = {folder_ + "one.txt", folder_ + "no-folder/two.txt", folder_ + "three.txt"};
  WorklistItem record = Imported(1);
  record.PATIENT_NAME = "DOE^JOHN";
  record.ACCESSION_NUMBER = "A123";
  ExportRecords({record, Imported(2), Imported(3)});
  ::umask(previous);
  ASSERT_EQ(desktop.saveRequests.size(), 3u);
  EXPECT_EQ(desktop.saveRequests[0].initialPath, "DOE JOHN (A123).txt");
  EXPECT_EQ(desktop.saveRequests[0].filter, "Text Files (*.txt)|*.txt||");
  // The first record was edited since its import: its file holds the edit; the third its message.
  const HL7Message exported(ConvertMessageFromCharset(ReadFile(folder_ + "one.txt"), DefaultCharset()));
  ASSERT_EQ(exported.orders.size(), 1u);
  EXPECT_EQ(exported.orders[0].item.PATIENT_NAME, "DOE^JOHN");
  EXPECT_EQ(exported.orders[0].item.ACCESSION_NUMBER, "A123");
  // The third record was not edited, so its file holds the bytes of the order message unchanged.
  EXPECT_EQ(ReadFile(folder_ + "three.txt"), OrderBytes(Order(3)));
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"The file could not be created"});
  struct stat status {};
  ASSERT_EQ(::stat((folder_ + "three.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0664u);  // umask 0, less the world's write

  desktop.saveRequests.clear();
  // An empty answer stands for a cancelled save dialog. It ends the whole export: one request is
  // made for three records.
  desktop.saveAnswers = {std::nullopt};
  ExportRecords({Imported(4), Imported(5), Imported(6)});
  EXPECT_EQ(desktop.saveRequests.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "P00004.txt"));
}

}  // namespace

// Regression: with the manager serving, each connection it opened (a record command, an order, a
// modality's search) dropped the locks its other connections held on the database, so the next
// outside program to close its connection deleted the write-ahead log under them: what the manager
// stored after that was seen by its window and through its port, by no other program, and would have
// been lost with the manager.
TEST_F(RecordCommandsTest, WithTheManagerServingAnOutsideReaderLeavesItsLogAndSeesEveryRecord) {
  if (RunCommand("command -v findscu && command -v sqlite3").empty()) GTEST_SKIP() << "no findscu or sqlite3";
  const int dicomPort = FreeLoopbackPort();
  const int hl7Port = FreeLoopbackPort();
  StartServer("RerazWorklistServer", "1.0", dicomPort, "RERAZ", hl7Port, true, databasePath_);
  WaitForState([&] { return LoopbackPortAnswers(dicomPort) && LoopbackPortAnswers(hl7Port); });
  // Every call starts a sqlite3 process that opens the database, runs the query and closes its
  // connection again. Its errors are joined to the output, so a failed query shows up in the
  // comparison.
  const auto outside = [&](const std::string& query) {
    return RunCommand("sqlite3 '" + databasePath_ + "' \"" + query + "\" 2>&1");
  };

  dialogs.editorEdits = {[](WorklistItem& r) { r = Order(1); }};
  EXPECT_TRUE(CreateRecord());
  {
    // The order comes in through the server's HL7 port, the second way of storing a record. The
    // acknowledgement is read before the test goes on, and the scope closes the connection.
    MllpPeer peer(hl7Port);
    ASSERT_TRUE(peer.Send("\x0b" + OrderBytes(Order(2)) + "\x1c\r"));
    EXPECT_NE(peer.Answer().find("MSA|AA|"), std::string::npos);
  }
  // More searches at once than the server keeps connections for: it opens new ones.
  std::vector<pid_t> finds;
  // The searches are started without waiting for one another, so that they overlap; their exit
  // codes are gathered afterwards.
  for (int i = 0; i < 30; ++i)
    finds.push_back(SpawnQuietly(
        {"findscu", "-W", "-aec", "RERAZ", "-k", "PatientID", "127.0.0.1", std::to_string(dicomPort)}));
  for (const pid_t find : finds) {
    int status = -1;
    ASSERT_EQ(waitpid(find, &status, 0), find);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(Rows().size(), 2u);  // the list's own read
  // POSIX file locks belong to a process, and closing any descriptor of a file drops all the locks
  // the process holds on it. The server runs in this process, so its own id must still be the
  // holder after all the connections above.
  EXPECT_EQ(DatabaseLockHolder(databasePath_), ::getpid());
  EXPECT_EQ(IndexLockHolder(databasePath_), ::getpid());
  EXPECT_EQ(outside("SELECT count(*) FROM WORKLIST"), "2\n");
  // The last SQLite connection to close removes the log and its index. That both are still there
  // after the outside query shows that sqlite3 saw the manager's lock and did not take itself for
  // the last one.
  EXPECT_TRUE(std::filesystem::exists(databasePath_ + "-wal"));
  EXPECT_TRUE(std::filesystem::exists(databasePath_ + "-shm"));

  // Edited and imported after the outside reader's close: a new outside connection reads them.
  dialogs.editorEdits = {[](WorklistItem& r) { r.MODALITY = "MR"; }};
  EXPECT_EQ(EditRecord(Rows().at(0), nullptr), RecordEdit::Updated);
  EXPECT_EQ(ImportHL7MessageFile(File("order.hl7", OrderBytes(Order(3)))), 1);
  // Read by a new process: the edit shows as MR in the first row, and the order imported after it
  // is there as P00003.
  EXPECT_EQ(outside("SELECT PATIENT_ID, MODALITY FROM WORKLIST ORDER BY PATIENT_ID"),
            "P00001|MR\nP00002|CT\nP00003|CT\n");
  EXPECT_EQ(outside("PRAGMA integrity_check"), "ok\n");
  // The server stays up through the outside queries, as the test is about programs that read while
  // the manager is serving.
  ShutdownServer();
}
