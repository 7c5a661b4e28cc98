// Where command tasks run. Tasks hold a thread only between two waits, so
// their pool is capped at a few workers; the blocking pool grows on demand
// for disk, keyring and dialog work. Both shrink when idle. The runtime's
// owner shuts it down before it goes, so every task may keep it as its executor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/task.h"
#include "base/thread.h"

namespace mv {

class ElasticPool {
 public:
  // At most max_workers threads at once, each started by start; jobs beyond
  // them wait their turn.
  ElasticPool(ThreadStarter start, std::size_t stack_bytes, std::size_t max_workers = SIZE_MAX);
  // Without close(), running jobs are left to end on their own threads.
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Runs job on an idle worker, or on a new one when none is idle and the
  // cap allows.
  // Dropped unrun once closed.
  void post(std::function<void()> job);

  // Waits until no job is queued or running; answers how many jobs had been
  // posted by then.
  std::uint64_t wait_idle();
  // Whether it is idle and no job was posted since wait_idle() answered posted.
  bool idle_since(std::uint64_t posted);
  // Takes no more jobs, lets the queued ones run, and waits for every worker
  // to end.
  void close();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  ThreadStarter start_;
  std::size_t stack_bytes_;
  std::size_t max_workers_;
};

class TaskRuntime final : public Executor {
 public:
  // Both pools' threads are started by start.
  explicit TaskRuntime(ThreadStarter start);
  ~TaskRuntime();  // shut_down()
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  // Waits until no job is queued or running in either pool (a job may post
  // another meanwhile), then ends the workers and waits for them; later work
  // is dropped. Whatever jobs wait for from outside (requests, dialogs) must
  // have been ended first, or this waits for it.
  void shut_down();
  void spawn(std::function<void()> task) { tasks_.post(std::move(task)); }
  void spawn_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }
  void post(std::function<void()> job) override { spawn(std::move(job)); }
  void post_blocking(std::function<void()> job) override { spawn_blocking(std::move(job)); }
  // Tasks here hold a worker only between two waits, on whichever worker is free.
  bool lets_others_continue() const override { return true; }

 private:
  ElasticPool tasks_;
  ElasticPool blocking_;
};

}  // namespace mv
