// The settings store that stands in for the registry: one INI-style UTF-8 file per application key,
// its subkeys as [Section]s and its values as "Name=value" lines with the registry's value names.
// Names compare case-insensitively, as registry names do.
//
// A value is one line of the file, so no text holding a line break (CR or LF) is ever taken: read
// back, it would become two values, or a section, that nobody wrote.
//
// Read back, the blanks and tabs around "=" and at the ends of a line are not part of the name or
// the value: "DICOM TLS =1" is "DICOM TLS" set to "1", as whoever wrote it meant. A name that
// appears twice in its section takes its last line; the store remembers that it was repeated, so
// that a setting where a silent choice would be unsafe can refuse to choose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class SettingsStore {
 public:
  // Who may read the file: its owner alone (0600 in folders 0700), or every user too (0644 in
  // folders 0755), as the service's key, which a service account reads. Nobody else may write it.
  enum class Readers { Owner, Everyone };

  // /etc/Corvane/<key>.conf; the root moves with RERAZ_MACHINE_CONFIG_DIR. Run as root, the
  // environment is taken only where no other user may change it (EnvironmentPath).
  static std::string MachineFile(const std::string& key);
  // $XDG_CONFIG_HOME/Corvane/<key>.conf (default ~/.config), taken as MachineFile takes its root.
  static std::string UserFile(const std::string& key);

  explicit SettingsStore(std::string path, Readers readers = Readers::Owner);

  // Reads the file, a UTF-8 byte-order mark before its first line ignored; false when it does not
  // exist or cannot be read (the store is then empty).
  bool Load();
  // Replaces the file atomically: a new file of a fresh name beside it, made with O_EXCL and
  // O_NOFOLLOW and given the mode of its readers whatever the umask, then renamed over it, so that
  // nothing is ever written through a name or a link that was there. Creates the missing folders
  // with the readers' mode, and takes the write of group and others from the folder it writes in,
  // which must be the running user's or root's (false otherwise, said on standard error).
  bool Save() const;

  const std::string& Path() const { return path_; }
  bool HasSection(const std::string& section) const;
  std::optional<std::string> GetString(const std::string& section, const std::string& name) const;
  // The names of the section's values, as spelled and in the order they came.
  std::vector<std::string> Names(const std::string& section) const;
  // The names that the file gave more than once in the section, as first spelled; a value set or
  // removed since is no longer among them.
  std::vector<std::string> RepeatedNames(const std::string& section) const;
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
    std::vector<std::string> repeated;
  };
  const Section* FindSection(const std::string& name) const;
  Section& SectionFor(const std::string& name);

  std::string path_;
  Readers readers_;
  std::vector<Section> sections_;
};

// One line on standard error (the journal) for each name repeated in the section of the store's
// file, so that whoever edited it learns which of two lines was not taken; `program` begins it.
void ReportRepeatedNames(const SettingsStore& store, const std::string& section, const std::string& program);
