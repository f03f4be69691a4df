// The field mapping dialog: its 29 rows against the process-wide table, OK's change rule, Cancel
// leaving the table in force when it opened, import and export of mapping files, the sample viewer,
// and orders from python3-hl7's mllp_send mapped by the table confirmed or kept.
#include "manager/dialogs/CDlgWLFieldMapping.h"

#include <sys/stat.h>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "manager/dialogs/QtDialogFactory.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/CEditDisabled.h"
#include "platform/Files.h"
#include "tests/manager/ManagerTestFixture.h"
#include "tests/support/AnotherUser.h"
#include "tests/support/DialogFactoryDouble.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/MllpPeer.h"
#include "tests/support/PeerProcesses.h"
#include "tests/support/ScopedFileSizeLimit.h"

namespace {

using Column = HL7MappedColumn;

// The form's rows as the dialog must show them, written out here apart from the dialog's own table,
// so a control id or column mixed up in either shows.
struct FormRow {
  const char* label;
  Column column;
  int segmentId, positionId, componentId;
};
const FormRow kFormRows[] = {
    {"PATIENT ID:", Column::PATIENT_ID, 1080, 1216, 1217},
    {"PATIENT NAME:", Column::PATIENT_NAME, 1081, 1218, 1219},
    {"PATIENT BIRTHDATE:", Column::PATIENT_BIRTHDATE, 1082, 1220, 1221},
    {"PATIENT SEX:", Column::PATIENT_SEX, 1083, 1222, 1223},
    {"PATIENT TELEPHONE NUMBER:", Column::PATIENT_TELEPHONE_NUMBER, 1077, 1263, 1264},
    {"PATIENT ADDRESS:", Column::PATIENT_ADDRESS, 1078, 1265, 1266},
    {"MEDICAL ALLERTS:", Column::MEDICAL_ALERTS, 1101, 1274, 1275},
    {"ALLERGIES:", Column::ALLERGIES, 1102, 1276, 1277},
    {"PRE-MEDICATION:", Column::PRE_MEDICATION, 1103, 1278, 1279},
    {"SCHEDULED PROCEDURE STATUS:", Column::SCHEDULED_PROCEDURE_STATUS, 1093, 1247, 1248},
    {"ACCESSION NUMBER:", Column::ACCESSION_NUMBER, 1084, 1224, 1225},
    {"NAME OF PHYSICIAN READING STUDY:", Column::NAME_OF_PHYSICIAN_READING_STUDY, 1089, 1234, 1235},
    {"REQUESTING PHYSICIAN NAME:", Column::REQUESTING_PHYSICIAN_NAME, 1092, 1245, 1246},
    {"REFERRING PHYSICIAN NAME:", Column::REFERRING_PHYSICIAN_NAME, 1100, 1260, 1261},
    {"REQUESTED PROCEDURE DESCRIPTION:", Column::REQUESTED_PROCEDURE_DESCRIPTION, 1097, 1255, 1256},
    {"MODALITY:", Column::MODALITY, 1085, 1226, 1227},
    {"START DATE - TIME:", Column::START_DATE, 1091, 1228, 1229},
    {"SCHEDULED PERFORMING PHYSICIAN NAME:", Column::SCHEDULED_PERFORMING_PHYSICIAN_NAME, 1086, 1230, 1231},
    {"SCHEDULED PROCEDURE STEP DESCRIPTION:", Column::SCHEDULED_PROCEDURE_STEP_DESCRIPTION, 1105, 1282, 1283},
    {"SCHEDULED PROCEDURE STEP COMMENTS:", Column::SCHEDULED_PROCEDURE_STEP_COMMENTS, 1106, 1269, 1270},
    {"SCHEDULED PROCEDURE STEP ID:", Column::SCHEDULED_PROCEDURE_STEP_ID, 1095, 1251, 1252},
    {"SCHEDULED STATION AE TITLE:", Column::SCHEDULED_STATION_AE_TITLE, 1094, 1249, 1250},
    {"SCHEDULED STATION NAME:", Column::SCHEDULED_STATION_NAME, 1087, 1241, 1242},
    {"SCHEDULED PROCEDURE STEP LOCATION:", Column::SCHEDULED_PROCEDURE_STEP_LOCATION, 1107, 1271, 1272},
    {"REQUESTED PROCEDURE ID:", Column::REQUESTED_PROCEDURE_ID, 1088, 1243, 1244},
    {"REQUESTED PROCEDURE PRIORITY:", Column::REQUESTED_PROCEDURE_PRIORITY, 1096, 1253, 1254},
    {"REQUESTED CONTRAST AGENT:", Column::REQUESTED_CONTRAST_AGENT, 1104, 1280, 1281},
    {"STUDY INSTANCE UID: ", Column::STUDY_INSTANCE_UID, 1090, 1232, 1233},
    {"STUDY DESCRIPTION: ", Column::STUDY_DESCRIPTION, 1075, 1267, 1268},
};
// The form's two columns, top to bottom, as rows of kFormRows.
const int kLeftColumn[] = {0, 1, 2, 3, 4, 5, 10, 15, 6, 7, 8, 16, 11, 12, 13};
const int kRightColumn[] = {14, 24, 25, 26, 17, 9, 20, 18, 19, 21, 22, 23, 27, 28};

constexpr const char* kMappingFilter = "HL7 Field Mapping Files (*.hfm)|*.hfm||";

class FieldMappingTest : public ManagerDialogTest {
 protected:
  void SetUp() override {
    ManagerDialogTest::SetUp();
    std::filesystem::create_directories(DataFolder());
    SetDialogFactory(&dialogs_);
  }
  void TearDown() override {
    SetDialogFactory(nullptr);
    ManagerDialogTest::TearDown();
  }

  QComboBox* Segment(CDlgWLFieldMapping& dialog, const FormRow& row) {
    return dialog.ControlAs<QComboBox>(row.segmentId);
  }
  QLineEdit* Edit(CDlgWLFieldMapping& dialog, int id) { return dialog.ControlAs<QLineEdit>(id); }
  void Click(CDlgWLFieldMapping& dialog, int id) { dialog.ControlAs<QPushButton>(id)->click(); }

