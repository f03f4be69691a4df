/*
 * Drives the worklist record dialog and its value editor through real widgets and checks what they
 * show, store and return. Each test builds a record, creates the dialog in one of its modes,
 * clicks buttons or double-clicks rows, and then reads the list cells, the dialog result and
 * m_record. Nested modal dialogs block the code that opens them, so their answer is queued before
 * the step that opens them. Message boxes are read from desktop.messages, which keeps growing
 * within a test until it is cleared.
 */
#include "manager/dialogs/CDlgWorklistItem.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <map>

#include "dicom/DateTimeDisplay.h"
#include "manager/dialogs/CDlgHL7Viewer.h"
#include "manager/dialogs/CDlgWLEditValue.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/CEditDisabled.h"
#include "manager/ui/CListColor.h"
#include "tests/support/WidgetFixture.h"

namespace {

// Fields not set here, such as PATIENT_SEX and ALLERGIES, stay as WorklistItem makes them. The
// message separates its segments with a bare carriage return, which the viewer test relies on.
// Many expectations below repeat these literals, so a changed value here must be changed there
// too.
WorklistItem SampleRecord(bool withMessage) {
  WorklistItem record;
  record.WORKLIST_PRKEY = 42;
  record.PATIENT_ID = "ID1";
  record.PATIENT_NAME = "DOE^JANE";
  record.CHARACTER_SET = "ISO_IR 192";
  record.MODALITY = "CT";
  record.START_DATE = "20261215";
  record.START_TIME = "093000";
  record.REQUESTED_PROCEDURE_ID = "RP1";
  if (withMessage) record.MESSAGE = "MSH|^~\\&|RIS\rPID|1||ID1||DOE^JANE";
  return record;
}

// OK, "View HL7 Message...", "Create Study UI" and Cancel, in template order.
constexpr int kButtonIds[] = {IDOK, CDlgWorklistItem::kViewMessageId, CDlgWorklistItem::kCreateStudyUidId,
                              IDCANCEL};

// What the value editor was opened with.
struct EditorOpened {
  std::string label;
  std::string value;
  // Starts at a value that is neither 0 nor 1, so a comparison with either one fails if no editor
  // filled it in.
  int allowEmpty = -1;
};

// The helpers find controls by id and work on a dialog whose Create() has already run, since the
// controls are looked up in the dialog itself.
class WorklistEditorTest : public WidgetFixture {
 protected:
  static QPushButton* Button(MCDialogEx& dialog, int id) { return dialog.ControlAs<QPushButton>(id); }
  static CListColor* List(CDlgWorklistItem& dialog) {
    return dialog.ControlAs<CListColor>(CDlgWorklistItem::kFieldListId);
  }
  static std::string Cell(CDlgWorklistItem& dialog, int row, int column) {
    return List(dialog)->item(row, column)->text().toStdString();
  }

  // The visible ones of OK, "View HL7 Message...", "Create Study UI" and Cancel, left to right.
  static std::vector<int> VisibleButtons(CDlgWorklistItem& dialog) {
    std::vector<QPushButton*> visible;
    // isHidden() tells whether the button itself was hidden, so the answer does not depend on the
    // dialog being on screen, as isVisible() would.
    for (int id : kButtonIds)
      if (!Button(dialog, id)->isHidden()) visible.push_back(Button(dialog, id));
    // Sorting by position makes the expected lists check the order on screen and not the order of
    // kButtonIds.
    std::sort(visible.begin(), visible.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    std::vector<int> ids;
    // A control's object name is its numeric id written as text, which is how a widget is turned
    // back into an id.
    for (QPushButton* button : visible) ids.push_back(button->objectName().toInt());
    return ids;
  }

  // Runs `answer` on the next modal dialog once the current step opened it; true when one opened.
  static void AnswerNextModal(std::function<void(QWidget*)> answer, bool* opened) {
    *opened = false;
    // A zero timer fires at the next turn of an event loop. If the step opens a modal dialog, that
    // turn happens inside the dialog's own loop while the caller is still blocked. If nothing
    // opens, the timer waits for the caller's processEvents() and leaves `opened` false. Either
    // way `opened`, and whatever `answer` refers to, must live until then.
    QTimer::singleShot(0, [answer, opened] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        *opened = true;
        answer(modal);
      }
    });
  }

