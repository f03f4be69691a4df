#include "platform/SystemdServiceControl.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/AccountAccess.h"
#include "platform/JournalQuote.h"
#include "platform/PathTrust.h"
#include "platform/Text.h"

extern char** environ;

namespace {

// systemctl's exit statuses (LSB): 4 the caller lacks the privilege, 5 no such unit.
constexpr int kExitNoPermission = 4;
constexpr int kExitNoSuchUnit = 5;
// systemd's exit status of a service whose User= could not be taken on.
constexpr int kExecStatusUser = 217;
// A POSIX user name fits in 32 bytes on Linux (useradd's limit).
constexpr std::size_t kMaxUserName = 32;

bool IsAdministrator() { return ::geteuid() == 0; }

std::string EnvironmentPathOr(const char* variable, const std::string& fallback) {
  std::string path = EnvironmentPath(variable);
  return path.empty() ? fallback : path;
}

// systemctl where the system keeps it. A user's is found through PATH, as a shell finds it; root
// takes no program from the PATH it was given, which may lead through another user's folder.
std::string DefaultSystemctl() {
  if (!IsAdministrator()) return "systemctl";
  for (const char* path : {"/usr/bin/systemctl", "/bin/systemctl"})
    if (::access(path, X_OK) == 0) return path;
  return "/usr/bin/systemctl";
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// systemd's bounds (unit-name.h, path-util.h): a unit name below UNIT_NAME_MAX (256) bytes, a path
// below PATH_MAX (4096) bytes of names of NAME_MAX (255) bytes at most. A line of a unit may be 1 MiB
// (LONG_LINE_MAX); these bounds keep every line the unit has far below it.
constexpr std::size_t kMaxUnitName = 255;
constexpr std::size_t kMaxPath = 4095;
constexpr std::size_t kMaxPathName = 255;

bool HasControlCharacter(const std::string& text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool IsUtf8(const std::string& text) { return EncodeUtf8(DecodeUtf8(text)) == text; }

// Why a text of the unit would not be read back by systemd as it was given; empty when it would. A
// control character ends the line or is taken as itself, a backslash at the end joins the next line
// to it, and systemd ignores a setting that is not UTF-8.
std::string WhyUnitCannotCarry(const std::string& text) {
  if (HasControlCharacter(text)) return "holds a control character";
  if (!text.empty() && text.back() == '\\') return "ends in a backslash";
  if (!IsUtf8(text)) return "is not UTF-8";
  return {};
}

// The same for a path, which systemd also wants absolute and within its lengths; `isFolder` for a
// folder of ReadWritePaths=, which must be normalised (no "." or "..") and not "/", where it would
// open the whole system to the service.
std::string WhyUnitCannotCarryPath(const std::string& path, bool isFolder) {
  if (std::string why = WhyUnitCannotCarry(path); !why.empty()) return why;
  if (path.empty() || path[0] != '/') return "is no absolute path";
  if (path.size() > kMaxPath) return Format("is longer than the %zu bytes systemd takes", kMaxPath);
  bool onlyRoot = true;
  for (std::size_t at = 1; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string name = path.substr(at, slash - at);
    if (name.size() > kMaxPathName)
      return Format("has a name longer than the %zu bytes systemd takes", kMaxPathName);
    if (isFolder && (name == "." || name == "..")) return "is not normalised (\".\" or \"..\")";
    if (!name.empty()) onlyRoot = false;
    at = slash + 1;
  }
  if (isFolder && onlyRoot) return "is the root folder, which would open the whole system to the service";
  return {};
}

// Why the unit of the definition cannot be written, as a clause of the manager's message; empty
// when it can.
std::string WhyUnitCannotHold(const ServiceDefinition& definition) {
  const auto quoted = [](const std::string& text) { return "\"" + JournalQuote(text) + "\""; };
  if (std::string why = WhyUnitCannotCarry(definition.name); !why.empty())
    return Format("the service name %s %s", quoted(definition.name).c_str(), why.c_str());
  if (definition.name.empty()) return "the service name is empty";
  if (const std::string unit = SystemdServiceControl::UnitNameFor(definition.name);
      unit.size() > kMaxUnitName)
    return Format("its unit name is %zu bytes long, and systemd takes %zu at most", unit.size(),
                  kMaxUnitName);
  const struct {
    const char* what;
    const std::string& path;
    bool isFolder;
  } paths[] = {{"the program", definition.executablePath, false},
               {"the database folder", definition.databaseFolder, true},
               {"the monitored folder", definition.monitoringFolder, true}};
  for (const auto& path : paths) {
    if (path.isFolder && path.path.empty()) continue;  // none
    if (std::string why = WhyUnitCannotCarryPath(path.path, path.isFolder); !why.empty())
      return Format("%s %s %s", path.what, quoted(path.path).c_str(), why.c_str());
  }
  return {};
}

bool IsPosixUserName(const std::string& name) {
  if (name.empty() || name.size() > kMaxUserName || name[0] == '-') return false;
  for (const char c : name) {
    const bool portable = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '.' || c == '-';
    if (!portable) return false;
  }
  return true;
}

// A word of a unit setting (systemd.syntax(7)): in double quotes, "\\" and '"' escaped, "%" doubled
// against specifier expansion. A command's argument also has "$" doubled, against variable
// expansion; the command's own name is never expanded, and there "$$" would stay two.
std::string QuotedUnitWord(const std::string& word, bool isArgument = false) {
  std::string quoted = "\"";
  for (const char c : word) {
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '%' || (c == '$' && isArgument)) quoted += c;
    quoted += c;
  }
  return quoted + "\"";
}

// Refused in a command's name however it is quoted or escaped (systemd.service(5)); as an argument
// of env, which runs it, any path is taken.
bool CommandNameCannotHold(const std::string& path) {
  return path.find_first_of("\"'\\") != std::string::npos;
}

// ExecStart's value: the program, or env running it.
std::string ExecStartCommand(const std::string& path) {
  if (CommandNameCannotHold(path)) return "/usr/bin/env " + QuotedUnitWord(path, true);
  return QuotedUnitWord(path);
}

// What every unit of the service sets.
constexpr const char* kServiceSettings =
    // A crash or a port that could not be had is tried again, so that a department does not stay
    // without its worklist until someone looks.
    "Restart=on-failure\n"
    "RestartSec=5s\n"
    // Whatever it creates is closed to others; its logs and raw messages are 0600 whatever this says.
    "UMask=0027\n"
    // systemd's default of 1,024 descriptors is what a handful of idle peers could exhaust.
    "LimitNOFILE=65536\n"
    // Every open connection may hold a thread, and half the descriptors (32,768) may be
    // connections: systemd's default of some 4,900 tasks would refuse threads long before that cap.
    "TasksMax=36864\n"
    // Confined to what it uses: it reads its settings, program and TLS files, writes only its
    // database folder (which holds the log folder) and the monitored folder (ReadWritePaths=),
    // speaks IPv4 (and the journal's and notify's local sockets), and needs no privilege but a
    // port below 1024.
    "NoNewPrivileges=yes\n"
    "ProtectSystem=strict\n"
    "ProtectHome=read-only\n"
    "PrivateTmp=yes\n"
    "PrivateDevices=yes\n"
    "PrivateMounts=yes\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "ProtectHostname=yes\n"
    "ProtectProc=invisible\n"
    "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
    "RestrictNamespaces=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n";

std::string AccountOf(const ServiceDefinition& definition) {
  std::string account = definition.account;
  if (account.rfind(".\\", 0) == 0) account.erase(0, 2);
  return account;
}

// The uid systemd gives User=: a number is the uid it names; a name is looked up. False when no
// user has the name (systemd then fails the start).
bool UidOfAccount(const std::string& account, uid_t& uid) {
  if (UserNameIsUid(account, uid)) return true;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return false;
  uid = found->pw_uid;
  return true;
}

// Whether the unit runs its program as root: no User=, or one that is uid 0 by any name.
bool RunsAsRoot(const std::string& account) {
  uid_t uid = 1;
  return account.empty() || (UidOfAccount(account, uid) && uid == 0);
}

// Why a root unit must not run the program: it is missing, or it or the way to it may be changed by
// a user other than root, who would then run code as root. Empty when it may run it.
std::string WhyRootMayNotRun(const std::string& program) {
  struct stat entry {};
  if (::stat(program.c_str(), &entry) != 0)
    return Format("%s cannot be found: %s", program.c_str(), std::strerror(errno));
  return WhyOthersMayChangeTheWayTo(program);
}

int FailureOf(int status) {
  if (status == kExitNoPermission) return ERROR_ACCESS_DENIED;
  if (status == kExitNoSuchUnit) return ERROR_SERVICE_DOES_NOT_EXIST;
  return -1;
}

}  // namespace

SystemdServiceControl::SystemdServiceControl()
    : SystemdServiceControl(EnvironmentPathOr("RERAZ_SYSTEMD_UNIT_DIR", "/etc/systemd/system"),
                            EnvironmentPathOr("RERAZ_SYSTEMCTL", DefaultSystemctl())) {}

SystemdServiceControl::SystemdServiceControl(std::string unitFolder, std::string systemctl)
    : unitFolder_(std::move(unitFolder)), systemctl_(std::move(systemctl)) {
  if (!unitFolder_.empty() && unitFolder_.back() != '/') unitFolder_ += '/';
}

std::string SystemdServiceControl::UnitNameFor(const std::string& serviceName) {
  std::string unit;
  for (std::size_t i = 0; i < serviceName.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(serviceName[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == ':' || c == '_' || (c == '.' && i > 0);
    if (c == '/') {
      unit += '-';
    } else if (plain) {
      unit += static_cast<char>(c);
    } else {
      unit += Format("\\x%02x", c);
    }
  }
  return unit + ".service";
}

int SystemdServiceControl::UnitText(const ServiceDefinition& definition, std::string& text,
                                    std::string* why) {
  if (std::string cannot = WhyUnitCannotHold(definition); !cannot.empty()) {
    if (why != nullptr) *why = std::move(cannot);
    return ERROR_INVALID_PARAMETER;
  }
  const std::string& path = definition.executablePath;
  const std::string account = AccountOf(definition);
  if (!definition.account.empty() && !IsPosixUserName(account)) return ERROR_INVALID_SERVICE_ACCOUNT;

  std::string description;
  for (const char c : definition.name) description += c == '%' ? "%%" : std::string(1, c);
  text = "[Unit]\nDescription=" + description + "\n";
  // The listeners bind to every address: the network need not be up, but a site's orders and
  // queries come through it, and a start that waits for it avoids a first round of refused peers.
  text += "After=network-online.target\nWants=network-online.target\n";

  text += "\n[Service]\nType=notify\nExecStart=" + ExecStartCommand(path) + "\n";
  if (!account.empty()) text += "User=" + account + "\n";
  text += kServiceSettings;
  std::string writable;
  if (!definition.databaseFolder.empty()) writable += " " + QuotedUnitWord(definition.databaseFolder);
  // A watched folder that is missing at a start leaves the service serving; it is looked for again.
  if (!definition.monitoringFolder.empty())
    writable += " " + QuotedUnitWord("-" + definition.monitoringFolder);
  if (!writable.empty()) text += "ReadWritePaths=" + writable.substr(1) + "\n";
  if (definition.bindsPrivilegedPort) {
    text += "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n";
    // A user other than root holds it only through the ambient set.
    if (!account.empty()) text += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
  } else {
    text += "CapabilityBoundingSet=\n";
  }
  text += "\n[Install]\nWantedBy=multi-user.target\n";
  return ERROR_SUCCESS;
}

int SystemdServiceControl::RunSystemctl(const std::vector<std::string>& arguments,
                                        std::string* output) const {
  std::vector<std::string> words{systemctl_};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  pid_t child = 0;
  const bool searchPath = systemctl_.find('/') == std::string::npos;
  const int spawned = searchPath ? posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ)
                                 : posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);

  std::string collected;
  char buffer[4096];
  for (ssize_t got; spawned == 0 && (got = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    collected.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);
  if (spawned != 0) return -1;

  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (output != nullptr) *output = std::move(collected);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SystemdServiceControl::UnitPath(const std::string& serviceName) const {
  return unitFolder_ + UnitNameFor(serviceName);
}

int SystemdServiceControl::ShowProperty(const std::string& unit, const std::string& property,
                                        std::string& value) const {
  std::string output;
  const int status = RunSystemctl({"show", "-p", property, unit}, &output);
  value.clear();
  const std::string prefix = property + "=";
  if (status != 0 || output.rfind(prefix, 0) != 0) return status;
  value = output.substr(prefix.size(), output.find('\n') - prefix.size());
  return status;
}

int SystemdServiceControl::OpenManager(ServiceManagerAccess access) {
  if (!IsDirectory(unitFolder_)) return ERROR_DATABASE_DOES_NOT_EXIST;
  if (access == ServiceManagerAccess::CreateService &&
      (!IsAdministrator() || ::access(unitFolder_.c_str(), W_OK) != 0))
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

int SystemdServiceControl::OpenService(const std::string& name, ServiceAccess access) {
  if (!IsRegularFile(UnitPath(name))) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (access == ServiceAccess::All && !IsAdministrator()) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

int SystemdServiceControl::QueryState(const std::string& name, ServiceState& state) {
  std::string active;
  const int status = ShowProperty(UnitNameFor(name), "ActiveState", active);
  if (status != 0) return status == kExitNoPermission ? ERROR_ACCESS_DENIED : ERROR_SERVICE_DOES_NOT_EXIST;
  if (active == "active" || active == "reloading")
    state = ServiceState::Running;
  else if (active == "activating")
    state = ServiceState::StartPending;
  else if (active == "deactivating")
    state = ServiceState::StopPending;
  else
    state = ServiceState::Stopped;
  return ERROR_SUCCESS;
}

int SystemdServiceControl::Stop(const std::string& name) {
  const int status = RunSystemctl({"stop", UnitNameFor(name)});
  if (status == 0) return ERROR_SUCCESS;
  const int failure = FailureOf(status);
  return failure != -1 ? failure : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
}

int SystemdServiceControl::Delete(const std::string& name) {
  const std::string unit = UnitNameFor(name);
  if (RunSystemctl({"disable", unit}) == kExitNoPermission) return ERROR_ACCESS_DENIED;
  if (::unlink(UnitPath(name).c_str()) != 0)
    return errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ERROR_ACCESS_DENIED;
  RunSystemctl({"daemon-reload"});
  return ERROR_SUCCESS;
}

int SystemdServiceControl::Create(const ServiceDefinition& definition, std::string& refusal) {
  refusal.clear();
  if (!IsAdministrator()) return ERROR_ACCESS_DENIED;
  std::string text;
  std::string why;
  if (const int invalid = UnitText(definition, text, &why); invalid != ERROR_SUCCESS) {
    if (!why.empty()) refusal = "The service is not installed: " + why + ".";
    return invalid;
  }
  if (RunsAsRoot(AccountOf(definition))) {
    if (const std::string why = WhyRootMayNotRun(definition.executablePath); !why.empty()) {
      refusal = Format("The service is not installed: it would run %s as root, but %s.",
                       definition.executablePath.c_str(), why.c_str());
      return ERROR_ACCESS_DENIED;
    }
  }
  const std::string path = UnitPath(definition.name);
  if (IsRegularFile(path)) return ERROR_SERVICE_EXISTS;

  // Written by root for root: a unit that another user could change would run its code as root.
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (file < 0) return errno == EEXIST ? ERROR_SERVICE_EXISTS : ERROR_ACCESS_DENIED;
  const bool written = ::fchown(file, 0, 0) == 0 && ::fchmod(file, 0644) == 0 &&
                       ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(file) == 0;
  const bool closed = ::close(file) == 0;
  if (!written || !closed) {
    ::unlink(path.c_str());
    return ERROR_ACCESS_DENIED;
  }

  RunSystemctl({"daemon-reload"});
  const int status = RunSystemctl({"enable", UnitNameFor(definition.name)});
  if (status != 0) {
    ::unlink(path.c_str());
    RunSystemctl({"daemon-reload"});
    const int failure = FailureOf(status);
    return failure != -1 ? failure : ERROR_SERVICE_SPECIFIC_ERROR;
  }
  return ERROR_SUCCESS;
}

int SystemdServiceControl::Start(const std::string& name) {
  const std::string unit = UnitNameFor(name);
  const int status = RunSystemctl({"start", unit});
  if (status == 0) return ERROR_SUCCESS;
  if (const int failure = FailureOf(status); failure != -1) return failure;
  std::string execStatus;
  ShowProperty(unit, "ExecMainStatus", execStatus);
  if (execStatus == std::to_string(kExecStatusUser)) return ERROR_INVALID_SERVICE_ACCOUNT;
  return ERROR_SERVICE_SPECIFIC_ERROR;
}