  // The entry a row's controls show.
  HL7FieldMappingEntry Shown(CDlgWLFieldMapping& dialog, const FormRow& row) {
    return {Segment(dialog, row)->currentIndex(), Edit(dialog, row.positionId)->text().toInt(),
            Edit(dialog, row.componentId)->text().toInt()};
  }
  // The whole table the rows show.
  HL7FieldMapping ShownTable(CDlgWLFieldMapping& dialog) {
    HL7FieldMapping shown;
    for (const FormRow& row : kFormRows) shown[row.column] = Shown(dialog, row);
    return shown;
  }
  void Type(CDlgWLFieldMapping& dialog, const FormRow& row, HL7FieldMappingEntry entry) {
    Segment(dialog, row)->setCurrentIndex(entry.segment);
    Edit(dialog, row.positionId)->setText(QString::number(entry.field));
    Edit(dialog, row.componentId)->setText(QString::number(entry.component));
  }

  static HL7FieldMapping Current() { return *g_HL7FieldMapping.Snapshot(); }

  // A table unlike the start-up and the built-in ones, saved as a mapping file at `path`.
  static HL7FieldMapping SaveOtherTable(const std::string& path) {
    const HL7FieldMapping before = Current();
    HL7FieldMapping other = before;
    other[Column::PATIENT_ID] = {HL7_PID, 2, 0};
    other[Column::MODALITY] = {HL7_OBR, 24, 2};
    g_HL7FieldMapping.Publish(other);
    EXPECT_EQ(SaveFieldMapping(path), HFM_DONE);
    g_HL7FieldMapping.Publish(before);
    return other;
  }

  std::vector<std::pair<std::string, MessageIcon>> Messages() const {
    std::vector<std::pair<std::string, MessageIcon>> shown;
    for (const RecordedMessage& message : desktop.messages) shown.emplace_back(message.text, message.icon);
    return shown;
  }

