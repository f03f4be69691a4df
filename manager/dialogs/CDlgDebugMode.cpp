/*
 * Shows the running debug flag as a check box and, on OK, puts the box's state into both the flag
 * and the profile.
 */
#include "manager/dialogs/CDlgDebugMode.h"

#include "manager/app/ManagerSettings.h"
#include "manager/app/MessageSink.h"
#include "manager/ui/DataExchange.h"
#include "net/requester/MCServiceCU.h"

CDlgDebugMode::CDlgDebugMode(QWidget* parent) : MCDialogEx(kTemplateId, parent, false) {}

bool CDlgDebugMode::OnInitDialog() {
  // Taken from the flag in force, not from the stored setting.
  m_debugMode = g_DebugMode.load() ? 1 : 0;
  return MCDialogEx::OnInitDialog();
}

void CDlgDebugMode::DoDataExchange(DataExchange& exchange) { exchange.Check(kDebugModeId, m_debugMode); }

void CDlgDebugMode::OnOK() {
  if (!UpdateData(true)) return;
  g_DebugMode = m_debugMode != 0;
  WriteProfileInt(kSettingsSection, "Enable Debug Mode", m_debugMode != 0 ? 1 : 0);
  EndDialog(IDOK);
}
