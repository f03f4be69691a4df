// Saves a process-wide setting (a g_* atomic, LockedValue or plain global, the server strings, an
// environment variable) and puts its value back when the scope ends, so that a test that changes one
// leaves the next test the value it found:
//   ScopedSetting useClient(g_UseClientAETitle, true);
//   ScopedEnvironment configRoot("RERAZ_MACHINE_CONFIG_DIR", folder.Path().c_str());
#pragma once

#include <stdlib.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "platform/LockedValue.h"
#include "platform/ServerState.h"

// How a kind of setting is read and written; plain globals are copied.
template <typename Setting>
struct SettingAccess {
  using Value = Setting;
  static Value Read(const Setting& setting) { return setting; }
  static void Write(Setting& setting, Value value) { setting = std::move(value); }
};

template <typename T>
struct SettingAccess<std::atomic<T>> {
  using Value = T;
  static Value Read(const std::atomic<T>& setting) { return setting.load(); }
  static void Write(std::atomic<T>& setting, Value value) { setting.store(value); }
};

template <typename T>
struct SettingAccess<LockedValue<T>> {
  using Value = T;
  static Value Read(const LockedValue<T>& setting) { return setting.Get(); }
  static void Write(LockedValue<T>& setting, Value value) { setting.Set(std::move(value)); }
};

template <>
struct SettingAccess<ServerStrings> {
  using Value = std::array<std::string, ServerStrings::kCount>;
  static Value Read(const ServerStrings& setting) { return setting.GetAll(); }
  static void Write(ServerStrings& setting, Value value) { setting.SetAll(std::move(value)); }
};

template <typename Setting>
class ScopedSetting {
 public:
  using Access = SettingAccess<Setting>;
  using Value = typename Access::Value;

  // Only saves: for a test that changes the setting itself, perhaps more than once.
  explicit ScopedSetting(Setting& setting) : setting_(setting), saved_(Access::Read(setting)) {}
  // Saves, then sets `value` for the scope.
  template <typename V>
  ScopedSetting(Setting& setting, V&& value) : ScopedSetting(setting) {
    Set(std::forward<V>(value));
  }
  ~ScopedSetting() { Access::Write(setting_, saved_); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

  void Set(Value value) { Access::Write(setting_, std::move(value)); }
  const Value& Saved() const { return saved_; }

 private:
  Setting& setting_;
  const Value saved_;
};

// The same for an environment variable; nullptr stands for "not set".
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* saved = ::getenv(name_.c_str())) saved_ = saved;
    Set(value);
  }
  ~ScopedEnvironment() { Set(saved_ ? saved_->c_str() : nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const char* value) {
    if (value != nullptr)
      ::setenv(name_.c_str(), value, 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};
