// The manager's settings in their two stores. The profile holds every setting and only the manager
// reads it: [Section]s of the user file named after the program. The service's key holds the copy the
// service reads when it starts: [Settings] of the machine file named after the service. Each value
// is read, and each written, on its own: load, set, save.
#pragma once

#include <optional>
#include <string>

#include "net/ServerAccess.h"

inline constexpr const char* kSettingsSection = "Settings";
inline constexpr const char* kServiceSection = "Service";

// Defaults of the settings that the start-up, the run mode and the service's key share.
inline constexpr const char* kDefaultAETitle = "VELTOWL1";
inline constexpr int kDefaultDicomPort = 11131;
inline constexpr int kDefaultHL7Port = 787;
inline constexpr const char* kDefaultSendingParty = "Corvane";  // application and facility

// Profile values: a number or a text; an absent value, or one that is not of its kind, gives the
// fallback. Numbers are stored as their 32-bit pattern, as a DWORD is, so -1 reads back as -1.
int GetProfileInt(const std::string& section, const std::string& name, int fallback);
std::string GetProfileString(const std::string& section, const std::string& name,
                             const std::string& fallback);
// The text of a value as stored; nothing when absent.
std::optional<std::string> GetProfileValue(const std::string& section, const std::string& name);
// Who may connect, from the profile's [Settings]; the journal names each setting given twice there.
ServerAccessSettings ReadProfileAccessSettings();
// False when the profile file cannot be written, or when the text holds a line break (the file is
// then not touched); the value keeps what it was.
bool WriteProfileInt(const std::string& section, const std::string& name, int value);
bool WriteProfileString(const std::string& section, const std::string& name, const std::string& value);
// Removes the value; false when the profile file cannot be written.
bool RemoveProfileValue(const std::string& section, const std::string& name);

// Settings that index a table, read with their range checked: a stored value outside the table
// reads as its first entry, never as a row.
// "Default Charset": 0 to 16; absent, the current g_DefaultCharsetIndex.
int ReadDefaultCharsetSetting();
// "Auto Delete Records": 0 to 4; absent, the current g_AutoDeleteRecords.
int ReadAutoDeleteRecordsSetting();
// "Interface Language": -1 (follow the desktop's language) to 22; out of range, -1.
int ReadInterfaceLanguageSetting();
// "Worklist Selected Modality": 0 ("All") to 54; out of range, 0.
int ReadWorklistSelectedModalitySetting();
// Radio indexes, read the same way: a stored value outside the group reads as the default.
// "Service log on" (section "Service"): 0 the Local System account, 1 an account of its own;
// absent or out of range, 0.
int ReadServiceLogOnSetting();
// "Create Study UI": 0 never, 1 for all AE titles, 2 for the AE titles on the list; absent or out
// of range, 1.
int ReadCreateStudyUISetting();

// The file that holds the service's key.
std::string ServiceKeyFile();
// "AE Titles File" = data folder + "AETitles.cfg" in the service's key.
bool WriteAETitlesFileSetting();
// "Default Mapping File" = data folder + "Worklist.hfm" in the service's key.
bool WriteMappingFileSetting();
