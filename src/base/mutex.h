// A mutex and its scoped lock that clang's thread-safety analysis knows:
// libstdc++'s std::mutex carries no annotations.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace mv {

class MV_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() MV_ACQUIRE() { mu_.lock(); }
  bool try_lock() MV_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void unlock() MV_RELEASE() { mu_.unlock(); }
  // Tells the analysis that the caller holds it, where it cannot see that
  // (a C library calling back from a call made under the lock); no check.
  void assert_held() const MV_ASSERT_CAPABILITY() {}

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// Holds the mutex for its scope; may let go and take it again, and waits on a
// condition variable with it. A predicate that reads guarded members says so
// with MV_REQUIRES(mu): the analysis cannot see that the wait holds the lock.
class MV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) MV_ACQUIRE(mu) : lock_(mu.mu_) {}
  ~MutexLock() MV_RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() MV_RELEASE() { lock_.unlock(); }
  void lock() MV_ACQUIRE() { lock_.lock(); }

  template <class Predicate>
  void wait(std::condition_variable& cv, Predicate ready) {
    cv.wait(lock_, ready);
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& limit,
                Predicate ready) {
    return cv.wait_for(lock_, limit, ready);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace mv
