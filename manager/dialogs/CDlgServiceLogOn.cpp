/*
 * Asks which account the service logs on with and stores the answer in the profile. DoModal calls
 * Create, which builds the controls from the template, connects them and has OnInitDialog load the
 * stored values. The radio buttons only enable or disable the account fields; OnOK reads the
 * controls back, writes mode and user name and removes the stored password.
 */
#include "manager/dialogs/CDlgServiceLogOn.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>

#include "manager/app/ManagerSettings.h"
#include "manager/ui/ControlText.h"
#include "manager/ui/DataExchange.h"
#include "manager/ui/DialogBuilder.h"
#include "manager/ui/DialogTemplate.h"

CDlgServiceLogOn::CDlgServiceLogOn(QWidget* parent) : QDialog(parent) {}

void CDlgServiceLogOn::Create() {
  if (m_created) return;
  // Set before the template is looked up, so a second call neither builds the controls twice nor
  // repeats the error message.
  m_created = true;
  const std::optional<DialogTemplate> dialogTemplate = FindDialogTemplate(kTemplateId);
  if (!dialogTemplate) {
    std::fprintf(stderr, "No dialog template %d\n", kTemplateId);
    return;
  }
  SetWindowTitleText(this, dialogTemplate->caption);
  BuildDialogControls(this, *dialogTemplate, CurrentBaseUnits());
  // qobject_cast gives null for a missing control as well as for one of another type; either way
  // the connection is left out.
  if (auto* ok = qobject_cast<QPushButton*>(Control(IDOK)))
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  if (auto* cancel = qobject_cast<QPushButton*>(Control(IDCANCEL)))
    connect(cancel, &QPushButton::clicked, this, &CDlgServiceLogOn::reject);
  if (auto* local = qobject_cast<QRadioButton*>(Control(kLocalSystemId)))
    connect(local, &QRadioButton::clicked, this, [this] { OnLocalSystem(); });
  if (auto* account = qobject_cast<QRadioButton*>(Control(kThisAccountId)))
    connect(account, &QRadioButton::clicked, this, [this] { OnThisAccount(); });
  OnInitDialog();
}

int CDlgServiceLogOn::DoModal() {
  Create();
  return exec();
}

QWidget* CDlgServiceLogOn::Control(int id) const { return FindControl(this, id); }

bool CDlgServiceLogOn::OnInitDialog() {
  m_logOnMode = ReadServiceLogOnSetting();
  m_user = GetProfileString(kServiceSection, "Service user", "");
  m_password.clear();
  UpdateData(false);
  // Mode 0 is the local system, which takes no account. Loading the radio buttons raises no
  // clicked signal, so OnLocalSystem does not run and the fields must be disabled here.
  if (m_logOnMode == 0) EnableAccountFields(false);
  return true;
}

void CDlgServiceLogOn::DoDataExchange(DataExchange& exchange) {
  exchange.Radio(kLocalSystemId, m_logOnMode);
  exchange.Text(kUserId, m_user);
  exchange.Text(kPasswordId, m_password);
}

bool CDlgServiceLogOn::UpdateData(bool saveAndValidate) {
  DataExchange exchange(*this, saveAndValidate);
  DoDataExchange(exchange);
  return !exchange.Failed();
}

void CDlgServiceLogOn::EnableAccountFields(bool enable) {
  for (int id : {kUserId, kPasswordId}) {
    if (QWidget* field = Control(id)) field->setEnabled(enable);
  }
}

void CDlgServiceLogOn::OnLocalSystem() { EnableAccountFields(false); }

void CDlgServiceLogOn::OnThisAccount() {
  EnableAccountFields(true);
  if (auto* user = qobject_cast<QLineEdit*>(Control(kUserId))) {
    // The old name is selected so that typing replaces it.
    user->selectAll();
    user->setFocus(Qt::OtherFocusReason);
  }
}

void CDlgServiceLogOn::OnOK() {
  UpdateData(true);
  // Brings the name into its stored form before it is written.
  m_user = StoredServiceUser(m_user);
  WriteProfileInt(kServiceSection, "Service log on", m_logOnMode);
  WriteProfileString(kServiceSection, "Service user", m_user);
  // The typed password is not written, and one left in the profile is removed at each OK.
  RemoveProfileValue(kServiceSection, "Service password");
  done(IDOK);
}

// "clinic" becomes ".\clinic", where the dot stands for the local machine in a Windows account
// name, and "DOMAIN\clinic" stays as it is. An empty name stays empty instead of becoming a bare
// ".\". A stored name already has its backslash, so passing it through again changes nothing.
std::string StoredServiceUser(const std::string& user) {
  if (user.empty() || user.find('\\') != std::string::npos) return user;
  return ".\\" + user;
}