  // Double-clicks the value cell of `row` as a user would.
  static void DoubleClickRow(CDlgWorklistItem& dialog, int row) {
    CListColor* list = List(dialog);
    // The rectangle is in viewport coordinates, so the mouse events go to the viewport and not to
    // the list.
    const QRect cell = list->visualItemRect(list->item(row, 1));
    // The press before selects the row, as the first click of a user's double click does.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  }

  // Opens the value editor on `row` and answers it with `value` (OK) or cancels it.
  static EditorOpened EditorSeen(CDlgWorklistItem& dialog, int row, std::optional<std::string> value) {
    EditorOpened seen;
    bool opened = false;
    AnswerNextModal(
        [&seen, value](QWidget* modal) {
          // The cast yields null for any other kind of dialog, so the check below also proves
          // which dialog was opened.
          auto* editor = qobject_cast<CDlgWLEditValue*>(modal);
          ASSERT_NE(editor, nullptr);
          seen.label = editor->m_label;
          seen.value = editor->ControlAs<QLineEdit>(CDlgWLEditValue::kValueId)->text().toStdString();
          seen.allowEmpty = editor->m_allowEmpty;
          // No value means cancel, whereas an empty string is typed and confirmed with OK. The
          // values seen are recorded before this point, so a cancelled edit still reports them.
          if (!value) return static_cast<QDialog*>(editor)->reject();
          editor->ControlAs<QLineEdit>(CDlgWLEditValue::kValueId)->setText(QString::fromStdString(*value));
          editor->ControlAs<QPushButton>(IDOK)->click();
        },
        &opened);
    dialog.OnFieldDoubleClick(row);
    // Runs the timer if no editor opened, before `seen` and `opened`, which it refers to, go out
    // of scope.
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened) << "no editor for row " << row;
    return seen;
  }
};

}  // namespace

