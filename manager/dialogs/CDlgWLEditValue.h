// The one-field editor of the worklist record editor (template 474): the field's label and its
// value in an edit box. A field that may not be emptied refuses an empty value and gets back the
// value it opened with. A date or a time is taken in the forms the record editor shows and ISO's,
// and handed back as DICOM stores it; one that cannot be read is refused, the typing kept to mend.
#pragma once

#include <string>

#include "manager/dialogs/WorklistRecordFields.h"
#include "manager/ui/MCDialogEx.h"

class CDlgWLEditValue : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 474;
  static constexpr int kTitleBarId = 1146;
  static constexpr int kLabelId = 1042;
  static constexpr int kValueId = 1215;

  CDlgWLEditValue();

  // Set by the caller before DoModal; the value is read back after IDOK.
  std::string m_label;
  std::string m_value;
  // 0: an empty value is refused.
  int m_allowEmpty = 1;
  // A date or a time is read and stored in DICOM's form.
  FieldDisplay m_display = FieldDisplay::Text;

  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& exchange) override;
  void OnOK() override;

 private:
  void SelectValue();

  std::string m_initialValue;
};
