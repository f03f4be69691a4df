#include "platform/SystemdServiceControl.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

std::string EnvironmentOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

bool IsAdministrator() { return ::geteuid() == 0; }

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool HasControlCharacter(const std::string& text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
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

// One word of a command line in unit syntax: in double quotes, with "\" and '"' escaped C-style,
// "%" doubled against specifier expansion and "$" doubled against variable expansion.
std::string QuotedUnitWord(const std::string& word) {
  std::string quoted = "\"";
  for (const char c : word) {
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '%':
        quoted += "%%";
        break;
      case '$':
        quoted += "$$";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + "\"";
}

int FailureOf(int status) {
  if (status == kExitNoPermission) return ERROR_ACCESS_DENIED;
  if (status == kExitNoSuchUnit) return ERROR_SERVICE_DOES_NOT_EXIST;
  return -1;
}

}  // namespace

SystemdServiceControl::SystemdServiceControl()
    : SystemdServiceControl(EnvironmentOr("RERAZ_SYSTEMD_UNIT_DIR", "/etc/systemd/system"),
                            EnvironmentOr("RERAZ_SYSTEMCTL", "systemctl")) {}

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

int SystemdServiceControl::UnitText(const ServiceDefinition& definition, std::string& text) {
  const std::string& path = definition.executablePath;
  if (path.empty() || path[0] != '/' || HasControlCharacter(path)) return ERROR_INVALID_PARAMETER;
  std::string account = definition.account;
  if (account.rfind(".\\", 0) == 0) account.erase(0, 2);
  if (!definition.account.empty() && !IsPosixUserName(account)) return ERROR_INVALID_SERVICE_ACCOUNT;

  text = "[Service]\nType=notify\nExecStart=" + QuotedUnitWord(path) + "\n";
  if (!account.empty()) text += "User=" + account + "\n";
  // systemd's default of 1,024 descriptors is what a handful of idle peers could exhaust.
  text += "LimitNOFILE=65536\n";
  // Every open connection may hold a thread, and half the descriptors (32,768) may be connections:
  // systemd's default of some 4,900 tasks would refuse threads long before that cap.
  text += "TasksMax=36864\n";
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

int SystemdServiceControl::Create(const ServiceDefinition& definition) {
  if (!IsAdministrator()) return ERROR_ACCESS_DENIED;
  std::string text;
  if (const int invalid = UnitText(definition, text); invalid != ERROR_SUCCESS) return invalid;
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