  std::string WriteBytes(const std::string& name, const std::string& bytes) {
    const std::string path = folder_.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static bool HaveMllpSend() {
    return ::access("/usr/bin/python3", X_OK) == 0 && ::access("/usr/bin/mllp_send", R_OK) == 0;
  }
  // The program's own HL7 port, on a free port over the data folder's database; 0 when it fails.
  int ServeHL7() {
    const int port = FreeLoopbackPort();
    if (!theApp.CreateWorklistDatabase() || !theApp.CreateServiceLogFile() ||
        !StartServer(kServerCoreName, "1", 0, "RERAZ", port, 1, g_ServerStrings[kServerDatabasePath]) ||
        WaitForListenerBind(g_HL7Listener, 30000) != 0)
      return 0;
    return port;
  }
  // Sends the order file with python3-hl7's mllp_send; the order is accepted.
  void SendWithMllpSend(int port, const std::string& order) {
    const std::string ack = order + ".ack";
    EXPECT_EQ(RunProgram({"/usr/bin/python3", "/usr/bin/mllp_send", "--loose", "--port", std::to_string(port),
                          "--file", order, "127.0.0.1"},
                         ack),
              0);
    EXPECT_NE(ReadFile(ack).find("MSA|AA"), std::string::npos) << ReadFile(ack);
  }

  // The order of DOE^JANE (PID-2 ALT-9^^^HOSP, PID-3 P-7, ORC-2 A-1) with the OBR fields behind
  // OBR-4 given, sent with mllp_send to the port: the rows of DOE stored then.
  std::vector<WorklistItem> StoredFromMllpSend(int port, const std::string& obrAfterField4) {
    const std::string order =
        WriteBytes("order.hl7",
                   "MSH|^~\\&|RIS|RADIOLOGY|RERAZ|HOSP|20261215080000||ORM^O01|CTL1|P|2.3.1\r"
                   "PID|1|ALT-9^^^HOSP|P-7||DOE^JANE||19700101|F\r"
                   "ORC|NW|A-1\r"
                   "OBR|1|A-1||S-1^CT HEAD" +
                       obrAfterField4 + "\r");
    SendWithMllpSend(port, order);
    return WaitForWorklistRows(BuildWorklistSelect("DOE", "", "", "", "", "", "", ""));
  }

  // Order `n` of DOE^JANE^Q (PID-2 ALT-n, PID-3 P-n, ORC-2 A-n, OBR-3 FIL-n) sent over MLLP to the
  // port and answered AA: its row as the intake stored it (found by either patient id).
  WorklistItem StoredOrder(int port, int n) {
    const std::string id = std::to_string(n);
    const std::string order = "MSH|^~\\&|RIS|RADIOLOGY|RERAZ|HOSP|20261215080000||ORM^O01|CTL" + id +
                              "|P|2.3.1\rPID|1|ALT-" + id + "|P-" + id +
                              "||DOE^JANE^Q||19700101|F\rORC|NW|A-" + id + "\rOBR|1|A-" + id + "|FIL-" + id +
                              "|S-1^CT HEAD\r";
    MllpPeer peer(port);
    EXPECT_TRUE(peer.Connected() && peer.Send("\x0b" + order + "\x1c\r"));
    EXPECT_NE(peer.Answer().find("\rMSA|AA|CTL" + id), std::string::npos);
    for (const WorklistItem& row :
         WaitForWorklistRows(BuildWorklistSelect("", "", "", "", "", "", "", ""), n))
      if (row.PATIENT_ID == "P-" + id || row.PATIENT_ID == "ALT-" + id) return row;
    ADD_FAILURE() << "order " << n << " not stored";
    return {};
  }
  // Stored as the start-up table maps it: the whole name, the ids of PID-3 and ORC-2.
  static void ExpectStartUpMapping(const WorklistItem& row, int n) {
    EXPECT_EQ(row.PATIENT_NAME, "DOE^JANE^Q");
    EXPECT_EQ(row.PATIENT_ID, "P-" + std::to_string(n));
    EXPECT_EQ(row.ACCESSION_NUMBER, "A-" + std::to_string(n));
  }

  DialogFactoryDouble dialogs_;
};

TEST_F(FieldMappingTest, TheFormShowsTheRowsInItsTwoColumnsUnderTheTranslatedTitle) {
  UseFixtureLanguage({{"Database To HL7 Field Mapping", "Correspondance des champs"}, {"Segment", "Segm."}});
  CDlgWLFieldMapping dialog;
  dialog.Create();
  EXPECT_EQ(dialog.ControlAs<CButtonColor>(CDlgWLFieldMapping::kHeaderId)->Caption(),
            "Correspondance des champs");

  const auto label = [&](const char* text) -> QLabel* {
    for (QLabel* each : dialog.findChildren<QLabel*>())
      if (each->text() == QString::fromUtf8(text).trimmed()) return each;  // shown translated, so trimmed
    return nullptr;
  };
  int columnsSeen = 0;
  for (const auto& column : {std::vector<int>(std::begin(kLeftColumn), std::end(kLeftColumn)),
                             std::vector<int>(std::begin(kRightColumn), std::end(kRightColumn))}) {
    SCOPED_TRACE(columnsSeen++ == 0 ? "left column" : "right column");
    const QComboBox* above = nullptr;
    for (int row : column) {
      const FormRow& form = kFormRows[row];
      SCOPED_TRACE(form.label);
      QLabel* text = label(form.label);
      QComboBox* segment = Segment(dialog, form);
      ASSERT_TRUE(text && segment);
      // The label, its list and its two edits stand on one line, in that order.
      EXPECT_LT(std::abs(text->geometry().center().y() - segment->geometry().center().y()), 6);
      EXPECT_LT(text->geometry().right(), segment->x());
      EXPECT_LT(segment->geometry().right(), Edit(dialog, form.positionId)->x());
      EXPECT_LT(Edit(dialog, form.positionId)->geometry().right(), Edit(dialog, form.componentId)->x());
      if (above) {
        EXPECT_EQ(segment->x(), above->x());
        EXPECT_GT(segment->y(), above->geometry().bottom());
      }
      above = segment;
      ASSERT_EQ(segment->count(), 9);
      EXPECT_EQ(segment->itemText(8), "OBX");
      EXPECT_EQ(Shown(dialog, form), Current()[form.column]) << "loaded from the table";
    }
  }
  EXPECT_EQ(dialog.findChildren<QComboBox*>().size(), 29);
  EXPECT_EQ(dialog.findChildren<QLineEdit*>().size(), 58);
  EXPECT_EQ(Segment(dialog, kFormRows[0])->x(), Segment(dialog, kFormRows[2])->x());
  EXPECT_GT(Segment(dialog, kFormRows[14])->x(), Segment(dialog, kFormRows[0])->x());
  int headers = 0;
  for (QLabel* each : dialog.findChildren<QLabel*>()) headers += each->text() == "Segm." ? 1 : 0;
  EXPECT_EQ(headers, 2) << "one heading over each column, translated";
}

// Each row set to values no other row has: the confirmed table holds them in the row's own column.
TEST_F(FieldMappingTest, DistinctRowsLandInTheirOwnColumnsOnOk) {
  CDlgWLFieldMapping dialog;
  dialog.Create();
  for (int row = 0; row < 29; ++row) Type(dialog, kFormRows[row], {row % 9, 100 + row, 200 + row});
  Click(dialog, IDOK);
  EXPECT_EQ(dialog.result(), IDOK);
  const HL7FieldMapping confirmed = Current();
  for (int row = 0; row < 29; ++row) {
    SCOPED_TRACE(kFormRows[row].label);
    EXPECT_EQ(confirmed[kFormRows[row].column], (HL7FieldMappingEntry{row % 9, 100 + row, 200 + row}));
  }
}

TEST_F(FieldMappingTest, OkGivesIdokOnlyForAChangedTable) {
  const FormRow& sex = kFormRows[3];
  {
    CDlgWLFieldMapping dialog;
    dialog.Create();
    Click(dialog, IDOK);
    EXPECT_EQ(dialog.result(), IDCANCEL) << "nothing changed";
  }
  {
    CDlgWLFieldMapping dialog;
    dialog.Create();
    const HL7FieldMappingEntry opened = Shown(dialog, sex);
    Type(dialog, sex, {opened.segment, opened.field, opened.component + 1});
    Type(dialog, sex, opened);
    Click(dialog, IDOK);
    EXPECT_EQ(dialog.result(), IDCANCEL) << "a change reverted";
    EXPECT_EQ(Current(), HL7FieldMapping::StartUpValues());
  }
  {
    CDlgWLFieldMapping dialog;
    dialog.Create();
    Click(dialog, CDlgWLFieldMapping::kLoadDefaultId);
    EXPECT_EQ(Shown(dialog, kFormRows[1]), HL7FieldMapping::ResetValues()[Column::PATIENT_NAME]);
    EXPECT_EQ(Current(), HL7FieldMapping::StartUpValues()) << "shown, not in force";
    Click(dialog, IDOK);
    EXPECT_EQ(dialog.result(), IDOK) << "the built-in table differs from the start-up one";
    EXPECT_EQ(Current(), HL7FieldMapping::ResetValues());
    g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());
    ASSERT_EQ(LoadFieldMapping(DataFolder() + "Worklist.hfm"), HFM_DONE) << "saved by the OK";
    EXPECT_EQ(Current(), HL7FieldMapping::ResetValues());
  }
  {
    // A segment past the list shows none and stays what it was.
    HL7FieldMapping odd = Current();
    odd[Column::PATIENT_SEX] = {12, 8, 1};
    g_HL7FieldMapping.Publish(odd);
    CDlgWLFieldMapping dialog;
    dialog.Create();
    EXPECT_EQ(Segment(dialog, sex)->currentIndex(), -1);
    Click(dialog, IDOK);
    EXPECT_EQ(dialog.result(), IDCANCEL);
    EXPECT_EQ(Current(), odd);
  }
}

TEST_F(FieldMappingTest, ANonIntegerStopsOkAndExport) {
  CDlgWLFieldMapping dialog;
  dialog.Create();
  dialog.show();
  for (const char* text : {"x", "-1", ""}) {
    SCOPED_TRACE(text);
    desktop.messages.clear();
    Edit(dialog, kFormRows[5].componentId)->setText(text);
    Edit(dialog, kFormRows[0].positionId)->setText("9");
    Click(dialog, IDOK);
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
    EXPECT_EQ(Messages(), (std::vector<std::pair<std::string, MessageIcon>>{
                              {"Please enter a positive integer.", MessageIcon::Warning}}));
    desktop.saveAnswers.push_back(folder_.File("refused.hfm"));
    Click(dialog, CDlgWLFieldMapping::kExportId);
    EXPECT_FALSE(std::filesystem::exists(folder_.File("refused.hfm")));
    EXPECT_EQ(Current(), HL7FieldMapping::StartUpValues()) << "nothing changed";
  }
}

// Cancel went back to the default mapping file, or to the built-in table when there was none.
// Cancel, Escape and the close box leave the table that was in force when the dialog opened,
// whatever Import or Load Default showed meanwhile, and whatever the default file holds.
TEST_F(FieldMappingTest, CancelLeavesTheTableInForceWhenTheDialogOpened) {
  const std::string imported = folder_.File("imported.hfm");
  const HL7FieldMapping importedTable = SaveOtherTable(imported);
  const auto cancelAfter = [&](int changeId, const std::function<void(CDlgWLFieldMapping&)>& cancel) {
    const HL7FieldMapping opening = Current();
    CDlgWLFieldMapping dialog;
    dialog.Create();
    dialog.show();
    if (changeId == CDlgWLFieldMapping::kImportId) desktop.openAnswers.push_back(imported);
    QTest::mouseClick(dialog.ControlAs<QPushButton>(changeId), Qt::LeftButton);
    EXPECT_NE(ShownTable(dialog), opening) << "the change is shown";
    EXPECT_EQ(Current(), opening) << "and not in force";
    cancel(dialog);
    EXPECT_EQ(dialog.result(), IDCANCEL);
    EXPECT_EQ(Current(), opening);
  };
  const std::pair<const char*, std::function<void(CDlgWLFieldMapping&)>> cancels[] = {
      {"Cancel",
       [](CDlgWLFieldMapping& d) { QTest::mouseClick(d.ControlAs<QPushButton>(IDCANCEL), Qt::LeftButton); }},
      {"Escape", [](CDlgWLFieldMapping& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"the close box", [](CDlgWLFieldMapping& d) { d.close(); }},
  };
  for (const auto& [how, cancel] : cancels) {
    SCOPED_TRACE(how);
    ASSERT_EQ(Current(), HL7FieldMapping::StartUpValues()) << "no default mapping file";
    cancelAfter(CDlgWLFieldMapping::kImportId, cancel);
    cancelAfter(CDlgWLFieldMapping::kLoadDefaultId, cancel);
  }

  // A default file that differs from the table in force is not what Cancel puts back either.
  HL7FieldMapping stored = HL7FieldMapping::StartUpValues();
  stored[Column::ACCESSION_NUMBER] = {HL7_OBR, 3, 1};
  g_HL7FieldMapping.Publish(stored);
  ASSERT_EQ(SaveFieldMapping(DataFolder() + "Worklist.hfm"), HFM_DONE);
  g_HL7FieldMapping.Publish(importedTable);
  cancelAfter(CDlgWLFieldMapping::kLoadDefaultId, cancels[0].second);
  EXPECT_EQ(Current(), importedTable);
}

// After a Cancel the program's own HL7 port stores an order's whole patient name as before, also
// when the table imported meanwhile took the family name alone.
TEST_F(FieldMappingTest, AfterCancelAnOrderOverMllpIsStoredAsBefore) {
  if (!HaveMllpSend()) GTEST_SKIP() << "no python3-hl7's mllp_send under /usr/bin";
  const int port = ServeHL7();
  ASSERT_NE(port, 0);
  ASSERT_FALSE(std::filesystem::exists(DataFolder() + "Worklist.hfm"));
  const std::string familyNameOnly = folder_.File("family-name-only.hfm");
  g_HL7FieldMapping.Publish(HL7FieldMapping::ResetValues());
  ASSERT_EQ(SaveFieldMapping(familyNameOnly), HFM_DONE);
  g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());

  for (const bool import : {false, true}) {
    SCOPED_TRACE(import ? "Import, then Cancel" : "Cancel");
    CDlgWLFieldMapping dialog;
    dialog.Create();
    dialog.show();
    if (import) {
      desktop.openAnswers.push_back(familyNameOnly);
      QTest::mouseClick(dialog.ControlAs<QPushButton>(CDlgWLFieldMapping::kImportId), Qt::LeftButton);
    }
    QTest::mouseClick(dialog.ControlAs<QPushButton>(IDCANCEL), Qt::LeftButton);

    const std::string id = import ? "P-2" : "P-1";
    const std::string order =
        WriteBytes("order-" + id + ".hl7",
                   "MSH|^~\\&|RIS|RADIOLOGY|RERAZ|HOSP|20261215080000||ORM^O01|" + id + "|P|2.3.1\rPID|1||" +
                       id + "||DOE^JOHN||19700101|M\rORC|NW|" + id + "\rOBR|1|" + id + "||S-1^CT HEAD\r");
    SendWithMllpSend(port, order);
    const std::vector<WorklistItem> rows =
        WaitForWorklistRows(BuildWorklistSelect("", id, "", "", "", "", "", ""));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].PATIENT_NAME, "DOE^JOHN");
  }
}

