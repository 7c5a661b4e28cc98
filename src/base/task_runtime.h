// Where command tasks run. Both pools grow on demand and shrink when idle, so
// a few 120-second requests never hold up another call; the blocking pool is
// kept apart for disk and dialog work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace mv {

class ElasticPool {
 public:
  explicit ElasticPool(std::size_t stack_bytes);
  ~ElasticPool();  // detaches: running jobs are abandoned at exit, never joined
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Runs job on an idle worker, or on a new one when none is idle.
  void post(std::function<void()> job);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::size_t stack_bytes_;
};

class TaskRuntime {
 public:
  TaskRuntime();
  void spawn(std::function<void()> task) { tasks_.post(std::move(task)); }
  void spawn_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }

 private:
  ElasticPool tasks_;
  ElasticPool blocking_;
};

}  // namespace mv
