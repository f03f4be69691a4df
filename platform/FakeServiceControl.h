// A service manager in memory, for tests: it answers every call with the code a test set, keeps the
// service's installed and running state as the calls change it, and records each call.
#pragma once

#include <string>
#include <vector>

#include "platform/ServiceControl.h"

class FakeServiceControl : public ServiceControl {
 public:
  // The state of the one service the manager controls.
  bool installed = false;
  bool running = false;
  // A deleted service stays installed, as one that something else still holds open.
  bool deleteLeavesInstalled = false;

  // The answers; a failed call changes no state.
  int openManagerForReadResult = ERROR_SUCCESS;
  int openManagerForCreateResult = ERROR_SUCCESS;
  int openServiceForAllResult = ERROR_SUCCESS;
  int stopResult = ERROR_SUCCESS;
  int deleteResult = ERROR_SUCCESS;
  int createResult = ERROR_SUCCESS;
  std::string createRefusal;  // what a failed Create tells
  int startResult = ERROR_SUCCESS;

  // One entry per call, such as "OpenManager(Read)", "Stop(Lab Service)", "Create(Lab Service)".
  std::vector<std::string> calls;
  // The definition of the last Create call.
  ServiceDefinition created;

  int OpenManager(ServiceManagerAccess access) override;
  int OpenService(const std::string& name, ServiceAccess access) override;
  int QueryState(const std::string& name, ServiceState& state) override;
  int Stop(const std::string& name) override;
  int Delete(const std::string& name) override;
  int Create(const ServiceDefinition& definition, std::string& refusal) override;
  int Start(const std::string& name) override;
};
