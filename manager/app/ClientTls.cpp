#include "manager/app/ClientTls.h"

#include "manager/app/CRerazWorklistServerApp.h"
#include "manager/app/ManagerSettings.h"

bool ClientTlsFor(const std::string& section, std::shared_ptr<TlsContext>& tls) {
  tls.reset();
  if (GetProfileInt(section, kClientTlsValue, 0) != 1) return true;
  const TlsFiles files{GetProfileString(kSettingsSection, "TLS Certificate File", ""),
                       GetProfileString(kSettingsSection, "TLS Private Key File", ""),
                       GetProfileString(kSettingsSection, "TLS CA File", "")};
  std::string error;
  tls = TlsContext::Create(TlsContext::Side::Client, files, error);
  if (tls) return true;
  ShowUntranslatedMessage("No TLS connection can be made: " + error, MessageIcon::Error);
  return false;
}
