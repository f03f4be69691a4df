/*
 * Edits a single value and hands it back through m_value. The value goes from the caller to the
 * edit box in OnInitDialog and is read back in OnOK, which replaces it with its stored form once
 * the typing could be read. Both refusals there keep the dialog open with the box selected, ready
 * for retyping.
 */
#include "manager/dialogs/CDlgWLEditValue.h"

#include <QLineEdit>

#include "dicom/DateTimeDisplay.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/DataExchange.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/Localisation.h"
#include "net/requester/MCServiceCU.h"

CDlgWLEditValue::CDlgWLEditValue() : MCDialogEx(kTemplateId, nullptr, false) {}

void CDlgWLEditValue::DoDataExchange(DataExchange& exchange) {
  exchange.Text(kLabelId, m_label);
  exchange.Text(kValueId, m_value);
}

bool CDlgWLEditValue::OnInitDialog() {
  MCDialogEx::OnInitDialog();
  if (auto* title = ControlAs<CButtonColor>(kTitleBarId)) title->SetCaption("Edit Value");
  // Taken before any typing: UpdateData(true) overwrites m_value, and OnOK needs this copy to undo
  // a refused empty value.
  m_initialValue = m_value;
  SelectValue();
  return false;
}

void CDlgWLEditValue::OnOK() {
  if (!UpdateData(true)) return;
  // An empty value skips the conversion and goes straight to the m_allowEmpty test below.
  if (!m_value.empty() && m_display != FieldDisplay::Text) {
    // A date the list shows as 12/16/2026 was once stored so, and no modality's date key found it.
    const std::optional<std::string> stored = StoredFieldValue(m_display, m_value, UserShortDatePattern());
    if (!stored) {
      Desktop().ShowMessage(UnreadableFieldValueMessage(m_display, UserShortDatePattern()),
                            g_ProgramName.Get(), MessageIcon::Error, MessageButtons::Ok);
      SelectValue();
      return;
    }
    m_value = *stored;
  }
  if (m_allowEmpty == 1 || !m_value.empty()) {
    EndDialog(IDOK);
    return;
  }
  Desktop().ShowMessage(TranslateText(g_InterfaceLanguage, "The value cannot be null"), g_ProgramName.Get(),
                        MessageIcon::Error, MessageButtons::Ok);
  m_value = m_initialValue;
  UpdateData(false);
  SelectValue();
}

void CDlgWLEditValue::SelectValue() {
  if (auto* edit = ControlAs<QLineEdit>(kValueId)) {
    edit->selectAll();
    edit->setFocus(Qt::OtherFocusReason);
  }
}
