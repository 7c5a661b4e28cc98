// A value behind its own mutex. Holders only copy, compare, look up, insert,
// clear or replace, and release at once: with() never lets the lock escape.
#pragma once

#include <utility>

#include "base/mutex.h"

namespace mv {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    MutexLock lock(mu_);
    return value_;
  }
  void set(T value) {
    MutexLock lock(mu_);
    value_ = std::move(value);
  }
  // Runs fn(value) under the lock; fn must not block, wait or call out.
  template <class F>
  auto with(F&& fn) {
    MutexLock lock(mu_);
    return std::forward<F>(fn)(value_);
  }
  template <class F>
  auto with(F&& fn) const {
    MutexLock lock(mu_);
    return std::forward<F>(fn)(value_);
  }

 private:
  mutable Mutex mu_;
  T value_ MV_GUARDED_BY(mu_){};
};

}  // namespace mv
