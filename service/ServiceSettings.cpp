#include "service/ServiceSettings.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "dicom/CharacterSets.h"
#include "dicom/UidGenerator.h"
#include "net/hl7/HL7OrderIntake.h"
#include "platform/Files.h"
#include "platform/ServerState.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"
#include "worklist/AETitlesFile.h"
#include "worklist/HL7FieldMapping.h"
#include "worklist/StoreFiles.h"
#include "worklist/WorklistCleanup.h"
#include "worklist/WorklistDatabase.h"
#include "worklist/WorklistMatching.h"

namespace {

constexpr const char* kProductServiceName = "Reraz Worklist Service";
constexpr const char* kSettingsSection = "Settings";
constexpr std::size_t kMaxTextUnits = 511;  // a 1,024-byte buffer of UTF-16 with its terminator
constexpr std::int32_t kCharsetCount = 17;
constexpr std::int32_t kAutoDeleteChoices = 5;

// The key is opened afresh for each value, as the registry reader does.
struct SettingsKey {
  SettingsStore store{ServiceSettingsFile()};
  bool opens = store.Load() && store.HasSection(kSettingsSection);
};

std::optional<std::string> ReadText(const std::string& name) {
  SettingsKey key;
  if (!key.opens) return std::nullopt;
  auto value = key.store.GetString(kSettingsSection, name);
  if (value && Utf16Length(*value) > kMaxTextUnits) return std::nullopt;
  return value;
}

std::int32_t ReadNumberOr(const std::string& name, std::int32_t fallback) {
  SettingsKey key;
  const auto value = key.opens ? key.store.GetNumber(kSettingsSection, name) : std::nullopt;
  return value ? static_cast<std::int32_t>(*value) : fallback;
}

// An index into a table of `count` entries; out of range reads as 0.
std::int32_t ReadIndex(const std::string& name, std::int32_t count) {
  const std::int32_t value = ReadNumberOr(name, 0);
  return value >= 0 && value < count ? value : 0;
}

// "Default Charset", read trimmed since a key edited by hand may hold a blank. A value that is no
// index of the table leaves one line on standard error and reads as 0; an absent one reads as 0.
std::int32_t ReadDefaultCharset() {
  const auto text = ReadText("Default Charset");
  if (!text) return 0;
  const std::string value = Trim(*text);
  std::int32_t index = -1;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, index);
  if (error == std::errc() && stop == end && index >= 0 && index < kCharsetCount) return index;
  std::fprintf(stderr, "%s: \"Default Charset\" is \"%s\", not a number from 0 to %d: 0 applies\n",
               g_ServiceName.c_str(), text->c_str(), kCharsetCount - 1);
  return 0;
}

}  // namespace

std::string g_ServiceName = kProductServiceName;
std::string g_SettingsKeyPath = "SOFTWARE\\Corvane\\Reraz Worklist Service\\Settings\\";
const char* const g_ServiceVersionText = "2.5.3.0";
ServiceNetworkSettings g_ServiceSettings;