// Import and Load Default put their tables in force at once: an order that arrived while one was
// shown was stored with it (PATIENT_NAME as DOE alone, another order's ids), and after an OK whose
// save failed the edited table mapped orders until the next start. The table in force changes only
// when OK has saved the rows; meanwhile the program's own HL7 port maps every order with it.
TEST_F(FieldMappingTest, OrdersArrivingWhileTheDialogIsOpenAreMappedByTheTableInForce) {
  // The orders' database outside the data folder, which the failed save below makes read-only.
  std::filesystem::create_directories(folder_.File("orders"));
  WriteProfileString(kSettingsSection, "Database File", folder_.File("orders/WorklistDB.db"));
  const int port = ServeHL7();
  ASSERT_NE(port, 0);
  const std::string otherIds = folder_.File("other-ids.hfm");
  HL7FieldMapping other = HL7FieldMapping::StartUpValues();
  other[Column::PATIENT_ID] = {HL7_PID, 2, 0};
  other[Column::ACCESSION_NUMBER] = {HL7_OBR, 3, 1};
  ASSERT_EQ(SaveFieldMapping(otherIds, other), HFM_DONE);
  const std::string defaultFile = DataFolder() + "Worklist.hfm";
  {
    CDlgWLFieldMapping dialog;
    dialog.Create();
    dialog.show();
    QTest::mouseClick(dialog.ControlAs<QPushButton>(CDlgWLFieldMapping::kLoadDefaultId), Qt::LeftButton);
    ASSERT_EQ(ShownTable(dialog), HL7FieldMapping::ResetValues());
    ExpectStartUpMapping(StoredOrder(port, 1), 1);
    desktop.openAnswers.push_back(otherIds);
    QTest::mouseClick(dialog.ControlAs<QPushButton>(CDlgWLFieldMapping::kImportId), Qt::LeftButton);
    ASSERT_EQ(ShownTable(dialog), other);
    ExpectStartUpMapping(StoredOrder(port, 2), 2);
    QTest::mouseClick(dialog.ControlAs<QPushButton>(IDCANCEL), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), IDCANCEL);
  }
  ExpectStartUpMapping(StoredOrder(port, 3), 3);
  EXPECT_FALSE(std::filesystem::exists(defaultFile));

  CDlgWLFieldMapping dialog;
  dialog.Create();
  dialog.show();
  QTest::mouseClick(dialog.ControlAs<QPushButton>(CDlgWLFieldMapping::kLoadDefaultId), Qt::LeftButton);
  {
    const ReadOnlyDataFolder readOnly(root_, DataFolder());
    const FileAccessOfAnotherUser operatorAccount;
    QTest::mouseClick(dialog.ControlAs<QPushButton>(IDOK), Qt::LeftButton);
  }
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"The file could not be created\n" + defaultFile +
                                                        ": Permission denied"});
  EXPECT_TRUE(dialog.isVisible()) << "a failed save keeps the dialog open";
  EXPECT_EQ(ShownTable(dialog), HL7FieldMapping::ResetValues()) << "with the edits";
  EXPECT_EQ(Current(), HL7FieldMapping::StartUpValues()) << "and the table in force as it was";
  EXPECT_FALSE(std::filesystem::exists(defaultFile));
  ExpectStartUpMapping(StoredOrder(port, 4), 4);

  messages_.shown.clear();
  QTest::mouseClick(dialog.ControlAs<QPushButton>(IDOK), Qt::LeftButton);
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"The file saved successfully"});
  EXPECT_EQ(dialog.result(), IDOK);
  EXPECT_EQ(Current(), HL7FieldMapping::ResetValues());
  EXPECT_EQ(StoredOrder(port, 5).PATIENT_NAME, "DOE") << "the saved table maps the next order";
  g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());
  ASSERT_EQ(LoadFieldMapping(defaultFile), HFM_DONE);
  EXPECT_EQ(Current(), HL7FieldMapping::ResetValues());
}