TEST_F(WorklistEditorTest, ModesShowTheirButtonsNoteCaptionAndResult) {
  // Where the buttons stand in the template: mode 4 with a message moves nothing.
  CDlgWorklistItem reference(4, SampleRecord(true));
  reference.Create();
  std::map<int, QRect> place;
  for (int id : kButtonIds) place[id] = Button(reference, id)->geometry();
  // These edges give the expected positions when buttons are hidden. Were the create button at x
  // 300 and 100 wide, the message button would take over 300 to 400 and OK would end at 296. With
  // no message, OK itself would end at 400. Mode 4 without a message keeps the create button, so
  // OK ends where the message button did.
  const int createLeft = place[CDlgWorklistItem::kCreateStudyUidId].x();
  const int createRight = createLeft + place[CDlgWorklistItem::kCreateStudyUidId].width();
  const int viewRight =
      place[CDlgWorklistItem::kViewMessageId].x() + place[CDlgWorklistItem::kViewMessageId].width();
  const int okRight = place[IDOK].x() + place[IDOK].width();

  constexpr int V = CDlgWorklistItem::kViewMessageId, S = CDlgWorklistItem::kCreateStudyUidId;
  struct Case {
    int mode;
    bool message;
    const char* caption;
    std::vector<int> buttons;
    int okRightEdge;  // -1: no OK
    bool note;
    bool editable;
    int result;  // of the button that accepts: OK, or in mode 5 the Cancel labelled "OK"
  };
  // Every mode from 0 to 5 appears once with a message and once without. Only modes 0 and 4 are
  // editable and show the note, and only mode 4 offers the create button.
  const Case cases[] = {
      {0, true, "Create New Worklist Record", {IDOK, V, IDCANCEL}, createLeft - 4, true, true, IDOK},
      {0, false, "Create New Worklist Record", {IDOK, IDCANCEL}, createRight, true, true, IDOK},
      {1, true, "Import Worklist Record", {IDOK, V, IDCANCEL}, createLeft - 4, false, false, IDOK},
      {1, false, "Import Worklist Record", {IDOK, IDCANCEL}, createRight, false, false, IDOK},
      {2, true, "Update Worklist Record", {IDOK, V, IDCANCEL}, createLeft - 4, false, false, IDOK},
      {2, false, "Update Worklist Record", {IDOK, IDCANCEL}, createRight, false, false, IDOK},
      {3, true, "Delete Worklist Record", {IDOK, V, IDCANCEL}, createLeft - 4, false, false, IDOK},
      {3, false, "Delete Worklist Record", {IDOK, IDCANCEL}, createRight, false, false, IDOK},
      {4, true, "Edit Worklist Record", {IDOK, V, S, IDCANCEL}, okRight, true, true, IDOK},
      {4, false, "Edit Worklist Record", {IDOK, S, IDCANCEL}, viewRight, true, true, IDOK},
      {5, true, "View Worklist Record", {V, IDCANCEL}, -1, false, false, IDCANCEL},
      {5, false, "View Worklist Record", {IDCANCEL}, -1, false, false, IDCANCEL},
  };
  // Only two texts have a translation, so the other captions are expected in English. Mode 5 needs
  // both: its caption is translated, and its Cancel button carries the translated "OK".
  UseFixtureLanguage({{"View Worklist Record", "Voir l'enregistrement"}, {"OK", "D'accord"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.message ? " with" : " without")
                                    << " a message");
    CDlgWorklistItem dialog(c.mode, SampleRecord(c.message));
    dialog.Create();
    dialog.show();
    EXPECT_EQ(VisibleButtons(dialog), c.buttons);
    // Mode 5 has no OK button, and its -1 skips these checks. In the other modes OK may only move
    // sideways: its size and height on the dialog stay as in the template.
    if (c.okRightEdge >= 0) {
      const QRect ok = Button(dialog, IDOK)->geometry();
      EXPECT_EQ(ok.x() + ok.width(), c.okRightEdge);
      EXPECT_EQ(ok.size(), place[IDOK].size());
      EXPECT_EQ(ok.y(), place[IDOK].y());
    }
    // Wherever the create button is hidden and there is a message, the message button takes over
    // its exact rectangle.
    if (c.message && c.mode != 4) {
      EXPECT_EQ(Button(dialog, V)->geometry(), place[CDlgWorklistItem::kCreateStudyUidId]);
    }
    EXPECT_EQ(!dialog.ControlAs<QLabel>(CDlgWorklistItem::kRequiredNoteId)->isHidden(), c.note);
    const std::string caption = c.mode == 5 ? "Voir l'enregistrement" : c.caption;
    EXPECT_EQ(dialog.windowTitle().toStdString(), caption);
    EXPECT_EQ(dialog.ControlAs<CButtonColor>(CDlgWorklistItem::kTitleBarId)->Caption(), caption);
    EXPECT_EQ(Button(dialog, IDCANCEL)->text().toStdString(), c.mode == 5 ? "D'accord" : "Cancel");
    // The required mark is part of the cell text and appears only in the editable modes, so code
    // that compares field names has to allow for it.
    EXPECT_EQ(Cell(dialog, 0, 0), c.editable ? "PATIENT ID (*)" : "PATIENT ID");
    EXPECT_EQ(Cell(dialog, 20, 0), "SCHEDULED_PERFORMING_PHYSICIAN_NAME");
    EXPECT_EQ(List(dialog)->rowCount(), 30);

    // A real double click on PATIENT SEX opens the value editor only where fields can be edited.
    bool opened = false;
    // The editor is rejected, so the record stays as it was for the button click below. In
    // read-only modes the timer finds no modal dialog and `opened` stays false.
    AnswerNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); }, &opened);
    DoubleClickRow(dialog, 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, c.editable);

    Button(dialog, c.mode == 5 ? IDCANCEL : IDOK)->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), c.result);
  }
  // Checked once after all the cases: none of them, accepting or closing, may have raised a
  // message box.
  EXPECT_TRUE(desktop.messages.empty());
}

