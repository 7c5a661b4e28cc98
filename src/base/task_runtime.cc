#include "base/task_runtime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/mutex.h"

namespace mv {

namespace {
// Idle workers linger this long so bursts reuse threads instead of creating them.
constexpr auto kIdleLinger = std::chrono::seconds(10);
}  // namespace

struct ElasticPool::Shared {
  Mutex mu;
  std::condition_variable cv;       // a job was queued, or the pool closed
  std::condition_variable settled;  // a worker went idle or ended, while someone waits
  std::deque<std::function<void()>> queue MV_GUARDED_BY(mu);
  std::size_t idle MV_GUARDED_BY(mu) = 0;
  std::size_t workers MV_GUARDED_BY(mu) = 0;
  std::uint64_t posted MV_GUARDED_BY(mu) = 0;
  std::size_t watchers MV_GUARDED_BY(mu) = 0;  // threads waiting on settled
  bool closed MV_GUARDED_BY(mu) = false;

  bool is_idle() const MV_REQUIRES(mu) { return queue.empty() && idle == workers; }
  void tell_watchers() MV_REQUIRES(mu) {
    if (watchers) settled.notify_all();
  }
};

ElasticPool::ElasticPool(ThreadStarter start, std::size_t stack_bytes, std::size_t max_workers)
    : shared_(std::make_shared<Shared>()),
      start_(start),
      stack_bytes_(stack_bytes),
      max_workers_(max_workers) {}

ElasticPool::~ElasticPool() = default;

void ElasticPool::post(std::function<void()> job) {
  // Its own share and copies: once the job has run, the pool may go before this returns.
  const std::shared_ptr<Shared> shared = shared_;
  const ThreadStarter start = start_;
  const std::size_t stack_bytes = stack_bytes_;
  bool need_worker;
  {
    MutexLock lock(shared->mu);
    if (shared->closed) return;
    ++shared->posted;
    shared->queue.push_back(std::move(job));
    need_worker = shared->idle < shared->queue.size() && shared->workers < max_workers_;
    if (need_worker) ++shared->workers;
  }
  if (!need_worker) {
    shared->cv.notify_one();
    return;
  }
  auto loop = [s = shared] {
    MutexLock lock(s->mu);
    for (;;) {
      while (s->queue.empty()) {
        ++s->idle;
        s->tell_watchers();
        bool woke = lock.wait_for(s->cv, kIdleLinger, [&]() MV_REQUIRES(s->mu) {
          return !s->queue.empty() || s->closed;
        });
        --s->idle;
        if (!woke || s->queue.empty()) {
          --s->workers;
          s->tell_watchers();
          return;
        }
      }
      auto next = std::move(s->queue.front());
      s->queue.pop_front();
      lock.unlock();
      next();
      next = nullptr;
      lock.lock();
    }
  };
  if (!start(stack_bytes, {}, ThreadEnd::kDetached, std::move(loop)).ok()) {
    {
      MutexLock lock(shared->mu);
      --shared->workers;
    }
    // Out of threads: an idle worker, if any appears, still takes the job.
    shared->cv.notify_one();
  }
}

std::uint64_t ElasticPool::wait_idle() {
  MutexLock lock(shared_->mu);
  ++shared_->watchers;
  lock.wait(shared_->settled, [&]() MV_REQUIRES(shared_->mu) { return shared_->is_idle(); });
  --shared_->watchers;
  return shared_->posted;
}

bool ElasticPool::idle_since(std::uint64_t posted) {
  MutexLock lock(shared_->mu);
  return shared_->is_idle() && shared_->posted == posted;
}

void ElasticPool::close() {
  MutexLock lock(shared_->mu);
  shared_->closed = true;
  shared_->cv.notify_all();
  ++shared_->watchers;
  lock.wait(shared_->settled, [&]() MV_REQUIRES(shared_->mu) { return shared_->workers == 0; });
  --shared_->watchers;
}

namespace {
// Tasks never block (they wait without a thread), so a few workers keep every
// core busy; more would only add threads.
std::size_t task_workers() { return std::max<std::size_t>(4, std::thread::hardware_concurrency()); }
}  // namespace

// Task workers parse JSON between waits, not deep recursion: 1 MiB. The
// blocking pool walks folders and shows dialogs, so it gets the usual 8 MiB.
TaskRuntime::TaskRuntime(ThreadStarter start)
    : tasks_(start, 1024 * 1024, task_workers()), blocking_(start, 8 * 1024 * 1024) {}

TaskRuntime::~TaskRuntime() { shut_down(); }

void TaskRuntime::shut_down() {
  // Quiet only when both are idle and the task pool took nothing meanwhile:
  // a task job may hand work to the blocking pool and the other way round.
  for (;;) {
    std::uint64_t tasks_posted = tasks_.wait_idle();
    blocking_.wait_idle();
    if (tasks_.idle_since(tasks_posted)) break;
  }
  tasks_.close();
  blocking_.close();
}

}  // namespace mv
