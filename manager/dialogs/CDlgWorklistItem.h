// The worklist record editor (template 466), the one view of a single record: a list of its 30
// fields, in one of six modes (WorklistEditorMode). In modes 0 and 4 a double click edits a field
// and OK insists on PATIENT ID and PATIENT NAME. The editor works on its own copy of the record
// and never touches the database; after IDOK the caller reads m_record and decides what to store.
#pragma once

#include "manager/dialogs/WorklistRecordFields.h"
#include "manager/ui/MCDialogEx.h"
#include "worklist/WorklistItem.h"

class CButtonColor;
class CListColor;
class QLabel;
class QPushButton;

class CDlgWorklistItem : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 466;
  static constexpr int kTitleBarId = 1146;
  static constexpr int kFieldListId = 1002;
  static constexpr int kRequiredNoteId = 1043;
  static constexpr int kViewMessageId = 1158;
  static constexpr int kCreateStudyUidId = 1172;

  CDlgWorklistItem(int mode, WorklistItem record);

  int Mode() const { return m_mode; }
  // The record as it will be handed back; CHARACTER_SET, MESSAGE and the key as they came in.
  WorklistItem m_record;

  bool OnInitDialog() override;
  void OnOK() override;

  // Rebuilds the 30 rows from m_record.
  void FillFieldList();
  // Edits the field of the row double-clicked in the one-field editor (modes 0 and 4 only). The
  // row comes from the double click itself: Qt may take a press soon after an earlier click as
  // that click's double click, so the current row can still be one that keys moved to since.
  void OnFieldDoubleClick(int row);
  // A new Study Instance UID under the editor's own root.
  void OnCreateStudyUID();
  void OnViewHL7Message();

 private:
  void SetupFieldList();

  int m_mode;
  CListColor* m_fieldList = nullptr;
  QLabel* m_requiredNote = nullptr;
  QPushButton* m_createStudyUid = nullptr;
  QPushButton* m_viewMessage = nullptr;
  QPushButton* m_ok = nullptr;
  CButtonColor* m_titleBar = nullptr;
};