TEST_F(WorklistEditorTest, RowsAreShownOnAlternatingGreys) {
  CDlgWorklistItem dialog(5, SampleRecord(false));
  dialog.Create();
  EXPECT_EQ(List(dialog)->columnCount(), 2);
  // The shade depends on both row and column: cell (0, 1) and cell (1, 0) share the middle grey,
  // with the darker one before them and white after them.
  EXPECT_EQ(List(dialog)->item(0, 0)->background().color(), QColor(0xF0, 0xF0, 0xF0));
  EXPECT_EQ(List(dialog)->item(0, 1)->background().color(), QColor(0xF8, 0xF8, 0xF8));
  EXPECT_EQ(List(dialog)->item(1, 0)->background().color(), QColor(0xF8, 0xF8, 0xF8));
  EXPECT_EQ(List(dialog)->item(1, 1)->background().color(), QColor(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(List(dialog)->item(1, 1)->foreground().color(), QColor(Qt::black));
  EXPECT_EQ(Cell(dialog, 18, 1), FormatDicomDate("20261215"));
  EXPECT_EQ(Cell(dialog, 19, 1), "09:30:00");
  // The columns share the list's width less 30 pixels as 280 to 400.
  const int share = List(dialog)->contentsRect().width() - 30;
  // 680 is 280 plus 400. With 500 pixels inside the list the share is 470, and 280 * 470 / 680 =
  // 193.5, which the cast cuts to 193.
  EXPECT_EQ(List(dialog)->columnWidth(0), static_cast<int>(280.0 * share / 680));
}

TEST_F(WorklistEditorTest, OkInsistsOnPatientIdThenPatientName) {
  UseFixtureLanguage({{"The field \"PATIENT ID\" is empty", "Champ ID vide"}});
  // These are the two editable modes, the ones that mark required fields.
  for (int mode : {0, 4}) {
    CDlgWorklistItem dialog(mode, WorklistItem{});
    dialog.Create();
    dialog.show();
    // Messages from the previous mode are still in the list, and the counts below start from zero.
    desktop.messages.clear();
    Button(dialog, IDOK)->click();
    ASSERT_EQ(desktop.messages.size(), 1u) << "only the first missing field is named";
    EXPECT_EQ(desktop.messages[0].text, "Champ ID vide");
    EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(desktop.messages[0].buttons, MessageButtons::Ok);
    EXPECT_TRUE(dialog.isVisible());

    // The record is changed directly, without the value editor, so the next click shows that OK
    // judges m_record and not the text in the cells.
    dialog.m_record.PATIENT_ID = " ";
    Button(dialog, IDOK)->click();
    ASSERT_EQ(desktop.messages.size(), 2u);
    EXPECT_EQ(desktop.messages[1].text, "The field \"PATIENT NAME\" is empty");
    EXPECT_TRUE(dialog.isVisible());

    dialog.m_record.PATIENT_NAME = " ";
    Button(dialog, IDOK)->click();
    // The count stays at two because this click is accepted without a message. The remaining
    // fields are still as WorklistItem{} made them, so OK asks for nothing beyond these two.
    EXPECT_EQ(desktop.messages.size(), 2u);
    EXPECT_EQ(dialog.result(), IDOK) << "blanks count as a value";
  }
}

TEST_F(WorklistEditorTest, EditedValuesFollowTheirFieldRules) {
  CDlgWorklistItem dialog(0, SampleRecord(false));
  dialog.Create();

  // Typed in lower case on purpose: the modality is stored and shown in capitals.
  const EditorOpened modality = EditorSeen(dialog, 15, "mr");
  EXPECT_EQ(modality.label, "MODALITY");
  EXPECT_EQ(modality.value, "CT");
  EXPECT_EQ(modality.allowEmpty, 1);
  EXPECT_EQ(dialog.m_record.MODALITY, "MR");
  EXPECT_EQ(Cell(dialog, 15, 1), "MR");

  const EditorOpened date = EditorSeen(dialog, 18, "20270102");
  EXPECT_EQ(date.value, "20261215") << "the stored text, not the date as shown";
  EXPECT_EQ(dialog.m_record.START_DATE, "20270102");
  EXPECT_EQ(Cell(dialog, 18, 1), FormatDicomDate("20270102"));

  // Rows 0, 1 and 28 refuse an empty value and row 29 allows one. Each of these edits is
  // cancelled, so the rule is read without touching the record.
  const EditorOpened id = EditorSeen(dialog, 0, std::nullopt);
  EXPECT_EQ(id.label, "PATIENT ID") << "without the required mark";
  EXPECT_EQ(id.allowEmpty, 0);
  EXPECT_EQ(EditorSeen(dialog, 1, std::nullopt).allowEmpty, 0);
  EXPECT_EQ(EditorSeen(dialog, 28, std::nullopt).allowEmpty, 0)
      << "REQUESTED PROCEDURE ID, though not marked";
  EXPECT_EQ(EditorSeen(dialog, 29, std::nullopt).allowEmpty, 1);
  EXPECT_EQ(dialog.m_record.PATIENT_ID, "ID1") << "a cancelled edit changes nothing";

  // The empty string is confirmed with OK here, unlike the cancelled edits above, and this field
  // accepts it.
  EditorSeen(dialog, 3, "");
  EXPECT_EQ(dialog.m_record.PATIENT_SEX, "");
}

TEST_F(WorklistEditorTest, ValueEditorRefusesAnEmptyRequiredValue) {
  UseFixtureLanguage({{"The value cannot be null", "Valeur obligatoire"}, {"Edit Value", "Modifier"}});
  CDlgWLEditValue editor;
  editor.m_label = "PATIENT ID";
  editor.m_value = "ID1";
  editor.m_allowEmpty = 0;
  editor.Create();
  editor.show();
  auto* edit = editor.ControlAs<QLineEdit>(CDlgWLEditValue::kValueId);
  // The title bar keeps the English text although the language has an entry for it, while the
  // refusal below is translated.
  EXPECT_EQ(editor.ControlAs<CButtonColor>(CDlgWLEditValue::kTitleBarId)->Caption(), "Edit Value");
  EXPECT_EQ(editor.ControlAs<QLabel>(CDlgWLEditValue::kLabelId)->text(), "PATIENT ID");
  // The whole value is selected on opening, so typing replaces it.
  EXPECT_EQ(edit->selectedText(), "ID1");

  edit->setText("");
  Button(editor, IDOK)->click();
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0].text, "Valeur obligatoire");
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Error);
  EXPECT_TRUE(editor.isVisible());
  EXPECT_EQ(edit->text(), "ID1") << "the value it opened with comes back";
  EXPECT_EQ(edit->selectedText(), "ID1");

  edit->setText("ID2");
  Button(editor, IDOK)->click();
  EXPECT_EQ(editor.result(), IDOK);
  EXPECT_EQ(editor.m_value, "ID2");

  // Leaves m_allowEmpty at its default, which permits an empty value.
  CDlgWLEditValue optional;
  optional.m_value = "x";
  optional.Create();
  optional.ControlAs<QLineEdit>(CDlgWLEditValue::kValueId)->setText("");
  Button(optional, IDOK)->click();
  EXPECT_EQ(optional.result(), IDOK);
  EXPECT_EQ(optional.m_value, "");
}

