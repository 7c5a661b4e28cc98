#include "base/task_runtime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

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
};

ElasticPool::ElasticPool(std::size_t stack_bytes)
    : shared_(std::make_shared<Shared>()), stack_bytes_(stack_bytes) {}

ElasticPool::~ElasticPool() = default;

void ElasticPool::post(std::function<void()> job) {
  bool need_worker;
  {
    std::lock_guard lock(shared_->mu);
    shared_->queue.push_back(std::move(job));
    need_worker = shared_->idle < shared_->queue.size();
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
        if (!woke) return;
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
    // Out of threads: an idle worker, if any appears, still takes the job.
    shared_->cv.notify_one();
  }
}

// Workers block in curl waits and JSON work, not deep recursion; 1 MiB keeps
// a thousand in-flight calls cheap. The blocking pool walks folders and shows
// dialogs, so it gets the usual 8 MiB.
TaskRuntime::TaskRuntime() : tasks_(1024 * 1024), blocking_(8 * 1024 * 1024) {}

}  // namespace mv
