/*
 * Turns the TLS value of one profile section into a client context, no context, or a refusal shown
 * to the user. The section decides only whether TLS is on; the file names come from [Settings] and
 * are shared. Callers must test the result before `tls`, which is null for a refusal too.
 */
#include "manager/app/ClientTls.h"

#include "manager/app/CRerazWorklistServerApp.h"
#include "manager/app/ManagerSettings.h"
#include "platform/Text.h"

bool ClientTlsFor(const std::string& section, std::shared_ptr<TlsContext>& tls) {
  // Cleared first, so that a context from an earlier call cannot outlive the early returns.
  tls.reset();
  // Anything but 0 or 1 is refused rather than read as "in the clear".
  const std::string value = Trim(GetProfileString(section, kClientTlsValue, ""));
  if (value.empty() || value == "0") return true;
  if (value != "1") {
    ShowUntranslatedMessage(Format("No TLS connection can be made: \"%s\" of [%s] is \"%s\": 0 or 1 expected",
                                   kClientTlsValue, section.c_str(), value.c_str()),
                            MessageIcon::Error);
    return false;
  }
  const TlsFiles files{GetProfileString(kSettingsSection, "TLS Certificate File", ""),
                       GetProfileString(kSettingsSection, "TLS Private Key File", ""),
                       GetProfileString(kSettingsSection, "TLS CA File", "")};
  std::string error;
  tls = TlsContext::Create(TlsContext::Side::Client, files, error);
  if (tls) return true;
  ShowUntranslatedMessage("No TLS connection can be made: " + error, MessageIcon::Error);
  return false;
}