// A date and a time typed in the editor are stored as DICOM stores them; what cannot be read is
// refused, the typing kept to mend.
TEST_F(WorklistEditorTest, TypedStartDateAndTimeAreStoredInDicomForm) {
  constexpr int kStartDateRow = 18, kStartTimeRow = 19;
  CDlgWorklistItem dialog(4, SampleRecord(false));
  dialog.Create();
  EditorSeen(dialog, kStartDateRow, "2026-12-16");
  EditorSeen(dialog, kStartTimeRow, "09:30");
  // The separators are dropped on storing: 2026-12-16 becomes 20261216 and 09:30 becomes 0930. No
  // seconds are added, so the list shows 09:30 again and not 09:30:00.
  EXPECT_EQ(dialog.m_record.START_DATE, "20261216");
  EXPECT_EQ(dialog.m_record.START_TIME, "0930");
  EXPECT_EQ(List(dialog)->item(kStartDateRow, 1)->text().toStdString(), FormatDicomDate("20261216"));
  EXPECT_EQ(List(dialog)->item(kStartTimeRow, 1)->text().toStdString(), "09:30");
  // In the form the list shows it, too.
  EditorSeen(dialog, kStartDateRow, FormatDicomDate("20270102"));
  EXPECT_EQ(dialog.m_record.START_DATE, "20270102");

  CDlgWLEditValue editor;
  editor.m_value = "20261216";
  // The display kind is what makes the editor check its text as a date. The dialog is bypassed
  // here, so the test sets it itself.
  editor.m_display = FieldDisplay::Date;
  editor.Create();
  editor.show();
  auto* edit = editor.ControlAs<QLineEdit>(CDlgWLEditValue::kValueId);
  // The shape is right but there is no month 13, so the refusal must come from the date's value
  // and not only its pattern.
  edit->setText("2026-13-01");
  Button(editor, IDOK)->click();
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_NE(desktop.messages[0].text.find("The value is not a date"), std::string::npos);
  EXPECT_EQ(desktop.messages[0].icon, MessageIcon::Error);
  EXPECT_TRUE(editor.isVisible());
  // This differs from an empty required value, where the editor puts back the value it opened
  // with.
  EXPECT_EQ(edit->text(), "2026-13-01") << "the typing stays to be mended";
  edit->setText("");
  Button(editor, IDOK)->click();
  EXPECT_EQ(editor.result(), IDOK) << "a date may be emptied";
  EXPECT_EQ(editor.m_value, "");
}

