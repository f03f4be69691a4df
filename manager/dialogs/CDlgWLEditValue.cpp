#include "manager/dialogs/CDlgWLEditValue.h"

#include <QLineEdit>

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
  m_initialValue = m_value;
  SelectValue();
  return false;
}

void CDlgWLEditValue::OnOK() {
  if (!UpdateData(true)) return;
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
