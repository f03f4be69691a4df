// The settings store that stands in for the registry: one INI-style UTF-8 file per application key,
// its subkeys as [Section]s and its values as "Name=value" lines with the registry's value names.
// Names compare case-insensitively, as registry names do.
//
// A value is one line of the file, so no text holding a line break (CR or LF) is ever taken: read
// back, it would become two values, or a section, that nobody wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class SettingsStore {
 public:
  // /etc/Corvane/<key>.conf; the root moves with RERAZ_MACHINE_CONFIG_DIR.
  static std::string MachineFile(const std::string& key);
  // $XDG_CONFIG_HOME/Corvane/<key>.conf (default ~/.config).
  static std::string UserFile(const std::string& key);

  explicit SettingsStore(std::string path);

  // Reads the file; false when it does not exist or cannot be read (the store is then empty).
  bool Load();
  // Replaces the file atomically (temporary file beside it, then rename); creates its folder.
  bool Save() const;

  const std::string& Path() const { return path_; }
  bool HasSection(const std::string& section) const;
  std::optional<std::string> GetString(const std::string& section, const std::string& name) const;
  // A number value: decimal text that fits 32 bits; anything else counts as absent.
  std::optional<std::uint32_t> GetNumber(const std::string& section, const std::string& name) const;
  // False, changing nothing, when the section, the name or the value holds CR or LF.
  [[nodiscard]] bool SetString(const std::string& section, const std::string& name, const std::string& value);
  [[nodiscard]] bool SetNumber(const std::string& section, const std::string& name, std::uint32_t value);
  void RemoveValue(const std::string& section, const std::string& name);
  void RemoveSection(const std::string& section);

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
  };
  const Section* FindSection(const std::string& name) const;
  Section& SectionFor(const std::string& name);

  std::string path_;
  std::vector<Section> sections_;
};
