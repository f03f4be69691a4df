// Who the manager is: its name and version texts, and what follows from the file it runs from. The
// service it controls is named after it, and both programs are built into one folder.
#pragma once

#include <string>

#include "net/requester/MCServiceCU.h"  // g_ProgramName, g_ProgramVersion (the client logs show them)

// The name the server core is started under, whatever the program file is called.
inline constexpr const char* kServerCoreName = "Reraz Worklist Server";
// The version text handed to the server core; it does not follow the program's version.
extern const std::string g_ServerVersion;
// "SOFTWARE\Corvane\<service name>\Settings\": the service's settings key, once the start-up has
// put the service name into it. It names the machine settings file [Settings] of <service name>.
extern std::string g_SettingsKeyPath;

// The version text the build gives ("1.0.0.0" when it gives none).
std::string BuildVersionText();

// The running program's file (/proc/self/exe); empty when it cannot be read.
std::string RunningProgramPath();
// The file name without its folder, cut at its last dot ("Lab Server.exe" gives "Lab Server"); a
// name whose only dot leads it is kept whole.
std::string ProgramBaseName(const std::string& programPath);
// The folder of the file, ending with "/".
std::string ProgramFolderOf(const std::string& programPath);
// The program's name with every "Server" replaced by "Service" (case-sensitive, left to right).
std::string ServiceNameFor(const std::string& programName);
// The service program in the manager's folder: folder + service name (no extension on Linux).
std::string ServiceExecutablePathFor(const std::string& programFolder, const std::string& serviceName);
// g_SettingsKeyPath as it stands at load, with the product's service name replaced by `serviceName`.
std::string SettingsKeyPathFor(const std::string& serviceName);
