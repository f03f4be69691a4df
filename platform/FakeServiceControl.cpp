/*
 * Imitates a service manager in memory. Each method first records its call in `calls`, then
 * answers from preset results and from the installed and running flags, which Create, Start, Stop
 * and Delete change. The flags describe one service, whatever name is passed.
 */
#include "platform/FakeServiceControl.h"

int FakeServiceControl::OpenManager(ServiceManagerAccess access) {
  const bool read = access == ServiceManagerAccess::Read;
  calls.push_back(read ? "OpenManager(Read)" : "OpenManager(CreateService)");
  return read ? openManagerForReadResult : openManagerForCreateResult;
}

int FakeServiceControl::OpenService(const std::string& name, ServiceAccess access) {
  const bool read = access == ServiceAccess::Read;
  calls.push_back((read ? "OpenService(Read, " : "OpenService(All, ") + name + ")");
  // Absence is answered before openServiceForAllResult, which counts only for full access to an
  // installed service.
  if (!installed) return ERROR_SERVICE_DOES_NOT_EXIST;
  return read ? ERROR_SUCCESS : openServiceForAllResult;
}

int FakeServiceControl::QueryState(const std::string& name, ServiceState& state) {
  calls.push_back("QueryState(" + name + ")");
  if (!installed) return ERROR_SERVICE_DOES_NOT_EXIST;
  state = running ? ServiceState::Running : ServiceState::Stopped;
  return ERROR_SUCCESS;
}

int FakeServiceControl::Stop(const std::string& name) {
  calls.push_back("Stop(" + name + ")");
  // A preset failure comes before the state check and leaves the service running or stopped as it
  // was.
  if (stopResult != ERROR_SUCCESS) return stopResult;
  if (!running) return ERROR_SERVICE_NOT_ACTIVE;
  running = false;
  return ERROR_SUCCESS;
}

int FakeServiceControl::Delete(const std::string& name) {
  calls.push_back("Delete(" + name + ")");
  if (deleteResult != ERROR_SUCCESS) return deleteResult;
  // With deleteLeavesInstalled set, Delete succeeds but both flags stay, so a following Create
  // without a preset failure returns ERROR_SERVICE_EXISTS.
  if (!deleteLeavesInstalled) installed = running = false;
  return ERROR_SUCCESS;
}

int FakeServiceControl::Create(const ServiceDefinition& definition, std::string& refusal) {
  calls.push_back("Create(" + definition.name + ")");
  if (createResult != ERROR_SUCCESS) {
    // Written only for a preset failure; on ERROR_SERVICE_EXISTS the caller's text stays
    // untouched.
    refusal = createRefusal;
    return createResult;
  }
  if (installed) return ERROR_SERVICE_EXISTS;
  created = definition;
  installed = true;
  return ERROR_SUCCESS;
}

int FakeServiceControl::Start(const std::string& name) {
  calls.push_back("Start(" + name + ")");
  if (startResult != ERROR_SUCCESS) return startResult;
  running = true;
  return ERROR_SUCCESS;
}