// An imported file whose entries name no place said "The file loaded successfully" alone, though
// their columns would stay empty: each is named beneath, as the service names it in the journal.
TEST_F(FieldMappingTest, AnImportedFilesEntriesThatNameNoPlaceAreNamed) {
  HL7FieldMapping odd = HL7FieldMapping::StartUpValues();
  odd[Column::PATIENT_NAME] = {HL7_PID, -1, 0};
  odd[Column::MODALITY] = {12, 18, 1};
  const std::string path = folder_.File("odd.hfm");
  ASSERT_EQ(SaveFieldMapping(path, odd), HFM_DONE);
  CDlgWLFieldMapping dialog;
  dialog.Create();
  desktop.openAnswers.push_back(path);
  Click(dialog, CDlgWLFieldMapping::kImportId);
  EXPECT_EQ(Messages(), (std::vector<std::pair<std::string, MessageIcon>>{
                            {"The file loaded successfully\nthe field mapping " + path +
                                 ": entry 2 names field -1: PATIENT_NAME stays empty\nthe field mapping " +
                                 path + ": entry 12 names segment 12: MODALITY stays empty",
                             MessageIcon::Warning}}));
  EXPECT_EQ(Edit(dialog, kFormRows[1].positionId)->text(), "4294967295");
  EXPECT_EQ(Segment(dialog, kFormRows[15])->currentIndex(), -1);

  desktop.messages.clear();
  ASSERT_EQ(SaveFieldMapping(folder_.File("built-in.hfm"), HL7FieldMapping::ResetValues()), HFM_DONE);
  desktop.openAnswers.push_back(folder_.File("built-in.hfm"));
  Click(dialog, CDlgWLFieldMapping::kImportId);
  EXPECT_EQ(Messages(), (std::vector<std::pair<std::string, MessageIcon>>{
                            {"The file loaded successfully", MessageIcon::Information}}))
      << "a file whose every entry names a place";
}

// A cut file once put the built-in table in force behind the dialog's rows, and no message said
// what was wrong with a file.
TEST_F(FieldMappingTest, ImportShowsTheFileOrSaysWhyNotAndLeavesTheTableAsItWas) {
  const HL7FieldMapping other = SaveOtherTable(folder_.File("other.hfm"));
  std::string valid;
  ASSERT_EQ(ReadFileBytes(folder_.File("other.hfm"), valid), FileReadResult::Read);
  const std::string fifo = folder_.File("fifo.hfm");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
    std::string message;
    std::string reason;
    MessageIcon icon;
  };
  const Case cases[] = {
      {"missing", folder_.File("missing.hfm"), "The file could not be opened", "it is not there",
       MessageIcon::Error},
      {"a FIFO", fifo, "The file could not be opened", "it is a FIFO, not a regular file",
       MessageIcon::Error},
      {"cut among the entries", WriteBytes("short.hfm", valid.substr(0, 40)), "The file could not be read",
       "cut after 2 of 29 entries", MessageIcon::Error},
      {"another kind of file", WriteBytes("other.txt", "MSH|^~\\&|RIS\r" + valid),
       "The file is not a HL7 mapping file", "it does not begin with \"VHFM\"", MessageIcon::Error},
      {"a mapping file", folder_.File("other.hfm"), "The file loaded successfully", "",
       MessageIcon::Information},
  };
  const HL7FieldMapping before = Current();
  CDlgWLFieldMapping dialog;
  dialog.Create();
  Type(dialog, kFormRows[3], {HL7_PV1, 44, 4});  // typed, not yet confirmed
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    desktop.messages.clear();
    desktop.openAnswers.push_back(c.path);
    Click(dialog, CDlgWLFieldMapping::kImportId);
    EXPECT_EQ(desktop.openRequests.back().filter, kMappingFilter);
    const std::string text =
        c.reason.empty() ? c.message
                         : c.message + "\nthe field mapping " + c.path + " cannot be used: " + c.reason;
    EXPECT_EQ(Messages(), (std::vector<std::pair<std::string, MessageIcon>>{{text, c.icon}}));
    if (c.icon == MessageIcon::Error) {
      EXPECT_EQ(Shown(dialog, kFormRows[3]), (HL7FieldMappingEntry{HL7_PV1, 44, 4})) << "the rows stay";
      EXPECT_EQ(Current(), before) << "the table stays";
    }
  }
  for (const FormRow& row : kFormRows) EXPECT_EQ(Shown(dialog, row), other[row.column]) << row.label;
  EXPECT_EQ(Current(), before) << "shown, not in force";

  desktop.messages.clear();
  Click(dialog, CDlgWLFieldMapping::kImportId);  // the open dialog cancelled
  EXPECT_TRUE(desktop.messages.empty());
  EXPECT_EQ(ShownTable(dialog), other);
  EXPECT_EQ(Current(), before);
}

