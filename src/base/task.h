// Task<T>: a lazy coroutine a command body is written as, so a call that
// waits for the network or the blocking pool holds no thread meanwhile.
// Awaiting a Task runs it (symmetric transfer, no stack growth); what its
// body throws reaches the awaiter. Each task resumes on its Executor.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace mv {

// Where suspended tasks continue: short work on post, long waits (disk,
// dialogs, the keyring) on post_blocking.
class Executor {
 public:
  virtual void post(std::function<void()> job) = 0;
  virtual void post_blocking(std::function<void()> job) = 0;
  // Whether an event loop's thread with nothing else to do may continue a
  // task of this executor's for one stretch, in place of posting it here:
  // only where tasks have no thread of their own to come back to.
  virtual bool lets_others_continue() const { return false; }

 protected:
  ~Executor() = default;
};

namespace task_detail {

struct PromiseBase {
  Executor* executor = nullptr;
  std::coroutine_handle<> continuation;
  std::exception_ptr failure;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct Final {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      std::coroutine_handle<> next = self.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  Final final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { failure = std::current_exception(); }
};

}  // namespace task_detail

// Continues h on executor; inline when there is none or it cannot take the
// job (out of memory), which beats never continuing.
inline void resume_on(Executor* executor, std::coroutine_handle<> h) {
  if (executor) {
    try {
      executor->post([h] { h.resume(); });
      return;
    } catch (...) {
    }
  }
  h.resume();
}

// The executor of the task that awaits with handle h.
template <class P>
Executor* executor_of(std::coroutine_handle<P> h) {
  if constexpr (std::is_base_of_v<task_detail::PromiseBase, P>) {
    return h.promise().executor;
  } else {
    return nullptr;
  }
}

template <class T>
class [[nodiscard]] Task {
 public:
  struct promise_type : task_detail::PromiseBase {
    std::optional<T> value;
    Task get_return_object() noexcept {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    void return_value(T v) { value.emplace(std::move(v)); }
  };

  Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (h_) h_.destroy();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  ~Task() {
    if (h_) h_.destroy();
  }

  void set_executor(Executor& executor) { h_.promise().executor = &executor; }

  struct Awaiter {
    std::coroutine_handle<promise_type> h;
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
      h.promise().continuation = parent;
      if (!h.promise().executor) h.promise().executor = executor_of(parent);
      return h;
    }
    T await_resume() {
      if (h.promise().failure) std::rethrow_exception(h.promise().failure);
      return std::move(*h.promise().value);
    }
  };
  Awaiter operator co_await() && noexcept { return Awaiter{h_}; }

 private:
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  std::coroutine_handle<promise_type> h_;
};

namespace task_detail {

// Owns itself: its frame ends when the task and the callback have run.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {}  // a throwing callback has nobody to tell
  };
};

template <class T, class Done>
Detached drive(Task<T> task, Done done) {
  std::optional<T> value;
  std::exception_ptr failure;
  try {
    value.emplace(co_await std::move(task));
  } catch (...) {
    failure = std::current_exception();
  }
  done(std::move(value), failure);
}

}  // namespace task_detail

// Starts task on executor, on this thread until its first wait; done gets
// the value, or none and what the body threw. Throws only when the frame
// cannot be allocated, before anything ran.
template <class T, class Done>
void start_task(Executor& executor, Task<T> task, Done done) {
  task.set_executor(executor);
  task_detail::drive(std::move(task), std::move(done));
}

}  // namespace mv

// In a coroutine: co_returns a failed Result's error.
#define MV_CO_TRY(expr)                                                     \
  do {                                                                      \
    auto&& mv_co_try_r_ = (expr);                                           \
    if (!mv_co_try_r_.ok()) co_return std::move(mv_co_try_r_).take_error(); \
  } while (0)

// In a coroutine: binds the value of a successful Result, else co_returns its error.
#define MV_CO_ASSIGN_OR_RETURN(lhs, expr) \
  MV_CO_ASSIGN_OR_RETURN_IMPL_(MV_CONCAT_(mv_co_r_, __LINE__), lhs, expr)
// lhs is a declaration and tmp a name: neither can take parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define MV_CO_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)    \
  auto tmp = (expr);                                    \
  if (!tmp.ok()) co_return std::move(tmp).take_error(); \
  lhs = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
