// The service program's settings: read once at start from its key in the settings store
// ([Settings] of the machine file named after the service), before the server core starts.
#pragma once

#include <cstdint>
#include <string>

#include "net/ServerAccess.h"

extern std::string g_ServiceName;      // the executable's file name without folder and extension
extern std::string g_SettingsKeyPath;  // "SOFTWARE\Corvane\<service name>\Settings\"
extern const char* const g_ServiceVersionText;

// What ReadNetworkSettings read; the server threads only read these afterwards.
struct ServiceNetworkSettings {
  std::string aeTitle;
  std::int32_t dicomPort = 0;
  std::int32_t hl7Port = 0;
  std::int32_t sendAcknowledgement = 0;
  std::string monitoringFolder;
  std::int32_t eraseInsertedMessages = 0;
  std::string databasePath;
};
extern ServiceNetworkSettings g_ServiceSettings;

// Sets g_ServiceName from argument 0 and g_SettingsKeyPath from it.
void SetServiceNameFromProgram(const std::string& programPath);
// The settings file that holds the key of g_SettingsKeyPath.
std::string ServiceSettingsFile();

// A settings file that exists must be readable and hold [Settings]: a key that yields nothing would
// serve on the default ports, in the clear, to everyone. False, with `error` naming the file, when
// it does not; true when there is no file (every setting takes its default).
bool CheckSettingsFile(std::string& error);
// Reads "AE Titles File" and then that file into g_StudyUIDRoot and g_AutoStudyUIDAETitles. A
// file that is not there leaves the default root and no AE-title restriction; one cut inside its
// header or inside its last record is read as far as it holds whole, with a warning line naming the
// bytes dropped. False, with `error` naming the file and what is wrong, when one is there that is no
// AE-titles file or cannot be read: the start stops then, since another root or no restriction
// would give stations Study Instance UIDs the site never set.
bool ReadAETitlesFile(std::string& error);
// Loads the field mapping from "Default Mapping File", then from "Worklist.hfm" beside the database,
// which overrides it, each when it is there ("Default Mapping File" set and not there leaves a
// warning; one that cannot be looked at is there). An entry that leaves its column empty leaves a
// warning line. False, with `error` naming the file and what is wrong, at the first one that is
// there and cannot be used (no mapping file, or unreadable): nothing is served with a mapping the
// site did not set.
bool ReadFieldMappingFiles(std::string& error);
// Reads "DICOM AE Title" to "Use Client AE Title" in their order, then the database path.
void ReadNetworkSettings();
std::string ReadDatabaseFile();
// Reads a text value of the key; empty when absent or longer than the 511 characters the key allows.
std::string ReadSettingText(const std::string& name);
// "DICOM TLS" to "Allowed HL7 Hosts" as they stand, without the 511-character limit of the other
// texts: a long allow-list cut to nothing would let everyone in.
ServerAccessSettings ReadAccessSettings();
// One journal line for each setting the key gives more than once.
void ReportRepeatedSettings();
// One journal line for each name of the key that is no setting of the service (a misspelt one
// would otherwise leave its default in force without a word).
void ReportUnknownSettings();
// One journal line when the Study UID root gives no UIDs of its own form: it is too long for the
// numbers that follow it, or no valid root.
void ReportStudyUIDRoot();
// "Create Study UI" into g_CreateStudyUID.
void ReadCreateStudyUID();
