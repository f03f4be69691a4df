#include "manager/dialogs/CDlgWLFieldMapping.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "manager/app/CRerazWorklistServerApp.h"
#include "manager/app/MessageSink.h"
#include "manager/dialogs/DialogFactory.h"
#include "manager/dialogs/HL7TextFile.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/DataExchange.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/Localisation.h"
#include "manager/ui/WindowPlacement.h"
#include "platform/Text.h"

namespace {

using Column = HL7MappedColumn;

// Translated by the file dialog, unlike the HL7 files' filter of the sample.
constexpr const char* kMappingFilesFilter = "HL7 Field Mapping Files (*.hfm)|*.hfm||";

// A mapping file holds signed 32-bit numbers.
constexpr std::uint32_t kLargestStoredNumber = 2147483647;

CDlgWLFieldMapping::Rows RowsFrom(const HL7FieldMapping& mapping) {
  CDlgWLFieldMapping::Rows rows;
  for (int row = 0; row < CDlgWLFieldMapping::kRowCount; ++row) {
    const HL7FieldMappingEntry& entry = mapping[CDlgWLFieldMapping::kRows[row].column];
    rows[row] = {static_cast<std::uint32_t>(entry.segment), static_cast<std::uint32_t>(entry.field),
                 static_cast<std::uint32_t>(entry.component)};
  }
  return rows;
}

HL7FieldMapping MappingFrom(const CDlgWLFieldMapping::Rows& rows) {
  HL7FieldMapping mapping;
  for (int row = 0; row < CDlgWLFieldMapping::kRowCount; ++row) {
    mapping[CDlgWLFieldMapping::kRows[row].column] = {static_cast<std::int32_t>(rows[row].segment),
                                                      static_cast<std::int32_t>(rows[row].position),
                                                      static_cast<std::int32_t>(rows[row].component)};
  }
  return mapping;
}

}  // namespace

const std::array<CDlgWLFieldMapping::RowControls, CDlgWLFieldMapping::kRowCount> CDlgWLFieldMapping::kRows = {
    {
        {Column::PATIENT_ID, 1080, 1216, 1217},
        {Column::PATIENT_NAME, 1081, 1218, 1219},
        {Column::PATIENT_BIRTHDATE, 1082, 1220, 1221},
        {Column::PATIENT_SEX, 1083, 1222, 1223},
        {Column::PATIENT_TELEPHONE_NUMBER, 1077, 1263, 1264},
        {Column::PATIENT_ADDRESS, 1078, 1265, 1266},
        {Column::MEDICAL_ALERTS, 1101, 1274, 1275},
        {Column::ALLERGIES, 1102, 1276, 1277},
        {Column::PRE_MEDICATION, 1103, 1278, 1279},
        {Column::SCHEDULED_PROCEDURE_STATUS, 1093, 1247, 1248},
        {Column::ACCESSION_NUMBER, 1084, 1224, 1225},
        {Column::NAME_OF_PHYSICIAN_READING_STUDY, 1089, 1234, 1235},
        {Column::REQUESTING_PHYSICIAN_NAME, 1092, 1245, 1246},
        {Column::REFERRING_PHYSICIAN_NAME, 1100, 1260, 1261},
        {Column::REQUESTED_PROCEDURE_DESCRIPTION, 1097, 1255, 1256},
        {Column::MODALITY, 1085, 1226, 1227},
        {Column::START_DATE, 1091, 1228, 1229},
        {Column::SCHEDULED_PERFORMING_PHYSICIAN_NAME, 1086, 1230, 1231},
        {Column::SCHEDULED_PROCEDURE_STEP_DESCRIPTION, 1105, 1282, 1283},
        {Column::SCHEDULED_PROCEDURE_STEP_COMMENTS, 1106, 1269, 1270},
        {Column::SCHEDULED_PROCEDURE_STEP_ID, 1095, 1251, 1252},
        {Column::SCHEDULED_STATION_AE_TITLE, 1094, 1249, 1250},
        {Column::SCHEDULED_STATION_NAME, 1087, 1241, 1242},
        {Column::SCHEDULED_PROCEDURE_STEP_LOCATION, 1107, 1271, 1272},
        {Column::REQUESTED_PROCEDURE_ID, 1088, 1243, 1244},
        {Column::REQUESTED_PROCEDURE_PRIORITY, 1096, 1253, 1254},
        {Column::REQUESTED_CONTRAST_AGENT, 1104, 1280, 1281},
        {Column::STUDY_INSTANCE_UID, 1090, 1232, 1233},
        {Column::STUDY_DESCRIPTION, 1075, 1267, 1268},
    }};

