// Runs one blocking job (disk work, a dialog, the keyring) on the blocking
// pool while the awaiting task holds no thread; it continues on its own
// executor, so the pool that serves the other commands is never held up.
#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "base/task.h"

namespace mv {

// What a job that did not finish answers: "<what> stopped".
inline Error blocking_job_stopped(const std::string& what) { return error(what + " stopped"); }

// A job that returns nothing answers Ok.
template <class Job>
class [[nodiscard]] RunBlocking {
 public:
  using Returned = std::invoke_result_t<Job&>;
  using Value = std::conditional_t<std::is_void_v<Returned>, Ok, Returned>;
  RunBlocking(std::string what, Job job) : what_(std::move(what)), job_(std::move(job)) {}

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
  // The job's value; blocking_job_stopped(what) when the job did not finish
  // (it threw, or no worker could be started for it).
  Result<Value> await_resume() {
    if (!value_) return blocking_job_stopped(what_);
    return std::move(*value_);
  }

 private:
  void run() noexcept {
    try {
      if constexpr (std::is_void_v<Returned>) {
        job_();
        value_.emplace(Ok{});
      } else {
        value_.emplace(job_());
      }
    } catch (...) {
    }
  }

  std::string what_;
  Job job_;
  std::optional<Value> value_;
};

// auto job = run_blocking("Folder picker", f); co_await job: f's value, or
// "Folder picker stopped" (see await_resume). Named first: g++ 12 destroys a
// lambda-holding awaitable twice when it is a temporary of the co_await
// expression.
template <class Job>
RunBlocking<Job> run_blocking(std::string what, Job job) {
  return RunBlocking<Job>(std::move(what), std::move(job));
}

}  // namespace mv