TEST_F(FieldMappingTest, ExportWritesTheRowsShownUnderTheNameAsTyped) {
  CDlgWLFieldMapping dialog;
  dialog.Create();
  Type(dialog, kFormRows[15], {HL7_OBR, 24, 2});
  const std::string typed = folder_.File("site mapping");
  desktop.saveAnswers.push_back(typed);
  Click(dialog, CDlgWLFieldMapping::kExportId);
  ASSERT_EQ(desktop.saveRequests.size(), 1u);
  EXPECT_EQ(desktop.saveRequests[0].filter, kMappingFilter);
  EXPECT_EQ(desktop.saveRequests[0].defaultExtension, "");
  EXPECT_EQ(Messages(), (std::vector<std::pair<std::string, MessageIcon>>{
                            {"The file saved successfully", MessageIcon::Information}}));
  EXPECT_TRUE(std::filesystem::exists(typed));
  EXPECT_FALSE(std::filesystem::exists(typed + ".hfm"));
  EXPECT_EQ(Current(), HL7FieldMapping::StartUpValues()) << "written, not in force";

  ASSERT_EQ(LoadFieldMapping(typed), HFM_DONE);
  EXPECT_EQ(Current()[Column::MODALITY], (HL7FieldMappingEntry{HL7_OBR, 24, 2}));

  desktop.messages.clear();
  desktop.saveAnswers.push_back(folder_.File("no such folder/mapping.hfm"));
  Click(dialog, CDlgWLFieldMapping::kExportId);
  EXPECT_EQ(Messages(), (std::vector<std::pair<std::string, MessageIcon>>{
                            {"The file could not be created\n" + folder_.File("no such folder/mapping.hfm") +
                                 ": No such file or directory",
                             MessageIcon::Error}}));
}

// An export wrote over the file in place, so a full disk left it cut.
TEST_F(FieldMappingTest, AnExportThatCannotBeWrittenSaysSoAndLeavesTheFileThatWasThere) {
  const std::string path = folder_.File("site.hfm");
  SaveOtherTable(path);
  std::string old;
  ASSERT_EQ(ReadFileBytes(path, old), FileReadResult::Read);
  CDlgWLFieldMapping dialog;
  dialog.Create();
  desktop.saveAnswers.push_back(path);
  // A full disk: a write that does not reach the file.
  {
    const ScopedFileSizeLimit full(100);
    ASSERT_TRUE(full.Set());
    Click(dialog, CDlgWLFieldMapping::kExportId);
  }
  EXPECT_EQ(Messages(),
            (std::vector<std::pair<std::string, MessageIcon>>{
                {"The file could not be written\n" + path + ": File too large", MessageIcon::Error}}));
  std::string after;
  ASSERT_EQ(ReadFileBytes(path, after), FileReadResult::Read);
  EXPECT_EQ(after, old);
}

TEST_F(FieldMappingTest, StudyUISetupOpensTheAutomaticStudyUIDialog) {
  CDlgWLFieldMapping dialog;
  dialog.Create();
  Click(dialog, CDlgWLFieldMapping::kStudyUISetupId);
  EXPECT_EQ(dialogs_.opened, std::vector<std::string>{"AutoStudyUI"});
}

TEST_F(FieldMappingTest, EachSampleReplacesTheViewerWhichGoesWithTheDialog) {
  g_DefaultCharsetIndex = 0;  // ISO_IR 100
  CDlgWLFieldMapping dialog;
  dialog.Create();
  dialog.show();
  const auto viewerText = [&] {
    return dialog.SampleViewer().ControlAs<CEditDisabled>(CDlgHL7Viewer::kTextId)->Text();
  };

  desktop.openAnswers.push_back(WriteBytes("empty.hl7", ""));
  Click(dialog, CDlgWLFieldMapping::kOpenSampleId);
  desktop.openAnswers.push_back(folder_.File("missing.hl7"));
  Click(dialog, CDlgWLFieldMapping::kOpenSampleId);
  EXPECT_EQ(Messages(), (std::vector<std::pair<std::string, MessageIcon>>{
                            {"The file has no data", MessageIcon::Error},
                            {"The file could not be opened", MessageIcon::Error}}));
  EXPECT_FALSE(dialog.SampleViewerExists());
  EXPECT_EQ(desktop.openRequests.back().filter, "HL7 Files (*.hl7,*.txt)|*.hl7;*.txt|All Files (*.*)|*.*||");

  desktop.messages.clear();
  desktop.openAnswers.push_back(WriteBytes("first.hl7", "MSH|^~\\&|RIS\rPID|||P-1||Jos\xe9\r"));
  Click(dialog, CDlgWLFieldMapping::kOpenSampleId);
  ASSERT_TRUE(dialog.SampleViewerExists());
  EXPECT_TRUE(dialog.SampleViewer().isVisible());
  EXPECT_FALSE(dialog.SampleViewer().isModal());
  EXPECT_NE(viewerText().find("JOS\xc3\xa9"), std::string::npos) << "read in the default character set";
  for (const int id : std::initializer_list<int>{IDOK, IDCANCEL, CDlgWLFieldMapping::kImportId,
                                                 CDlgWLFieldMapping::kOpenSampleId}) {
    const QWidget* button = dialog.ControlAs<QPushButton>(id);
    EXPECT_FALSE(dialog.SampleViewer().frameGeometry().intersects(
        QRect(button->mapToGlobal(QPoint(0, 0)), button->size())))
        << "the viewer leaves button " << id << " clear";
  }

  desktop.openAnswers.push_back(WriteBytes("second.hl7", "MSH|^~\\&|HIS\rPID|||P-2\r"));
  Click(dialog, CDlgWLFieldMapping::kOpenSampleId);
  EXPECT_TRUE(dialog.SampleViewer().isVisible());
  EXPECT_EQ(viewerText().find("P-1"), std::string::npos) << viewerText();
  EXPECT_NE(viewerText().find("MSH|^~\\&|HIS"), std::string::npos);
  EXPECT_EQ(dialog.findChildren<CDlgHL7Viewer*>().size(), 1u) << "one viewer, replaced";

  // The viewer's own Close hides it; the next sample still replaces it.
  dialog.SampleViewer().ControlAs<QPushButton>(IDCANCEL)->click();
  EXPECT_FALSE(dialog.SampleViewer().isVisible());
  desktop.openAnswers.push_back(folder_.File("first.hl7"));
  Click(dialog, CDlgWLFieldMapping::kOpenSampleId);
  EXPECT_TRUE(dialog.SampleViewer().isVisible());
  EXPECT_NE(viewerText().find("P-1"), std::string::npos);

  // A cancelled choice of the next sample still ends the one shown.
  Click(dialog, CDlgWLFieldMapping::kOpenSampleId);
  EXPECT_FALSE(dialog.SampleViewerExists());
  EXPECT_FALSE(dialog.SampleViewer().isVisible());

  desktop.openAnswers.push_back(folder_.File("second.hl7"));
  Click(dialog, CDlgWLFieldMapping::kOpenSampleId);
  Click(dialog, IDOK);
  EXPECT_FALSE(dialog.SampleViewerExists());
  EXPECT_FALSE(dialog.SampleViewer().isVisible());
  EXPECT_TRUE(desktop.messages.empty());
}

