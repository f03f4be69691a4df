// What the manager asks of the service manager: open it, and install, start, stop, query and remove
// one service by its name. On Linux systemd does this (SystemdServiceControl); tests use
// FakeServiceControl. Every call answers with a Win32 error code, 0 for success, because the
// manager chooses its messages by those codes.
#pragma once

#include <string>
#include <vector>

enum ServiceControlError : int {
  ERROR_SUCCESS = 0,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_INVALID_NAME = 123,
  ERROR_INVALID_SERVICE_ACCOUNT = 1057,
  ERROR_CIRCULAR_DEPENDENCY = 1059,
  ERROR_SERVICE_DOES_NOT_EXIST = 1060,
  ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061,
  ERROR_SERVICE_NOT_ACTIVE = 1062,
  ERROR_DATABASE_DOES_NOT_EXIST = 1065,
  ERROR_SERVICE_SPECIFIC_ERROR = 1066,
  ERROR_SERVICE_MARKED_FOR_DELETE = 1072,
  ERROR_SERVICE_EXISTS = 1073,
  ERROR_DUPLICATE_SERVICE_NAME = 1078,
};

enum class ServiceState { Stopped, StartPending, StopPending, Running };

enum class ServiceManagerAccess { Read, CreateService };
enum class ServiceAccess { Read, All };

// A service as the manager installs it: own process, automatic start.
struct ServiceDefinition {
  std::string name;            // the service name, also its display name
  std::string executablePath;  // the service program, an absolute path
  std::string account;         // the account it runs as; empty: the system account
  // The folders it writes: the database's (which holds the log folder) and the monitored one, each
  // an absolute path; everything else it sees read-only.
  std::string databaseFolder = {};
  std::string monitoringFolder = {};  // empty: none
  // A port it serves is below 1024: it needs CAP_NET_BIND_SERVICE, and no other capability.
  bool bindsPrivilegedPort = false;
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;

  // Whether the service manager can be opened with that access.
  virtual int OpenManager(ServiceManagerAccess access) = 0;
  // Whether the service exists and can be opened with that access (ERROR_SERVICE_DOES_NOT_EXIST).
  virtual int OpenService(const std::string& name, ServiceAccess access) = 0;
  virtual int QueryState(const std::string& name, ServiceState& state) = 0;
  // Sends the stop control; does not wait for the service to have stopped.
  virtual int Stop(const std::string& name) = 0;
  // Removes the service from the manager.
  virtual int Delete(const std::string& name) = 0;
  // Installs the service. A refusal that a code cannot say (a program others may change, run as
  // root) is also told in `refusal`, for the manager to show.
  virtual int Create(const ServiceDefinition& definition, std::string& refusal) = 0;
  // Starts the service and reports whether it came up.
  virtual int Start(const std::string& name) = 0;
};
