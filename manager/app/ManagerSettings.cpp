/*
 * Carries settings between the user's profile file, the callers and the service's machine file.
 * Each profile helper loads a store of its own, so nothing is cached here and a read sees what the
 * last saved write left. The range-checked readers sit on top of GetProfileInt, while
 * WriteServiceSettings copies the profile into the service's key value by value and the access
 * settings last. g_ProgramName and theApp.ServiceName choose the two files, so both must be set
 * before the first call.
 */
#include "manager/app/ManagerSettings.h"

#include <cstdint>
#include <variant>
#include <vector>

#include "dicom/CharacterSets.h"
#include "dicom/ModalityTable.h"
#include "manager/app/CRerazWorklistServerApp.h"
#include "manager/app/ProgramInfo.h"
#include "manager/ui/InterfaceLanguages.h"
#include "net/ServerAccess.h"
#include "platform/SettingsStore.h"
#include "worklist/WorklistCleanup.h"

namespace {

constexpr int kAutoDeleteChoices = 5;  // 0 never, 1 to 4 the periods

std::string ProfileFile() { return SettingsStore::UserFile(g_ProgramName.Get()); }

// Both ends belong to the range. `outside` is returned as given and need not lie within it: 5
// checked against 0 to 4 with `outside` 0 gives 0.
int IndexInRange(int value, int first, int last, int outside) {
  return value >= first && value <= last ? value : outside;
}

// One value of the service's key: the key is opened afresh for it, as the registry writer does.
bool WriteServiceKeyValue(const std::string& name, const std::variant<std::string, int>& value) {
  SettingsStore key(ServiceKeyFile(), SettingsStore::Readers::Everyone);
  key.Load();
  const auto* text = std::get_if<std::string>(&value);
  // The alternative the variant holds decides whether text or a number is stored.
  const bool set =
      text ? key.SetString(kSettingsSection, name, *text)
           : key.SetNumber(kSettingsSection, name, static_cast<std::uint32_t>(std::get<int>(value)));
  // A value the store refuses ends here without a save, so the key's file is not rewritten for it.
  return set && key.Save();
}

// The data folder + `fileName` under `name` in the service's key.
bool WriteDataFileSetting(const std::string& name, const std::string& fileName) {
  std::string folder;
  if (!GetDataFolder(folder)) return false;
  return WriteServiceKeyValue(name, folder + fileName);
}

// Who may connect, as the profile says: each value copied when it is there and removed when not, so
// that a key without them stays as it was and a setting taken back is taken back for the service too.
bool CopyAccessSettings() {
  // One store takes all the access values and is saved once, after the loop. A value refused
  // midway therefore leaves the file as it was, with none of the earlier entries changed in it.
  SettingsStore key(ServiceKeyFile(), SettingsStore::Readers::Everyone);
  key.Load();
  for (const ServerAccessSettings::Entry& entry : ServerAccessSettings::Entries()) {
    // Presence is what counts: a value that is there but empty is copied as empty text, not
    // removed.
    const std::optional<std::string> value = GetProfileValue(kSettingsSection, entry.name);
    if (!value) {
      key.RemoveValue(kSettingsSection, entry.name);
    } else if (!key.SetString(kSettingsSection, entry.name, *value)) {
      return false;
    }
  }
  return key.Save();
}

}  // namespace

int GetProfileInt(const std::string& section, const std::string& name, int fallback) {
  SettingsStore profile(ProfileFile());
  profile.Load();
  const auto value = profile.GetNumber(section, name);
  // The cast brings back the sign: -1 is stored as 4294967295 and returns as -1.
  return value ? static_cast<int>(*value) : fallback;
}

std::string GetProfileString(const std::string& section, const std::string& name,
                             const std::string& fallback) {
  return GetProfileValue(section, name).value_or(fallback);
}

std::optional<std::string> GetProfileValue(const std::string& section, const std::string& name) {
  SettingsStore profile(ProfileFile());
  profile.Load();
  return profile.GetString(section, name);
}

ServerAccessSettings ReadProfileAccessSettings() {
  SettingsStore profile(ProfileFile());
  profile.Load();
  // The report and the reading use the same loaded store, so the repeated names reported belong to
  // the very contents the settings are read from.
  ReportRepeatedNames(profile, kSettingsSection, g_ProgramName.Get());
  return ServerAccessSettings::Read(profile, kSettingsSection);
}

bool WriteProfileInt(const std::string& section, const std::string& name, int value) {
  SettingsStore profile(ProfileFile());
  profile.Load();
  return profile.SetNumber(section, name, static_cast<std::uint32_t>(value)) && profile.Save();
}

bool WriteProfileString(const std::string& section, const std::string& name, const std::string& value) {
  SettingsStore profile(ProfileFile());
  profile.Load();
  return profile.SetString(section, name, value) && profile.Save();
}

