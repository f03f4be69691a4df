/*
 * Offers the last stored HL7 host and port for editing and, on OK, stores them and ends the dialog
 * only if a host is given and the port is not 0.
 */
#include "manager/dialogs/CDlgHL7Host.h"

#include "manager/app/ManagerSettings.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/DataExchange.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/Localisation.h"
#include "net/requester/MCServiceCU.h"

namespace {

constexpr const char* kHL7HostSection = "HL7 Host";

}  // namespace

CDlgHL7Host::CDlgHL7Host() : MCDialogEx(kTemplateId, nullptr, false) {}

void CDlgHL7Host::DoDataExchange(DataExchange& exchange) {
  exchange.Text(kHostId, m_host);
  exchange.UnsignedInteger(kPortId, m_port);
  // The range admits 0, which is also the default for a port not yet stored; OnOK turns it down
  // later with its own message.
  exchange.Range(kPortId, m_port, 0, 65535);
}

bool CDlgHL7Host::OnInitDialog() {
  MCDialogEx::OnInitDialog();
  m_host = GetProfileString(kHL7HostSection, "IP Address", "");
  m_port = static_cast<unsigned>(GetProfileInt(kHL7HostSection, "Port", 0));
  // The members were filled after the base class call, so they need this transfer to reach the
  // controls.
  UpdateData(false);
  if (auto* header = ControlAs<CButtonColor>(kHeaderId))
    header->SetCaption(TranslateText(g_InterfaceLanguage, "Send To HL7 Host"));
  return true;
}

void CDlgHL7Host::OnOK() {
  if (!UpdateData(true)) return;
  // Only the first problem is reported: with an empty host and port 0 the operator sees the host
  // message.
  const char* refusal = m_host.empty() ? "Please insert an IP address or Hostname"
                        : m_port == 0  ? "Please insert a valid port number"
                                       : nullptr;
  if (refusal) {
    Desktop().ShowMessage(TranslateText(g_InterfaceLanguage, refusal), g_ProgramName.Get(),
                          MessageIcon::Information, MessageButtons::Ok);
    return;
  }
  WriteProfileString(kHL7HostSection, "IP Address", m_host);
  WriteProfileInt(kHL7HostSection, "Port", static_cast<int>(m_port));
  EndDialog(IDOK);
}
