#include "base/task_runtime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/thread.h"

namespace mv {

namespace {
// Idle workers linger this long so bursts reuse threads instead of creating them.
constexpr auto kIdleLinger = std::chrono::seconds(10);
}  // namespace

struct ElasticPool::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;
  std::size_t workers = 0;
};

ElasticPool::ElasticPool(std::size_t stack_bytes, std::size_t max_workers)
    : shared_(std::make_shared<Shared>()), stack_bytes_(stack_bytes), max_workers_(max_workers) {}

ElasticPool::~ElasticPool() = default;

void ElasticPool::post(std::function<void()> job) {
  bool need_worker;
  {
    std::lock_guard lock(shared_->mu);
    shared_->queue.push_back(std::move(job));
    need_worker = shared_->idle < shared_->queue.size() && shared_->workers < max_workers_;
    if (need_worker) ++shared_->workers;
  }
  if (!need_worker) {
    shared_->cv.notify_one();
    return;
  }
  auto loop = [s = shared_] {
    std::unique_lock lock(s->mu);
    for (;;) {
      while (s->queue.empty()) {
        ++s->idle;
        bool woke = s->cv.wait_for(lock, kIdleLinger, [&] { return !s->queue.empty(); });
        --s->idle;
        if (!woke) {
          --s->workers;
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
  if (!start_thread(stack_bytes_, {}, ThreadEnd::kDetached, std::move(loop)).ok()) {
    {
      std::lock_guard lock(shared_->mu);
      --shared_->workers;
    }
    // Out of threads: an idle worker, if any appears, still takes the job.
    shared_->cv.notify_one();
  }
}

namespace {
// Tasks never block (they wait without a thread), so a few workers keep every
// core busy; more would only add threads.
std::size_t task_workers() { return std::max<std::size_t>(4, std::thread::hardware_concurrency()); }
}  // namespace

// Task workers parse JSON between waits, not deep recursion: 1 MiB. The
// blocking pool walks folders and shows dialogs, so it gets the usual 8 MiB.
TaskRuntime::TaskRuntime() : tasks_(1024 * 1024, task_workers()), blocking_(8 * 1024 * 1024) {}

}  // namespace mv