bool RemoveProfileValue(const std::string& section, const std::string& name) {
  SettingsStore profile(ProfileFile());
  // A profile that does not load has nothing to remove, which counts as success and saves nothing.
  if (!profile.Load()) return true;
  profile.RemoveValue(section, name);
  return profile.Save();
}

int ReadDefaultCharsetSetting() {
  const int value = GetProfileInt(kSettingsSection, "Default Charset", g_DefaultCharsetIndex.load());
  // The fallback passes through the check as well, so a current index outside the table also gives
  // 0.
  return IndexInRange(value, 0, static_cast<int>(kCharacterSetCount) - 1, 0);
}

int ReadAutoDeleteRecordsSetting() {
  const int value = GetProfileInt(kSettingsSection, "Auto Delete Records", g_AutoDeleteRecords.load());
  // A stored 5 or -2 becomes 0, so a number out of range turns the deletion off instead of picking
  // a period.
  return IndexInRange(value, 0, kAutoDeleteChoices - 1, 0);
}

int ReadInterfaceLanguageSetting() {
  // Here -1 is the fallback, the lowest valid value and the answer for anything out of range, so
  // all three cases follow the desktop.
  return IndexInRange(GetProfileInt(kSettingsSection, "Interface Language", -1), -1,
                      kInterfaceLanguageCount - 1, -1);
}

int ReadWorklistSelectedModalitySetting() {
  return IndexInRange(GetProfileInt(kSettingsSection, "Worklist Selected Modality", 0), 0,
                      static_cast<int>(kModalityCount) - 1, 0);
}

int ReadServiceLogOnSetting() {
  return IndexInRange(GetProfileInt(kServiceSection, "Service log on", 0), 0, 1, 0);
}

int ReadCreateStudyUISetting() {
  // Unlike the readers above, a bad number does not fall to the first choice: 3 gives 1, so Study
  // UIDs stay on for all AE titles.
  return IndexInRange(GetProfileInt(kSettingsSection, "Create Study UI", 1), 0, 2, 1);
}

std::string ServiceKeyFile() { return SettingsStore::MachineFile(theApp.ServiceName); }

bool WriteAETitlesFileSetting() { return WriteDataFileSetting("AE Titles File", "AETitles.cfg"); }

bool WriteMappingFileSetting() { return WriteDataFileSetting("Default Mapping File", "Worklist.hfm"); }

bool CRerazWorklistServerApp::WriteDatabaseFileSetting() {
  // Without the profile value, empty text is written to the key.
  return WriteServiceKeyValue("Database File", GetProfileString(kSettingsSection, "Database File", ""));
}

bool CRerazWorklistServerApp::WriteServiceSettings() {
  // Every step saves on its own and nothing is rolled back: a failure at "DICOM Port" leaves the
  // folder, the file settings and the AE title already new and the later values old.
  if (!WriteServiceKeyValue("Application Folder", GetApplicationFolder())) return false;
  if (!WriteAETitlesFileSetting()) return false;
  if (!WriteDatabaseFileSetting()) return false;

  // Values 4 to 16, each copied from the profile unchanged, with the default that holds now.
  struct CopiedValue {
    const char* name;
    // Its type also chooses the reader below, so a text setting needs a std::string here and a
    // number an int.
    std::variant<std::string, int> fallback;
  };
  const std::vector<CopiedValue> copied = {
      {"DICOM AE Title", std::string(kDefaultAETitle)},
      {"DICOM Port", kDefaultDicomPort},
      {"HL7 Port", kDefaultHL7Port},
      {"Create New Record If Update Failed", 0},
      {"Send Acknowledgement", 0},
      {"Use Client AE Title", 1},
      {"Create Study UI", 1},
      {"Default Charset", g_DefaultCharsetIndex.load()},
      {"Auto Delete Records", g_AutoDeleteRecords.load()},
      {"Sending Application", std::string(kDefaultSendingParty)},
      {"Sending Facility", std::string(kDefaultSendingParty)},
      {"Monitoring Folder", std::string()},
      {"Erase Inserted HL7 Messages", 0},
  };
  for (const CopiedValue& value : copied) {
    // A setting missing from the profile is written with its fallback, so the key gets an explicit
    // "DICOM Port" of 11131 even when the user never set one.
    const std::variant<std::string, int> current =
        std::holds_alternative<std::string>(value.fallback)
            ? std::variant<std::string, int>(
                  GetProfileString(kSettingsSection, value.name, std::get<std::string>(value.fallback)))
            : std::variant<std::string, int>(
                  GetProfileInt(kSettingsSection, value.name, std::get<int>(value.fallback)));
    if (!WriteServiceKeyValue(value.name, current)) return false;
  }
  // Reached only when every value above was written; after an earlier failure the key keeps its
  // former access settings.
  return CopyAccessSettings();
}