// The table confirmed by OK is the one the program's own HL7 port maps the next order with.
TEST_F(FieldMappingTest, AnOrderFromMllpSendIsMappedByTheConfirmedTable) {
  if (!HaveMllpSend()) GTEST_SKIP() << "no python3-hl7's mllp_send under /usr/bin";
  const int port = ServeHL7();
  ASSERT_NE(port, 0);

  CDlgWLFieldMapping dialog;
  dialog.Create();
  Type(dialog, kFormRows[0], {HL7_PID, 2, 0});    // PATIENT ID from PID-2, whole
  Type(dialog, kFormRows[15], {HL7_OBR, 24, 1});  // MODALITY from OBR-24
  Click(dialog, IDOK);
  ASSERT_EQ(dialog.result(), IDOK);

  const std::vector<WorklistItem> rows =
      StoredFromMllpSend(port, std::string(14, '|') + "CT" + std::string(6, '|') + "MR^EAST");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PATIENT_ID, "ALT-9^^^HOSP");
  EXPECT_EQ(rows[0].MODALITY, "MR");
}

// The default mapping file an earlier manager saved after 4294967295 or 2147483648 were typed on
// columns no order needs (stored negative) stopped the manager's own server at the upgrade: such an
// entry leaves its column empty, and orders from mllp_send are mapped by the rest of the file.
TEST_F(FieldMappingTest, AnEarlierManagersFileWithNumbersPastTheirRangeMapsOrdersFromMllpSend) {
  if (!HaveMllpSend()) GTEST_SKIP() << "no python3-hl7's mllp_send under /usr/bin";
  HL7FieldMapping site = HL7FieldMapping::StartUpValues();
  site[Column::PATIENT_ID] = {HL7_PID, 2, 0};
  site[Column::REQUESTED_CONTRAST_AGENT] = {HL7_OBR, 13, -1};                       // 4294967295 typed
  site[Column::SCHEDULED_PROCEDURE_STEP_LOCATION] = {HL7_OBR, -2147483647 - 1, 1};  // 2147483648
  g_HL7FieldMapping.Publish(site);
  ASSERT_EQ(SaveFieldMapping(DataFolder() + "Worklist.hfm"), HFM_DONE);
  g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());
  std::string fault;
  ASSERT_TRUE(LoadDefaultMappingFile(&fault)) << fault;
  EXPECT_EQ(Current(), site);
  const int port = ServeHL7();
  ASSERT_NE(port, 0);
  const std::vector<WorklistItem> rows = StoredFromMllpSend(
      port, std::string(9, '|') + "IODINE" + std::string(5, '|') + "CT" + std::string(7, '|') + "ROOM 4");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].PATIENT_ID, "ALT-9^^^HOSP");
  EXPECT_EQ(rows[0].MODALITY, "CT");
  EXPECT_EQ(rows[0].REQUESTED_CONTRAST_AGENT, "");
  EXPECT_EQ(rows[0].SCHEDULED_PROCEDURE_STEP_LOCATION, "");
}

TEST_F(FieldMappingTest, TheFactoryRunsItModallyAndGivesItsResult) {
  SetDialogFactory(nullptr);
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change ? "a row changed" : "nothing changed");
    QTimer::singleShot(0, [&] {
      auto* shown = qobject_cast<CDlgWLFieldMapping*>(QApplication::activeModalWidget());
      ASSERT_NE(shown, nullptr);
      if (change) Type(*shown, kFormRows[3], {HL7_PID, 8, 2});
      Click(*shown, IDOK);
    });
    EXPECT_EQ(QtDialogFactory().RunFieldMapping(), change ? IDOK : IDCANCEL);
  }
  EXPECT_EQ(Current()[Column::PATIENT_SEX], (HL7FieldMappingEntry{HL7_PID, 8, 2}));
}

// The viewer is a window of the mapping dialog's own (its transient child), which Qt's modality lets
// take input while the mapping runs modally; its Copy works then, and the mapping's Cancel ends both.
TEST_F(FieldMappingTest, TheSampleViewerWorksBesideTheModalDialog) {
  SetDialogFactory(nullptr);
  desktop.openAnswers.push_back(WriteBytes("sample.hl7", "MSH|^~\\&|RIS\rPID|||P-1\r"));
  QTimer::singleShot(0, [&] {
    auto* shown = qobject_cast<CDlgWLFieldMapping*>(QApplication::activeModalWidget());
    ASSERT_NE(shown, nullptr);
    Click(*shown, CDlgWLFieldMapping::kOpenSampleId);
    CDlgHL7Viewer& viewer = shown->SampleViewer();
    ASSERT_TRUE(viewer.isVisible());
    ASSERT_NE(viewer.windowHandle(), nullptr);
    EXPECT_EQ(viewer.windowHandle()->transientParent(), shown->windowHandle());
    QTest::mouseClick(viewer.ControlAs<QPushButton>(CDlgHL7Viewer::kCopyId), Qt::LeftButton);
    QTest::mouseClick(shown->ControlAs<QPushButton>(IDCANCEL), Qt::LeftButton);
    EXPECT_FALSE(viewer.isVisible());
  });
  EXPECT_EQ(QtDialogFactory().RunFieldMapping(), IDCANCEL);
  EXPECT_EQ(desktop.clipboard, "MSH|^~\\&|RIS\r\nPID|||P-1\r\n");
}

