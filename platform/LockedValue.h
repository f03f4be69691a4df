// A process-wide value that some threads replace while others read it: every access takes a lock,
// so a reader gets a whole copy, never a torn one.
#pragma once

#include <mutex>
#include <utility>

template <typename T>
class LockedValue {
 public:
  LockedValue() = default;
  explicit LockedValue(T value) : value_(std::move(value)) {}

  T Get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void Set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};
