// Where command tasks run. Tasks hold a thread only between two waits, so
// their pool is capped at a few workers; the blocking pool grows on demand
// for disk, keyring and dialog work. Both shrink when idle.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/task.h"

namespace mv {

class ElasticPool {
 public:
  // At most max_workers threads at once; jobs beyond them wait their turn.
  explicit ElasticPool(std::size_t stack_bytes, std::size_t max_workers = SIZE_MAX);
  ~ElasticPool();  // detaches: running jobs are abandoned at exit, never joined
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Runs job on an idle worker, or on a new one when none is idle and the
  // cap allows.
  void post(std::function<void()> job);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::size_t stack_bytes_;
  std::size_t max_workers_;
};

class TaskRuntime final : public Executor {
 public:
  TaskRuntime();
  void spawn(std::function<void()> task) { tasks_.post(std::move(task)); }
  void spawn_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }
  void post(std::function<void()> job) override { spawn(std::move(job)); }
  void post_blocking(std::function<void()> job) override { spawn_blocking(std::move(job)); }

 private:
  ElasticPool tasks_;
  ElasticPool blocking_;
};

}  // namespace mv
