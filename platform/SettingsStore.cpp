/*
 * Keeps settings in memory as named sections of name=value pairs, which Load reads from one text
 * file and Save writes back whole. Sections and values are found through SameName, whatever their
 * letter case, and keep the spelling they were first given. The setters and removers change memory
 * only: a change reaches the disk at the next Save, and a Load before that discards it. Lines that
 * Load skips are not kept, so a Save after it drops them from the file.
 */
#include "platform/SettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/Files.h"
#include "platform/PathTrust.h"
#include "platform/ServiceDispatcher.h"
#include "platform/Text.h"

namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool SameName(const std::string& a, const std::string& b) { return AsciiLower(a) == AsciiLower(b); }

// EnvironmentPath answers empty both for an unset variable and for one it refuses as root, so the
// fallback serves in both cases.
std::string EnvironmentPathOr(const char* variable, const std::string& fallback) {
  std::string path = EnvironmentPath(variable);
  return path.empty() ? fallback : path;
}

mode_t FileMode(SettingsStore::Readers readers) {
  return readers == SettingsStore::Readers::Everyone ? 0644 : 0600;
}

// Folders carry the execute bits that files lack, because without them nothing inside could be
// reached.
mode_t FolderMode(SettingsStore::Readers readers) {
  return readers == SettingsStore::Readers::Everyone ? 0755 : 0700;
}

// The folder at `path`, opened for reading; every level that is missing made with `mode` exactly,
// whatever the umask. Each level is opened from the one above, so a level made here is the one
// given its mode. -1 when a level can be neither opened nor made.
int OpenOrMakeFolders(const std::string& path, mode_t mode) {
  // O_PATH asks for no read permission on the starting folder, which only serves to open the next
  // level.
  int at = ::open(!path.empty() && path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    // Empty parts are passed over, so "/a//b/" gives "a" and "b".
    if (slash > start) names.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  // A level that fails leaves -1 in `at`, which ends the loop and is returned.
  for (std::size_t i = 0; at >= 0 && i < names.size(); ++i) {
    const char* name = names[i].c_str();
    // Only the folder written in is read; the way to it may be one that can only be passed.
    const int flags = (i + 1 == names.size() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC;
    int next = ::openat(at, name, flags);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(at, name, mode) == 0) {
        // Opened for reading because fchmod refuses an O_PATH descriptor. O_NOFOLLOW keeps the
        // mode from being given to the target of a link put in the new folder's place.
        next = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // mkdirat's mode is cut down by the umask; this sets it in full.
        if (next >= 0 && ::fchmod(next, mode) != 0) {
          ::close(next);
          next = -1;
        }
      } else if (errno == EEXIST) {
        // Another process made the folder between the two calls: it is used as it is and keeps its
        // own mode.
        next = ::openat(at, name, flags);
      }
    }
    ::close(at);
    // The level above is closed by now, so one descriptor is held at a time; the last one belongs
    // to the caller.
    at = next;
  }
  return at;
}

// Without the blanks and tabs at either end: those an editor leaves around "=" and at a line's end.
std::string WithoutBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // For " a b " the first kept character is at 1 and the last at 3, so 3 - 1 + 1 = 3 characters
  // remain: "a b".
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

void Forget(std::vector<std::string>& names, const std::string& name) {
  std::erase_if(names, [&](const std::string& n) { return SameName(n, name); });
}

}  // namespace

// The variable replaces only the base folder; the subfolder and the file name are added to either
// base.
std::string SettingsStore::MachineFile(const std::string& key) {
  return EnvironmentPathOr("RERAZ_MACHINE_CONFIG_DIR", "/etc") + "/Corvane/" + key + ".conf";
}

std::string SettingsStore::UserFile(const std::string& key) {
  return EnvironmentPathOr("XDG_CONFIG_HOME", HomeFolder() + "/.config") + "/Corvane/" + key + ".conf";
}

SettingsStore::SettingsStore(std::string path, Readers readers) : path_(std::move(path)), readers_(readers) {}

bool SettingsStore::Load() {
  // Cleared before the file is opened, so a failed open leaves the store empty rather than holding
  // old settings.
  sections_.clear();
  std::ifstream in(path_, std::ios::binary);
  if (!in) return false;
  std::string line;
  Section* current = nullptr;
  for (bool first = true; std::getline(in, line); first = false) {
    // Windows editors begin a UTF-8 file with a byte-order mark; it is not part of the first line.
    if (first && line.starts_with(kUtf8ByteOrderMark)) line.erase(0, kUtf8ByteOrderMark.size());
    // getline removes only "\n", so a line ended by "\r\n" still has its "\r".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = WithoutBlanks(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // A heading that comes again, in whatever letter case, continues the section already there.
      current = &SectionFor(line.substr(1, line.size() - 2));
      continue;
    }
    // The first "=" divides the line, so "a=b=c" gives the name "a" and the value "b=c".
    const std::size_t equals = line.find('=');
    if (current == nullptr || equals == std::string::npos) continue;  // comments and stray lines
    const std::string name = WithoutBlanks(std::string_view(line).substr(0, equals));
    const std::string value = WithoutBlanks(std::string_view(line).substr(equals + 1));
    auto it = std::find_if(current->values.begin(), current->values.end(),
                           [&](const auto& v) { return SameName(v.first, name); });
    if (it == current->values.end()) {
      current->values.emplace_back(name, value);
      continue;
    }
    // The last value wins, but the name keeps its first place and spelling: "Size=1" then "size=2"
    // leaves Size=2.
    it->second = value;
    // Taken out before it is added again, so a name that appears three times is still listed once.
    Forget(current->repeated, it->first);
    current->repeated.push_back(it->first);
  }
  // Reaching the end of the file sets the fail bit too, so only the bad bit tells a read error.
  // What was read before the error stays in the store.
  return !in.bad();
}