CDlgWLFieldMapping::CDlgWLFieldMapping()
    : MCDialogEx(kTemplateId, nullptr, false),
      m_rows(RowsFrom(*g_HL7FieldMapping.Snapshot())),
      m_openingRows(m_rows),
      m_table(MappingFrom(m_rows)),
      m_sampleViewer(this) {}

bool CDlgWLFieldMapping::OnInitDialog() {
  MCDialogEx::OnInitDialog();
  // The default mapping file there that cannot be used is left alone, and the table in force is
  // shown as what it is, told over the dialog once it is on the screen; OK replaces the file only
  // when the operator says so.
  if (const std::string path = DefaultMappingFilePath(); !path.empty())
    m_unusableFileFault = FieldMappingFileFault(path);
  if (!m_unusableFileFault.empty()) AfterFirstPaint([this] { ShowUnusableFileNotice(m_unusableFileFault); });
  if (auto* header = ControlAs<CButtonColor>(kHeaderId))
    header->SetCaption(TranslateText(g_InterfaceLanguage, "Database To HL7 Field Mapping"));
  const std::pair<int, void (CDlgWLFieldMapping::*)()> buttons[] = {
      {kImportId, &CDlgWLFieldMapping::OnImport},
      {kExportId, &CDlgWLFieldMapping::OnExport},
      {kLoadDefaultId, &CDlgWLFieldMapping::OnLoadDefault},
      {kStudyUISetupId, &CDlgWLFieldMapping::OnStudyUISetup},
      {kOpenSampleId, &CDlgWLFieldMapping::OnOpenSampleFile},
  };
  for (const auto& [id, handler] : buttons) {
    if (auto* button = ControlAs<QPushButton>(id))
      connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
  }
  return true;
}

void CDlgWLFieldMapping::DoDataExchange(DataExchange& exchange) {
  for (int row = 0; row < kRowCount; ++row) {
    const RowControls& controls = kRows[row];
    Row& values = m_rows[row];
    // A mapping file may name a segment past the list: the list then shows none, and reading it
    // back keeps the number instead of turning it into another one.
    int segment = values.segment < static_cast<std::uint32_t>(HL7_SEGMENT_KIND_COUNT)
                      ? static_cast<int>(values.segment)
                      : -1;
    exchange.ComboIndex(controls.segmentId, segment);
    if (exchange.SaveAndValidate() && segment >= 0) values.segment = static_cast<std::uint32_t>(segment);
    // A number typed past what the file holds would be stored as another one (a negative), and
    // the column read empty: refused, naming the row and the field. One read from a file is shown
    // as it is and, left as it is, kept as it was.
    const auto storable = [&](int id, const char* field, std::uint32_t before, std::uint32_t& typed) {
      exchange.UnsignedInteger(id, typed);
      if (!exchange.SaveAndValidate() || exchange.Failed() || typed <= kLargestStoredNumber ||
          typed == before)
        return;
      exchange.Refuse(id, Format("\"%s\", %s: %s", HL7MappedColumnName(controls.column),
                                 TranslateText(g_InterfaceLanguage, field).c_str(),
                                 TranslateText(g_InterfaceLanguage, kNumberTooLarge).c_str()));
      typed = before;
    };
    const Row before = values;
    storable(controls.positionId, "Position", before.position, values.position);
    storable(controls.componentId, "Component", before.component, values.component);
  }
}

void CDlgWLFieldMapping::ShowMapping(const HL7FieldMapping& mapping) {
  m_table = mapping;
  m_rows = RowsFrom(mapping);
  UpdateData(false);
}

void CDlgWLFieldMapping::OnImport() {
  const std::optional<std::string> path = Desktop().GetOpenFileName({"", "", kMappingFilesFilter, ""});
  if (!path) return;
  // A file that cannot be used leaves the rows as they were; the message says why.
  HL7FieldMapping read = m_table;
  std::string fault;
  std::vector<std::string> notes;
  switch (ReadFieldMappingFile(*path, read, &fault, &notes)) {
    case HFM_DONE: {
      ShowMapping(read);
      // The entries that name no place in a message are named as the service names them in the
      // journal when it starts on the file: their columns would stay empty.
      std::string beneath;
      for (const std::string& note : notes) beneath += (beneath.empty() ? "" : "\n") + note;
      ShowDialogMessage("The file loaded successfully", beneath,
                        notes.empty() ? MessageIcon::Information : MessageIcon::Warning);
      break;
    }
    case HFM_CANNOT_OPEN:
      ShowDialogMessage("The file could not be opened", fault, MessageIcon::Error);
      break;
    case HFM_SHORT_READ:
      ShowDialogMessage("The file could not be read", fault, MessageIcon::Error);
      break;
    case HFM_NOT_A_MAPPING_FILE:
      ShowDialogMessage("The file is not a HL7 mapping file", fault, MessageIcon::Error);
      break;
    default:
      break;
  }
}