TEST_F(WorklistEditorTest, EachStudyUidIsNewUnderTheEditorsRoot) {
  CDlgWorklistItem dialog(4, SampleRecord(true));
  // This starting value lies outside the expected root, so the prefix check below also proves that
  // the first click replaced it.
  dialog.m_record.STUDY_INSTANCE_UID = "1.2.3";
  dialog.Create();
  Button(dialog, CDlgWorklistItem::kCreateStudyUidId)->click();
  const std::string first = dialog.m_record.STUDY_INSTANCE_UID;
  Button(dialog, CDlgWorklistItem::kCreateStudyUidId)->click();
  const std::string second = dialog.m_record.STUDY_INSTANCE_UID;
  EXPECT_NE(first, second);
  for (const std::string& uid : {first, second})
    EXPECT_TRUE(uid.starts_with("1.2.300.31415926.48261.1.2.")) << uid;
  // The cell must follow the record after each click, while the modality row keeps its value.
  EXPECT_EQ(Cell(dialog, 9, 1), second);
  EXPECT_EQ(Cell(dialog, 15, 1), "CT");
}

TEST_F(WorklistEditorTest, CharacterSetMessageAndKeyPassThrough) {
  const WorklistItem given = SampleRecord(true);
  CDlgWorklistItem dialog(4, given);
  dialog.Create();
  dialog.show();
  // One field is edited first, so the record returned by OK has been through a change and the
  // checks show that the rest survived it.
  EditorSeen(dialog, 8, "PENICILLIN");
  Button(dialog, IDOK)->click();
  ASSERT_EQ(dialog.result(), IDOK);
  EXPECT_EQ(dialog.m_record.ALLERGIES, "PENICILLIN");
  EXPECT_EQ(dialog.m_record.WORKLIST_PRKEY, given.WORKLIST_PRKEY);
  EXPECT_EQ(dialog.m_record.CHARACTER_SET, given.CHARACTER_SET);
  EXPECT_EQ(dialog.m_record.MESSAGE, given.MESSAGE);
}

