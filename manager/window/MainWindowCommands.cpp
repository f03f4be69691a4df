// The commands of the main window's buttons. Each moves the focus to the list first (but the log
// folder, the comparison and the home page), opens its dialogs through the dialog factory and leaves
// what records need to manager/commands.
#include <sys/stat.h>

#include <QWidget>
#include <cerrno>

#include "manager/app/CRerazWorklistServerApp.h"
#include "manager/commands/ImportHL7MessageFile.h"
#include "manager/commands/RecordCommands.h"
#include "manager/dialogs/DialogFactory.h"
#include "manager/dialogs/WorklistRecordFields.h"
#include "manager/ui/CSortListCtrl.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/Localisation.h"
#include "manager/ui/ProductInfo.h"
#include "manager/ui/WorklistListColumns.h"
#include "manager/window/CRerazWorklistServerDlg.h"
#include "platform/Files.h"
#include "platform/ServerState.h"

namespace {

std::vector<WorklistItem> Records(const std::vector<std::size_t>& indexes,
                                  const std::vector<WorklistItem>& results) {
  std::vector<WorklistItem> records;
  for (std::size_t index : indexes) records.push_back(results[index]);
  return records;
}

// A folder made when missing, one level only; the log tree's are their owner's alone.
void MakeFolder(const std::string& folder) {
  if (!folder.empty()) MakePrivateFolders(folder);
}

}  // namespace

// ---- setup, help and the dialogs without further work ----

void CRerazWorklistServerDlg::OnSetup() {
  FocusList();
  if (Desktop().IsControlKeyDown()) {
    if (Dialogs().RunDebugMode() == IDOK) theApp.StartServerByRunMode();
    return;
  }
  // On OK the setup dialog applies the run mode itself; its folder values count also after Cancel.
  Dialogs().RunNetworkSetup();
  ReadMonitoringSettings();
}

void CRerazWorklistServerDlg::OnNetworkReport() {
  FocusList();
  Dialogs().RunNetworkReport();
}

void CRerazWorklistServerDlg::OnOpenLogFolder() {
  const std::string folder = DatabaseFolder();
  MakeFolder(folder);
  const std::string logFolder = folder + ".Log Files";
  MakeFolder(logFolder);
  Desktop().OpenUrl(logFolder);
}

void CRerazWorklistServerDlg::OnQuickStartGuide() {
  FocusList();
  const int language = g_InterfaceLanguage;
  const bool known = language >= 1 && language < static_cast<int>(kQuickStartGuides.size());
  Desktop().OpenUrl(kQuickStartGuides[known ? static_cast<std::size_t>(language) : 0]);
}

void CRerazWorklistServerDlg::OnAbout() {
  FocusList();
  Dialogs().RunAbout();
}

void CRerazWorklistServerDlg::OnDateOfBirth() {
  FocusList();
  UpdateData(true);
  if (QWidget* picker = Control(1072)) picker->setEnabled(birthDateChecked_ != 0);
}

void CRerazWorklistServerDlg::OnClearFields() {
  FocusList();
  patientName_.clear();
  patientId_.clear();
  accessionNumber_.clear();
  birthDateChecked_ = 0;
  rangeStart_ = rangeEnd_ = birthDate_ = QDate::currentDate();
  UpdateData(false);
  if (QWidget* picker = Control(1072)) picker->setEnabled(false);
}

void CRerazWorklistServerDlg::OnQueryOtherWorklist() {
  FocusList();
  Dialogs().RunWorklistQuery();
}

void CRerazWorklistServerDlg::OnFieldMapping() {
  FocusList();
  // The dialog saves the default mapping file itself, before it puts the table in force.
  Dialogs().RunFieldMapping();
}

void CRerazWorklistServerDlg::OnComposeHL7Message() {
  FocusList();
  Dialogs().RunSendHL7Message();
}

void CRerazWorklistServerDlg::OnCompareHL7Messages() { Dialogs().RunHL7Comparison(); }

void CRerazWorklistServerDlg::OnHomePage() { Desktop().OpenUrl(kProductHomePage); }

// ---- the record commands ----

void CRerazWorklistServerDlg::OnViewRecord() {
  FocusList();
  const std::vector<std::size_t> selected = SelectedResults();
  if (selected.empty()) return;
  WorklistItem record = QueryResults[selected.front()];
  Dialogs().RunRecordEditor(kViewRecordMode, record);
}

void CRerazWorklistServerDlg::OnEditRecord() {
  FocusList();
  const std::vector<std::size_t> selected = SelectedResults();
  if (selected.empty()) return;
  const std::size_t index = selected.front();
  const RecordEdit edit = EditRecord(QueryResults[index], [&](const WorklistItem& stored) {
    QueryResults[index] = stored;
    CSortListCtrl* list = List();
    for (int row = 0; list && row < list->ItemCount(); ++row) {
      const SortListRow* data = list->RowData(row);
      if (!data || data->userData != static_cast<std::ptrdiff_t>(index)) continue;
      const auto texts = WorklistRowTexts(stored, index);
      // Every column but the row number.
      for (int column = 1; column < static_cast<int>(texts.size()); ++column)
        list->SetItemText(row, column, texts[static_cast<std::size_t>(column)]);
    }
  });
  // The row is gone (a cancel, the clean-up, another operator's delete) or was not written: the
  // list shows the rows as they are now.
  if (edit == RecordEdit::NotUpdated) QueryRecords(LastDateCondition);
}

void CRerazWorklistServerDlg::OnDuplicateRecord() {
  FocusList();
  const std::vector<std::size_t> selected = SelectedResults();
  if (selected.empty()) return;
  const WorklistItem source = QueryResults[selected.front()];
  DuplicateRecord(source, [&](const WorklistItem& copy) {
    QueryResults = {source, copy};
    FillRecordList();
  });
}

void CRerazWorklistServerDlg::OnSendRecord() {
  FocusList();
  const std::vector<WorklistItem> records = Records(SelectedResults(), QueryResults);
  if (!records.empty()) SendRecords(records);
}

void CRerazWorklistServerDlg::OnExportRecord() {
  FocusList();
  const std::vector<WorklistItem> records = Records(SelectedResults(), QueryResults);
  if (!records.empty()) ExportRecords(records);
}

void CRerazWorklistServerDlg::OnCopyRecordToClipboard() {
  FocusList();
  const std::vector<std::size_t> selected = SelectedResults();
  if (!selected.empty()) CopyRecordToClipboard(QueryResults[selected.front()]);
}

void CRerazWorklistServerDlg::OnDeleteRecords() {
  FocusList();
  const std::vector<WorklistItem> records = Records(SelectedResults(), QueryResults);
  if (records.empty() || !ConfirmDeleteRecords()) return;
  for (const WorklistItem& record : records) DeleteRecordsByKey(record);
  QueryRecords(LastDateCondition);
}

void CRerazWorklistServerDlg::OnCreateRecord() {
  FocusList();
  CreateRecord();
}

void CRerazWorklistServerDlg::OnImportHL7File() {
  FocusList();
  FileDialogRequest request;
  request.filter = "HL7 Files (*.hl7,*.txt)|*.hl7;*.txt|All Files (*.*)|*.*||";
  if (const std::optional<std::string> path = Desktop().GetOpenFileName(request)) ImportHL7MessageFile(*path);
}

void CRerazWorklistServerDlg::ImportHL7MessageFile(const std::string& path) { ::ImportHL7MessageFile(path); }