// The dialog took 2147483648 and more, which the file stores negative: the service then refused its
// own file. A number typed past what the file holds is refused naming the row and the field; one a
// file gave (stored negative by the previous version) is shown as it is and kept as it was.
TEST_F(FieldMappingTest, ANumberTypedPastWhatTheFileHoldsIsRefusedAndOneReadFromAFileIsKept) {
  HL7FieldMapping site = HL7FieldMapping::StartUpValues();
  site[Column::PATIENT_NAME] = {HL7_PID, std::numeric_limits<std::int32_t>::min(), -1};
  g_HL7FieldMapping.Publish(site);
  {
    CDlgWLFieldMapping dialog;
    dialog.Create();
    EXPECT_EQ(Edit(dialog, kFormRows[1].positionId)->text(), "2147483648");
    EXPECT_EQ(Edit(dialog, kFormRows[1].componentId)->text(), "4294967295");
    Edit(dialog, kFormRows[0].positionId)->setText("2");
    Click(dialog, IDOK);
    EXPECT_EQ(Messages(), (std::vector<std::pair<std::string, MessageIcon>>{}));
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(Current()[Column::PATIENT_NAME], site[Column::PATIENT_NAME]);
  }
  struct Case {
    const char* what;
    int row;
    bool position;
    const char* typed;
    std::string message;  // empty: taken
  };
  const std::string tooLarge = CDlgWLFieldMapping::kNumberTooLarge;
  const Case cases[] = {
      {"a position of 2147483648", 10, true, "2147483648", "\"ACCESSION_NUMBER\", Position: " + tooLarge},
      {"a component of 4294967295", 11, false, "4294967295",
       "\"NAME_OF_PHYSICIAN_READING_STUDY\", Component: " + tooLarge},
      {"a position of 2147483647", 10, true, "2147483647", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());
    desktop.messages.clear();
    CDlgWLFieldMapping dialog;
    dialog.Create();
    dialog.show();
    const FormRow& row = kFormRows[c.row];
    QLineEdit* field = Edit(dialog, c.position ? row.positionId : row.componentId);
    field->setText(c.typed);
    Click(dialog, IDOK);
    if (c.message.empty()) {
      EXPECT_EQ(Messages(), (std::vector<std::pair<std::string, MessageIcon>>{}));
      EXPECT_EQ(dialog.result(), IDOK);
      continue;
    }
    EXPECT_EQ(Messages(),
              (std::vector<std::pair<std::string, MessageIcon>>{{c.message, MessageIcon::Warning}}));
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
    EXPECT_EQ(field->selectedText(), c.typed) << "the field is given back for mending";
    desktop.saveAnswers.push_back(folder_.File("refused.hfm"));
    Click(dialog, CDlgWLFieldMapping::kExportId);
    EXPECT_FALSE(std::filesystem::exists(folder_.File("refused.hfm"))) << "no file says what was not typed";
    EXPECT_EQ(Current(), HL7FieldMapping::StartUpValues());
  }
}

// With the site's Worklist.hfm refused, the dialog showed the start-up table as the site's, and one
// edit and OK wrote it over the site's file, every entry the site had set gone without a word.
TEST_F(FieldMappingTest, ADefaultMappingFileThatCannotBeUsedIsToldAndReplacedOnlyWhenChosen) {
  const std::string path = DataFolder() + "Worklist.hfm";
  const std::string site = std::string("VHFM\6\0\0\0", 8) + std::string(120, '\1');
  std::ofstream(path, std::ios::binary) << site;
  const std::string fault = "the field mapping " + path + " cannot be used: cut after 10 of 29 entries";
  const auto bytes = [&] {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  const std::vector<std::pair<std::string, MessageIcon>> notice = {
      {std::string(kUnusableFileNotice) + "\n" + fault, MessageIcon::Warning}};
  {
    CDlgWLFieldMapping dialog;
    dialog.Create();
    dialog.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !desktop.messages.empty(); }));
    EXPECT_EQ(Messages(), notice);
    desktop.messages.clear();
    Click(dialog, IDOK);
    EXPECT_EQ(Messages(), (std::vector<std::pair<std::string, MessageIcon>>{}))
        << "nothing changed: nothing asked";
    EXPECT_EQ(dialog.result(), IDCANCEL);
  }
  desktop.messages.clear();
  CDlgWLFieldMapping dialog;
  dialog.Create();
  dialog.show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !desktop.messages.empty(); }));
  desktop.messages.clear();
  Edit(dialog, kFormRows[0].positionId)->setText("2");
  desktop.messageAnswers.push_back(IDNO);
  Click(dialog, IDOK);
  EXPECT_EQ(Messages(),
            (std::vector<std::pair<std::string, MessageIcon>>{
                {std::string(kReplaceUnusableFileQuestion) + "\n" + fault, MessageIcon::Warning}}));
  EXPECT_EQ(desktop.messages.back().buttons, MessageButtons::YesNoDefaultNo) << "Return keeps the file";
  EXPECT_TRUE(dialog.isVisible()) << "No keeps the dialog open";
  EXPECT_EQ(Current(), HL7FieldMapping::StartUpValues());
  EXPECT_EQ(bytes(), site);
  desktop.messageAnswers.push_back(IDYES);
  Click(dialog, IDOK);
  EXPECT_EQ(dialog.result(), IDOK) << "Yes: the table shown is saved over the file";
  EXPECT_EQ(Current()[Column::PATIENT_ID].field, 2);
  g_HL7FieldMapping.Publish(HL7FieldMapping::StartUpValues());
  ASSERT_EQ(LoadFieldMapping(path), HFM_DONE);
  EXPECT_EQ(Current()[Column::PATIENT_ID].field, 2);
}

}  // namespace