// An order's allergies are several values, "\\" between them: the list and the value editor show
// every one, and the editor hands back the list as typed.
TEST_F(WorklistEditorTest, EveryAllergyAndMedicalAlertIsShownAndEditedAsOneList) {
  constexpr int kMedicalAlertsRow = 7, kAllergiesRow = 8;
  // Each doubled backslash is a single one in the string, so this holds three values with two
  // separators.
  const std::string three = "PENICILLIN\\IODINE CONTRAST\\LATEX";
  WorklistItem record = SampleRecord(true);
  record.MEDICAL_ALERTS = record.ALLERGIES = three;
  CDlgWorklistItem dialog(4, record);
  dialog.Create();
  dialog.show();
  EXPECT_EQ(Cell(dialog, kMedicalAlertsRow, 1), three);
  EXPECT_EQ(Cell(dialog, kAllergiesRow, 1), three);
  // The new text replaces the old list as a whole: IODINE CONTRAST and LATEX come back in the
  // order typed, and PENICILLIN is gone.
  EXPECT_EQ(EditorSeen(dialog, kAllergiesRow, "LATEX\\IODINE CONTRAST").value, three);
  EXPECT_EQ(dialog.m_record.ALLERGIES, "LATEX\\IODINE CONTRAST");
  EXPECT_EQ(Cell(dialog, kAllergiesRow, 1), "LATEX\\IODINE CONTRAST");
  // Both fields began with the same text, so this shows that editing one row leaves the other
  // alone.
  EXPECT_EQ(dialog.m_record.MEDICAL_ALERTS, three);
}

TEST_F(WorklistEditorTest, ViewHL7MessageOpensTheViewerOnTheRecordsMessage) {
  CDlgWorklistItem dialog(5, SampleRecord(true));
  dialog.Create();
  std::string shown;
  bool opened = false;
  AnswerNextModal(
      [&shown](QWidget* modal) {
        auto* viewer = qobject_cast<CDlgHL7Viewer*>(modal);
        ASSERT_NE(viewer, nullptr);
        shown = viewer->ControlAs<CEditDisabled>(CDlgHL7Viewer::kTextId)->Text();
        // Closing the viewer ends its modal loop; until then the click on the message button does
        // not return.
        viewer->ControlAs<QPushButton>(IDCANCEL)->click();
      },
      &opened);
  Button(dialog, CDlgWorklistItem::kViewMessageId)->click();
  EXPECT_TRUE(opened);
  // The viewer shows each carriage return as a carriage return and line feed, a change made for
  // display alone.
  EXPECT_EQ(shown, "MSH|^~\\&|RIS\r\nPID|1||ID1||DOE^JANE");
  EXPECT_EQ(dialog.m_record.MESSAGE, SampleRecord(true).MESSAGE) << "the record keeps its message as stored";
}

// A press soon after a click at the same place reaches the list as that click's double click alone,
// with no press of its own: on a busy desktop the operator's click on MODALITY, Ctrl+Home, then a double
// click on MODALITY opened the editor on PATIENT ID, the row Ctrl+Home had made current, and the
// operator's value went there.
TEST_F(WorklistEditorTest, ADoubleClickEditsTheRowDoubleClickedWhereverKeysMovedTheCurrentRow) {
  CDlgWorklistItem dialog(0, SampleRecord(false));
  dialog.Create();
  CListColor* list = List(dialog);
  const QPoint modality = list->visualItemRect(list->item(15, 1)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, modality);
  QTest::keyClick(list, Qt::Key_Home, Qt::ControlModifier);
  // The test means something only if the current row has really moved away from MODALITY, so it
  // stops here otherwise.
  ASSERT_EQ(list->currentRow(), 0);

  EditorOpened seen;
  bool opened = false;
  AnswerNextModal(
      [&seen](QWidget* modal) {
        seen.label = qobject_cast<CDlgWLEditValue*>(modal)->m_label;
        static_cast<QDialog*>(modal)->reject();
      },
      &opened);
  // Built by hand because QTest::mouseDClick also sends ordinary presses, which would make the row
  // current again before the double click arrived.
  QMouseEvent doubleClick(QEvent::MouseButtonDblClick, modality, list->viewport()->mapToGlobal(modality),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
  // The editor opens and is answered before this call returns.
  QApplication::sendEvent(list->viewport(), &doubleClick);
  QCoreApplication::processEvents();
  ASSERT_TRUE(opened);
  EXPECT_EQ(seen.label, "MODALITY");
  EXPECT_EQ(list->currentRow(), 15) << "the row edited is the row shown selected";
}
