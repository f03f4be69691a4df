// The commands of the main window's buttons. Those still without a body do nothing yet.
#include <QWidget>

#include "manager/window/CRerazWorklistServerDlg.h"

void CRerazWorklistServerDlg::OnSetup() {}
void CRerazWorklistServerDlg::OnNetworkReport() {}
void CRerazWorklistServerDlg::OnOpenLogFolder() {}
void CRerazWorklistServerDlg::OnQuickStartGuide() {}
void CRerazWorklistServerDlg::OnAbout() {}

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

void CRerazWorklistServerDlg::OnViewRecord() {}
void CRerazWorklistServerDlg::OnEditRecord() {}
void CRerazWorklistServerDlg::OnDuplicateRecord() {}
void CRerazWorklistServerDlg::OnSendRecord() {}
void CRerazWorklistServerDlg::OnExportRecord() {}
void CRerazWorklistServerDlg::OnCopyRecordToClipboard() {}
void CRerazWorklistServerDlg::OnDeleteRecords() {}
void CRerazWorklistServerDlg::OnCreateRecord() {}
void CRerazWorklistServerDlg::OnImportHL7File() {}
void CRerazWorklistServerDlg::OnQueryOtherWorklist() {}
void CRerazWorklistServerDlg::OnFieldMapping() {}
void CRerazWorklistServerDlg::OnComposeHL7Message() {}
void CRerazWorklistServerDlg::OnCompareHL7Messages() {}
void CRerazWorklistServerDlg::OnHomePage() {}

void CRerazWorklistServerDlg::ImportHL7MessageFile(const std::string&) {}