void CDlgWLFieldMapping::OnExport() {
  // No default extension: the file gets the name as typed.
  const std::optional<std::string> path = Desktop().GetSaveFileName({"", "", kMappingFilesFilter, ""});
  if (!path) return;
  if (!UpdateData(true)) return;
  m_table = MappingFrom(m_rows);
  // A save that fails leaves the file that was there as it was.
  const int saved = SaveFieldMapping(*path, m_table);
  const std::string why = *path + ": " + std::strerror(errno);
  switch (saved) {
    case HFM_DONE:
      ShowDialogMessage("The file saved successfully", MessageIcon::Information);
      break;
    case HFM_CANNOT_OPEN:
      ShowDialogMessage("The file could not be created", why, MessageIcon::Error);
      break;
    case HFM_WRITE_FAILED:
      ShowDialogMessage("The file could not be written", why, MessageIcon::Error);
      break;
    default:
      break;
  }
}

void CDlgWLFieldMapping::OnLoadDefault() { ShowMapping(HL7FieldMapping::ResetValues()); }

void CDlgWLFieldMapping::OnStudyUISetup() { Dialogs().RunAutoStudyUI(); }

void CDlgWLFieldMapping::OnOpenSampleFile() {
  CloseSampleViewer();
  const std::optional<std::string> path = Desktop().GetOpenFileName({"", "", kHL7FilesFilter, ""});
  if (!path) return;
  std::string text;
  switch (ReadHL7TextFile(*path, text)) {
    case FileReadResult::CannotOpen:
      ShowDialogMessage("The file could not be opened", MessageIcon::Error);
      return;
    case FileReadResult::Empty:
      ShowDialogMessage("The file has no data", MessageIcon::Error);
      return;
    case FileReadResult::ShortRead:
      ShowDialogMessage("The file could not be read", MessageIcon::Error);
      return;
    case FileReadResult::Read:
      break;
  }
  m_sampleViewer.m_message = std::move(text);
  m_sampleViewer.Create();
  m_sampleViewerExists = true;
  PlaceSampleViewer();
  m_sampleViewer.show();
}

void CDlgWLFieldMapping::PlaceSampleViewer() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // Frames: the viewer, not shown yet, gets the window manager's frame of the dialog.
  const QRect frame = frameGeometry();
  const QRect client = geometry();
  const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                         frame.right() - client.right(), frame.bottom() - client.bottom());
  const QSize viewer = m_sampleViewer.size().grownBy(margins);
  QRect buttons;
  const int buttonIds[] = {IDOK,           IDCANCEL,        kImportId,    kExportId,
                           kLoadDefaultId, kStudyUISetupId, kOpenSampleId};
  for (const int id : buttonIds) {
    if (const QWidget* button = ControlAs<QWidget>(id))
      buttons |= button->geometry().translated(client.topLeft() - frame.topLeft());
  }
  const WindowPlacement placement = PlaceBeside(screen->availableGeometry(), frame, viewer, buttons);
  if (placement.dialog.topLeft() != frame.topLeft()) move(placement.dialog.topLeft());
  m_sampleViewer.move(placement.window.topLeft());
}

void CDlgWLFieldMapping::CloseSampleViewer() {
  if (!m_sampleViewerExists) return;
  m_sampleViewer.OnCancel();
  m_sampleViewer.DestroyWindow();
  m_sampleViewerExists = false;
}

void CDlgWLFieldMapping::OnOK() {
  if (!UpdateData(true)) return;
  const bool changed = m_rows != m_openingRows;
  if (changed) {
    if (!m_unusableFileFault.empty() && !ConfirmReplacingUnusableFile(m_unusableFileFault)) return;
    // In force only once the default mapping file holds it, so that what maps orders now is what
    // the next start reads: a save that fails says why and keeps the dialog open with the edits.
    const HL7FieldMapping edited = MappingFrom(m_rows);
    if (!SaveDefaultMappingFile(edited)) return;
    g_HL7FieldMapping.Publish(edited);
  }
  CloseSampleViewer();
  EndDialog(changed ? IDOK : IDCANCEL);
}

void CDlgWLFieldMapping::OnCancel() {
  // Nothing the dialog showed was in force: the table stays as it was.
  CloseSampleViewer();
  EndDialog(IDCANCEL);
}
