// A value behind its own mutex. Holders only copy, compare, look up, insert,
// clear or replace, and release at once: with() never lets the lock escape.
#pragma once

#include <mutex>
#include <utility>

namespace mv {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  // Runs fn(value) under the lock; fn must not block, wait or call out.
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(value_);
  }
  template <class F>
  auto with(F&& fn) const {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(value_);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace mv