void SetServiceNameFromProgram(const std::string& programPath) {
  std::string name = programPath.substr(programPath.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  g_ServiceName = name;
  g_SettingsKeyPath = ReplaceAll(g_SettingsKeyPath, kProductServiceName, g_ServiceName);
}

std::string ServiceSettingsFile() {
  // "SOFTWARE\Corvane\<name>\Settings\": the file is named after <name>, the subkey is its section.
  const std::string prefix = "SOFTWARE\\Corvane\\";
  std::string name = g_SettingsKeyPath.substr(prefix.size());
  name.erase(name.find('\\'));
  return SettingsStore::MachineFile(name);
}

bool CheckSettingsFile(std::string& error) {
  const std::string path = ServiceSettingsFile();
  if (!FileExists(path)) return true;
  SettingsStore store(path);
  if (!store.Load()) {
    error = "the settings file " + path + " cannot be read";
    return false;
  }
  if (!store.HasSection(kSettingsSection)) {
    error = Format("the settings file %s holds no [%s] section", path.c_str(), kSettingsSection);
    return false;
  }
  return true;
}

std::string ReadSettingText(const std::string& name) { return ReadText(name).value_or(""); }

namespace {

// What a site's file holds that is read as the Parts read it but not as it was meant (a partial
// last record dropped, an entry that leaves its column empty): one line each in the journal.
void WarnOfSiteFile(const std::string& note) {
  std::fprintf(stderr, "%s: warning: %s\n", g_ServiceName.c_str(), note.c_str());
}

// Whether the two paths reach one file (by a link, another spelling or a second name).
bool SameFile(const std::string& one, const std::string& other) {
  struct stat first {};
  struct stat second {};
  return ::stat(one.c_str(), &first) == 0 && ::stat(other.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// One mapping file loaded; a file that is not there loads nothing and is no failure.
bool LoadMappingFile(const std::string& path, std::string& error) {
  std::vector<std::string> notes;
  if (LoadFieldMapping(path, &error, &notes) != HFM_DONE) return false;
  for (const std::string& note : notes) WarnOfSiteFile(note);
  return true;
}

}  // namespace

bool ReadAETitlesFile(std::string& error) {
  const std::string path = ReadSettingText("AE Titles File");
  if (path.empty()) return true;
  std::string note;
  if (LoadAETitlesFile(path, &error, &note) == AETitlesFileLoad::Unusable) return false;
  if (!note.empty()) WarnOfSiteFile(note);
  return true;
}

bool ReadFieldMappingFiles(std::string& error) {
  const std::string settingPath = ReadSettingText("Default Mapping File");
  bool settingLoaded = false;
  if (!settingPath.empty() && SiteFileIsMissing(settingPath)) {
    WarnOfSiteFile("the field mapping " + settingPath + " (\"Default Mapping File\") is not there");
  } else if (!settingPath.empty()) {
    if (!LoadMappingFile(settingPath, error)) return false;
    settingLoaded = true;
  }
  const std::string databaseFolder = DatabaseFolder(ReadDatabaseFile());
  const std::string besideDatabase = databaseFolder + "Worklist.hfm";
  if (databaseFolder.empty() || SiteFileIsMissing(besideDatabase)) return true;
  // The manager names the file beside the database as "Default Mapping File": loaded again, it
  // would give the same table and name each of its entries' notes a second time.
  if (settingLoaded && SameFile(settingPath, besideDatabase)) return true;
  return LoadMappingFile(besideDatabase, error);
}

void ReadNetworkSettings() {
  ServiceNetworkSettings& s = g_ServiceSettings;
  s.aeTitle = AsciiUpper(ReadText("DICOM AE Title").value_or("VELTOSRV1"));
  s.dicomPort = ReadNumberOr("DICOM Port", 11131);
  s.hl7Port = ReadNumberOr("HL7 Port", 787);
  g_DefaultCharsetIndex = ReadDefaultCharset();
  g_AutoDeleteRecords = ReadIndex("Auto Delete Records", kAutoDeleteChoices);
  s.sendAcknowledgement = ReadNumberOr("Send Acknowledgement", 0);
  s.monitoringFolder = ReadSettingText("Monitoring Folder");
  s.eraseInsertedMessages = ReadNumberOr("Erase Inserted HL7 Messages", 0);
  // Missing from an existing key this flag is on, unlike the others; without the key it is off.
  const bool keyOpens = SettingsKey{}.opens;
  g_CreateNewRecordIfUpdateFailed = ReadNumberOr("Create New Record If Update Failed", keyOpens ? 1 : 0) != 0;
  g_UseClientAETitle = ReadNumberOr("Use Client AE Title", 0) != 0;
  s.databasePath = ReadDatabaseFile();
}

std::string ReadDatabaseFile() { return ReadSettingText("Database File"); }

ServerAccessSettings ReadAccessSettings() {
  const SettingsKey key;
  return key.opens ? ServerAccessSettings::Read(key.store, kSettingsSection) : ServerAccessSettings{};
}

void ReportRepeatedSettings() {
  const SettingsKey key;
  if (key.opens) ReportRepeatedNames(key.store, kSettingsSection, g_ServiceName);
}

void ReportUnknownSettings() {
  const SettingsKey key;
  if (!key.opens) return;
  // Those the service reads, and those the manager writes beside them for its own use.
  static const char* const kKnown[] = {
      "AE Titles File",
      "Default Mapping File",
      "DICOM AE Title",
      "DICOM Port",
      "HL7 Port",
      "Default Charset",
      "Auto Delete Records",
      "Send Acknowledgement",
      "Monitoring Folder",
      "Erase Inserted HL7 Messages",
      "Create New Record If Update Failed",
      "Use Client AE Title",
      "Database File",
      "Create Study UI",
      "Application Folder",
      "Sending Application",
      "Sending Facility",
  };
  const auto known = [](const std::string& name) {
    const std::string lower = AsciiLower(name);
    for (const char* setting : kKnown)
      if (AsciiLower(setting) == lower) return true;
    for (const ServerAccessSettings::Entry& entry : ServerAccessSettings::Entries())
      if (AsciiLower(entry.name) == lower) return true;
    return false;
  };
  for (const std::string& name : key.store.Names(kSettingsSection))
    if (!known(name))
      std::fprintf(stderr, "%s: warning: \"%s\" in [%s] of %s is no setting of the service and is ignored\n",
                   g_ServiceName.c_str(), EscapeControlCharacters(name).c_str(), kSettingsSection,
                   key.store.Path().c_str());
}

void ReadCreateStudyUID() { g_CreateStudyUID = ReadNumberOr("Create Study UI", 0) != 0 ? 1 : 0; }

void ReportStudyUIDRoot() {
  const std::string root = g_StudyUIDRoot.Get();
  const UidRootForm form = FormOfUidsUnder(root);
  if (form == UidRootForm::Own) return;
  const std::string file = ReadSettingText("AE Titles File");
  const std::string named = "\"" + EscapeControlCharacters(root) + "\"" + (file.empty() ? "" : " of " + file);
  const std::string fault = form == UidRootForm::TooLong
                                ? "is too long for UIDs of its own form"
                                : Format("is no valid UID root (%s)", UidRootFault(root));
  std::fprintf(
      stderr, "%s: warning: the Study UID root %s %s: Study Instance UIDs are made in the form 2.25.<UUID>\n",
      g_ServiceName.c_str(), named.c_str(), fault.c_str());
}
