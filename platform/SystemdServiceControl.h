// The service manager on Linux: systemd. A service is the unit <escaped name>.service in the unit
// folder, written by Create; every other step runs systemctl. systemctl is run with an argument
// vector, never through a shell. RERAZ_SYSTEMD_UNIT_DIR moves the unit folder (default
// /etc/systemd/system) and RERAZ_SYSTEMCTL the program (default systemctl), so tests run a fake;
// run as root, only where no other user may change them (EnvironmentPath).
#pragma once

#include <string>
#include <vector>

#include "platform/ServiceControl.h"

class SystemdServiceControl : public ServiceControl {
 public:
  // Unit folder and systemctl from the environment.
  SystemdServiceControl();
  SystemdServiceControl(std::string unitFolder, std::string systemctl);

  int OpenManager(ServiceManagerAccess access) override;
  int OpenService(const std::string& name, ServiceAccess access) override;
  int QueryState(const std::string& name, ServiceState& state) override;
  int Stop(const std::string& name) override;
  int Delete(const std::string& name) override;
  // Writes the unit (root-owned, mode 0644), then daemon-reload and enable. A unit that would run
  // as root (no account, or one that is uid 0 by any name or number) a program which, or a folder
  // above which, a user other than root may change is refused (ERROR_ACCESS_DENIED, the path and
  // who may change it in `refusal`): that user would own root. A definition the unit cannot carry
  // is refused as UnitText refuses it, its reason in `refusal`.
  int Create(const ServiceDefinition& definition, std::string& refusal) override;
  // systemctl start, which for a notify service returns once the service is ready or has failed.
  // A service that could not take on its account (exit status 217) gives
  // ERROR_INVALID_SERVICE_ACCOUNT.
  int Start(const std::string& name) override;

  // The unit name of a service: the name escaped as systemd-escape does, then ".service".
  static std::string UnitNameFor(const std::string& serviceName);
  // The unit file of a definition into `text`: confined to what the service uses, its program in
  // ExecStart as systemd's quoting rules carry any path. ERROR_INVALID_PARAMETER, the reason in
  // `why`, for a name or a path that systemd would not read back as given: a control character, a
  // backslash at its end, bytes that are not UTF-8, beyond systemd's lengths, a path not absolute, a
  // folder not normalised or "/". ERROR_INVALID_SERVICE_ACCOUNT for an account that is not a POSIX
  // user name once a leading ".\" (a local account) is dropped.
  static int UnitText(const ServiceDefinition& definition, std::string& text, std::string* why = nullptr);

  // Runs systemctl with the arguments; its exit status (-1 when it could not be run) and standard
  // output.
  int RunSystemctl(const std::vector<std::string>& arguments, std::string* output = nullptr) const;

 private:
  std::string UnitPath(const std::string& serviceName) const;
  // "systemctl show -p <property> <unit>": its exit status, and the value it printed (empty when
  // it failed).
  int ShowProperty(const std::string& unit, const std::string& property, std::string& value) const;

  std::string unitFolder_;
  std::string systemctl_;
};
