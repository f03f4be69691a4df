/*
 * Derives the program's names and paths from the file it runs from. The path gives the folder and
 * base name, the base name gives the service name, and that gives the service program's path and
 * the settings key path. The functions only return their results; storing them in the globals is
 * left to the caller.
 */
#include "manager/app/ProgramInfo.h"

#include <unistd.h>

#include <array>

#include "platform/Text.h"

namespace {

constexpr const char* kProductServiceName = "Reraz Worklist Service";

}  // namespace

const std::string g_ServerVersion = "2.4.6.0";
std::string g_SettingsKeyPath = "SOFTWARE\\Corvane\\Reraz Worklist Service\\Settings\\";

std::string BuildVersionText() {
#ifdef RERAZ_PROGRAM_VERSION
  return RERAZ_PROGRAM_VERSION;
#else
  return "1.0.0.0";
#endif
}

std::string RunningProgramPath() {
  std::array<char, 4096> buffer{};
  // readlink adds no terminator, so the returned length marks the end of the path.
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
}

std::string ProgramBaseName(const std::string& programPath) {
  // Without a slash, npos + 1 wraps to 0 and the whole text is kept.
  std::string name = programPath.substr(programPath.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::string ProgramFolderOf(const std::string& programPath) {
  const std::size_t slash = programPath.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : programPath.substr(0, slash + 1);
}

std::string ServiceNameFor(const std::string& programName) {
  return ReplaceAll(programName, "Server", "Service");
}

std::string ServiceExecutablePathFor(const std::string& programFolder, const std::string& serviceName) {
  return programFolder + serviceName;
}

std::string SettingsKeyPathFor(const std::string& serviceName) {
  // Starts from the literal, not from g_SettingsKeyPath, so a repeated call still finds the
  // product's name to replace.
  return ReplaceAll("SOFTWARE\\Corvane\\Reraz Worklist Service\\Settings\\", kProductServiceName,
                    serviceName);
}
