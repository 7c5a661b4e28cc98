// Runs one blocking job (disk work, a dialog, the keyring) on the blocking
// pool while the awaiting task holds no thread; it continues on its own
// executor, so the pool that serves the other commands is never held up.
#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/task.h"

namespace mv {

template <class Job>
class [[nodiscard]] RunBlocking {
 public:
  using Value = std::invoke_result_t<Job&>;
  explicit RunBlocking(Job job) : job_(std::move(job)) {}

  bool await_ready() noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    Executor* executor = executor_of(h);
    if (!executor) {
      run();
      return false;
    }
    try {
      executor->post_blocking([this, executor, h] {
        run();
        resume_on(executor, h);
      });
    } catch (...) {
      return false;  // no worker could take it: the job did not run
    }
    return true;
  }
  // The job's value; none when the job did not finish (it threw, or no
  // worker could be started for it).
  std::optional<Value> await_resume() { return std::move(value_); }

 private:
  void run() noexcept {
    try {
      value_.emplace(job_());
    } catch (...) {
    }
  }

  Job job_;
  std::optional<Value> value_;
};

// auto job = run_blocking(f); co_await job: f's value, or none (see
// await_resume). Named first: g++ 12 destroys a lambda-holding awaitable
// twice when it is a temporary of the co_await expression.
template <class Job>
RunBlocking<Job> run_blocking(Job job) {
  return RunBlocking<Job>(std::move(job));
}

}  // namespace mv
