#include "base/task_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/run_blocking.h"

namespace mv {
namespace {

// Every task waits until all have started: a pool with a fixed number of
// workers below the task count would never let them all start.
void expect_all_run_side_by_side(void (TaskRuntime::*spawn)(std::function<void()>), int count) {
  TaskRuntime runtime;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> released{0};
  // Hang guards only: under ThreadSanitizer on a busy machine, starting 300
  // threads has taken longer than 20 s.
  const auto guard = std::chrono::seconds(240);
  for (int i = 0; i < count; ++i) {
    (runtime.*spawn)([&] {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      if (cv.wait_for(lock, guard, [&] { return started == count; })) ++released;
    });
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, guard, [&] { return started == count; }));
  lock.unlock();
  // Bounds here and below only stop a hang; a busy machine may take long.
  for (int i = 0; i < 24000 && released < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(released, count);
}

TEST(TaskRuntime, BlockedJobsNeverHoldUpAnother) {
  expect_all_run_side_by_side(&TaskRuntime::spawn_blocking, 300);
}

// Tasks never block, so a burst of them is served by a few threads, and
// every one of them runs.
TEST(TaskRuntime, TaskPoolStaysSmallUnderABurst) {
  TaskRuntime runtime;
  constexpr int kCount = 5000;
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::thread::id> threads;
  int done = 0;
  for (int i = 0; i < kCount; ++i) {
    runtime.spawn([&] {
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
      if (++done == kCount) cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done == kCount; }));
  EXPECT_LE(threads.size(), std::max<std::size_t>(4, std::thread::hardware_concurrency()));
}

// Each job is posted after the one before it has ended, so its worker is idle
// then or a moment later: a pool that started a thread per job would never run
// one on a thread that had run another. The count lives with the thread.
void expect_idle_workers_reused(void (TaskRuntime::*spawn)(std::function<void()>)) {
  TaskRuntime runtime;
  constexpr int kJobs = 100;
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  int on_used_thread = 0;
  for (int i = 0; i < kJobs; ++i) {
    (runtime.*spawn)([&] {
      thread_local int jobs_on_this_thread = 0;
      const bool used = jobs_on_this_thread++ > 0;
      std::lock_guard lock(mu);
      if (used) ++on_used_thread;
      ++done;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done == i + 1; }));
  }
  std::lock_guard lock(mu);
  EXPECT_GT(on_used_thread, 0);
}

TEST(TaskRuntime, IdleWorkersAreReused) {
  expect_idle_workers_reused(&TaskRuntime::spawn);
  expect_idle_workers_reused(&TaskRuntime::spawn_blocking);
}

// A task that hops between the two pools, as a command that reads the disk
// between two requests does.
Task<Result<int>> hop_between_pools(std::atomic<int>& hops, int count) {
  for (int i = 0; i < count; ++i) {
    auto job = run_blocking("Hop", [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return ++hops;
    });
    co_await job;
  }
  co_return count;
}

// The poster's thread may still be inside post() when the job it posted has run
// and the pool's owner, having seen that, closes and destroys the pool.
TEST(ElasticPool, MayGoWhileAPostWhoseJobRanStillReturns) {
  for (int round = 0; round < 20; ++round) {
    auto pool = std::make_unique<ElasticPool>(256 << 10, 1);
    ElasticPool* target = pool.get();
    target->post([] {});
    target->wait_idle();  // an idle worker: the next post only wakes it
    std::promise<void> ran;
    std::thread poster([&] { target->post([&] { ran.set_value(); }); });
    ran.get_future().wait();
    pool->close();
    pool.reset();
    poster.join();
  }
}

TEST(TaskRuntime, GoesOnlyOnceItsTasksHaveEndedAndTakesNoWorkAfter) {
  std::atomic<int> hops{0};
  std::atomic<bool> done{false};
  std::atomic<bool> late_ran{false};
  auto runtime = std::make_unique<TaskRuntime>();
  start_task(*runtime, hop_between_pools(hops, 50),
             [&](std::optional<Result<int>>, std::exception_ptr) { done = true; });
  runtime->shut_down();
  EXPECT_TRUE(done) << "the runtime stopped with a task still running on it";
  EXPECT_EQ(hops, 50);
  runtime->spawn([&] { late_ran = true; });
  runtime->spawn_blocking([&] { late_ran = true; });
  runtime.reset();
  EXPECT_FALSE(late_ran);
}

}  // namespace
}  // namespace mv