bool SettingsStore::Save() const {
  std::ostringstream text;
  for (const Section& section : sections_) {
    text << '[' << section.name << "]\n";
    for (const auto& [name, value] : section.values) text << name << '=' << value << '\n';
    text << '\n';
  }
  const std::size_t slash = path_.rfind('/');
  // "a.conf" is written in ".", "/a.conf" in "/" and "/x/a.conf" in "/x".
  const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  // The checks, the mode change and the replacement all use this one descriptor, so they concern
  // the same folder even if its path is renamed meanwhile.
  const FileDescriptor folder(OpenOrMakeFolders(folderPath, FolderMode(readers_)));
  struct stat info {};
  if (folder.Get() < 0 || ::fstat(folder.Get(), &info) != 0) return false;
  // Whoever owns the folder may replace the file: nobody but its user and root may.
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    DebugTrace(Format("%s is not saved: its folder %s belongs to uid %u", path_.c_str(), folderPath.c_str(),
                      static_cast<unsigned>(info.st_uid)));
    return false;
  }
  constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
  // Only the folder's owner or root may change its mode, so a root-owned folder is left as it is
  // when an ordinary user saves. In the program's own folder 0775 becomes 0755; the mask 07777
  // drops the file type bits and keeps the sticky and set-id bits.
  if (info.st_uid == ::geteuid() && (info.st_mode & kOthersWrite) != 0 &&
      ::fchmod(folder.Get(), info.st_mode & 07777 & ~kOthersWrite) != 0)
    return false;

  return ReplaceFileAt(folder.Get(), name, text.str(), FileMode(readers_)) == FileReplaceResult::Replaced;
}

const SettingsStore::Section* SettingsStore::FindSection(const std::string& name) const {
  auto it = std::find_if(sections_.begin(), sections_.end(),
                         [&](const Section& s) { return SameName(s.name, name); });
  return it == sections_.end() ? nullptr : &*it;
}

// Adds the section when it is missing, so code that only reads uses FindSection instead. The
// const_cast is allowed because this method is not const, and so neither are the sections it
// reaches.
SettingsStore::Section& SettingsStore::SectionFor(const std::string& name) {
  if (const Section* found = FindSection(name)) return const_cast<Section&>(*found);
  sections_.push_back(Section{name, {}, {}});
  return sections_.back();
}

bool SettingsStore::HasSection(const std::string& section) const { return FindSection(section) != nullptr; }

// A value that is present but empty comes back as an empty text; nullopt means that the section or
// the name is missing.
std::optional<std::string> SettingsStore::GetString(const std::string& section,
                                                    const std::string& name) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return std::nullopt;
  for (const auto& [key, value] : found->values)
    if (SameName(key, name)) return value;
  return std::nullopt;
}

std::vector<std::string> SettingsStore::Names(const std::string& section) const {
  std::vector<std::string> names;
  if (const Section* found = FindSection(section))
    for (const auto& value : found->values) names.push_back(value.first);
  return names;
}

// Load alone adds to this list; SetString and RemoveValue take a name off it.
std::vector<std::string> SettingsStore::RepeatedNames(const std::string& section) const {
  const Section* found = FindSection(section);
  return found == nullptr ? std::vector<std::string>() : found->repeated;
}

std::optional<std::uint32_t> SettingsStore::GetNumber(const std::string& section,
                                                      const std::string& name) const {
  const auto text = GetString(section, name);
  if (!text || text->empty()) return std::nullopt;
  std::uint32_t number = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, number);
  // The whole text must be a decimal number that fits 32 bits: "12x" stops before its end, "-1"
  // does not parse, and "4294967296" is out of range.
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

bool SettingsStore::SetString(const std::string& section, const std::string& name, const std::string& value) {
  // A line break would split the entry into separate lines at the next Load. Checking before
  // SectionFor means that a refused call adds no empty section.
  if (HoldsLineBreak(section) || HoldsLineBreak(name) || HoldsLineBreak(value)) return false;
  Section& target = SectionFor(section);
  Forget(target.repeated, name);
  for (auto& [key, stored] : target.values)
    if (SameName(key, name)) {
      stored = value;
      return true;
    }
  target.values.emplace_back(name, value);
  return true;
}

bool SettingsStore::SetNumber(const std::string& section, const std::string& name, std::uint32_t value) {
  return SetString(section, name, std::to_string(value));
}

// The section stays even when its last value goes, so HasSection still finds it and Save still
// writes its heading.
void SettingsStore::RemoveValue(const std::string& section, const std::string& name) {
  if (const Section* found = FindSection(section)) {
    Section& target = const_cast<Section&>(*found);
    std::erase_if(target.values, [&](const auto& v) { return SameName(v.first, name); });
    Forget(target.repeated, name);
  }
}

void SettingsStore::RemoveSection(const std::string& section) {
  std::erase_if(sections_, [&](const Section& s) { return SameName(s.name, section); });
}

// Only reports: the store is not changed, and the value read last stays in force. Names appear in
// the spelling first read.
void ReportRepeatedNames(const SettingsStore& store, const std::string& section, const std::string& program) {
  for (const std::string& name : store.RepeatedNames(section))
    DebugTrace(Format("%s: \"%s\" appears more than once in [%s] of %s", program.c_str(), name.c_str(),
                      section.c_str(), store.Path().c_str()));
}
