#include "platform/SettingsStore.h"

#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ServiceDispatcher.h"
#include "platform/Text.h"

namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

bool SameName(const std::string& a, const std::string& b) { return AsciiLower(a) == AsciiLower(b); }

std::string EnvironmentOr(const char* variable, const std::string& fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::string HomeFolder() { return EnvironmentOr("HOME", "/root"); }

// Without the blanks and tabs at either end: those an editor leaves around "=" and at a line's end.
std::string WithoutBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

void Forget(std::vector<std::string>& names, const std::string& name) {
  std::erase_if(names, [&](const std::string& n) { return SameName(n, name); });
}

}  // namespace

std::string SettingsStore::MachineFile(const std::string& key) {
  return EnvironmentOr("RERAZ_MACHINE_CONFIG_DIR", "/etc") + "/Corvane/" + key + ".conf";
}

std::string SettingsStore::UserFile(const std::string& key) {
  return EnvironmentOr("XDG_CONFIG_HOME", HomeFolder() + "/.config") + "/Corvane/" + key + ".conf";
}

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)) {}

bool SettingsStore::Load() {
  sections_.clear();
  std::ifstream in(path_, std::ios::binary);
  if (!in) return false;
  std::string line;
  Section* current = nullptr;
  for (bool first = true; std::getline(in, line); first = false) {
    // Windows editors begin a UTF-8 file with a byte-order mark; it is not part of the first line.
    if (first && line.starts_with(kUtf8ByteOrderMark)) line.erase(0, kUtf8ByteOrderMark.size());
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = WithoutBlanks(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = &SectionFor(line.substr(1, line.size() - 2));
      continue;
    }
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
    it->second = value;
    Forget(current->repeated, it->first);
    current->repeated.push_back(it->first);
  }
  return !in.bad();
}

bool SettingsStore::Save() const {
  std::ostringstream text;
  for (const Section& section : sections_) {
    text << '[' << section.name << "]\n";
    for (const auto& [name, value] : section.values) text << name << '=' << value << '\n';
    text << '\n';
  }
  const std::filesystem::path target(path_);
  std::error_code ignored;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ignored);
  const std::string temporary = path_ + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text.str();
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

const SettingsStore::Section* SettingsStore::FindSection(const std::string& name) const {
  auto it = std::find_if(sections_.begin(), sections_.end(),
                         [&](const Section& s) { return SameName(s.name, name); });
  return it == sections_.end() ? nullptr : &*it;
}

SettingsStore::Section& SettingsStore::SectionFor(const std::string& name) {
  if (const Section* found = FindSection(name)) return const_cast<Section&>(*found);
  sections_.push_back(Section{name, {}, {}});
  return sections_.back();
}

bool SettingsStore::HasSection(const std::string& section) const { return FindSection(section) != nullptr; }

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
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

bool SettingsStore::SetString(const std::string& section, const std::string& name, const std::string& value) {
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

void ReportRepeatedNames(const SettingsStore& store, const std::string& section, const std::string& program) {
  for (const std::string& name : store.RepeatedNames(section))
    DebugTrace(Format("%s: \"%s\" appears more than once in [%s] of %s", program.c_str(), name.c_str(),
                      section.c_str(), store.Path().c_str()));
}
