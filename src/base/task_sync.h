// Runs a Task to its end on the calling thread: for tests, benchmarks and
// tools, never for the program's own commands (they must not hold a thread).
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/task.h"

namespace mv {

// Continues tasks on the thread that waits; blocking jobs get threads of
// their own, joined when it goes.
class WaitingExecutor final : public Executor {
 public:
  WaitingExecutor() = default;
  WaitingExecutor(const WaitingExecutor&) = delete;
  WaitingExecutor& operator=(const WaitingExecutor&) = delete;
  ~WaitingExecutor() {
    for (std::thread& t : blocking_) t.join();
  }

  void post(std::function<void()> job) override {
    // Notified under the lock: the waiter may end and destroy cv_ the moment
    // it sees the job.
    MutexLock lock(mu_);
    queue_.push_back(std::move(job));
    cv_.notify_one();
  }
  void post_blocking(std::function<void()> job) override {
    MutexLock lock(mu_);
    blocking_.emplace_back(std::move(job));
  }

  // Runs posted jobs until finished() holds (checked after each job).
  template <class Pred>
  void run_until(Pred finished) {
    while (!finished()) {
      std::function<void()> job;
      {
        MutexLock lock(mu_);
        lock.wait(cv_, [&]() MV_REQUIRES(mu_) { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

 private:
  Mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_ MV_GUARDED_BY(mu_);
  std::vector<std::thread> blocking_ MV_GUARDED_BY(mu_);
};

// The task's value; what its body threw is thrown here.
template <class T>
T sync_wait(Task<T> task) {
  WaitingExecutor executor;
  bool done = false;
  std::optional<T> value;
  std::exception_ptr failure;
  start_task(executor, std::move(task), [&](std::optional<T> v, std::exception_ptr f) {
    value = std::move(v);
    failure = f;
    done = true;
  });
  executor.run_until([&] { return done; });
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

}  // namespace mv
