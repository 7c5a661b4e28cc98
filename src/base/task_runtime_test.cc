#include "base/task_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "base/run_blocking.h"

namespace mv {
namespace {

// The pools on the standard library's threads: what they do with a thread does
// not depend on its stack or name, and base stays below the OS layer.
Status start_std_thread(std::size_t, std::string_view, ThreadEnd end, std::function<void()> body) {
  std::thread thread(std::move(body));
  if (end == ThreadEnd::kJoined) {
    thread.join();
  } else {
    thread.detach();
  }
  return ok_status();
}

// Refuses the first thread asked of it, as a system out of threads would, then starts them.
std::atomic<bool> refused_once{false};
Status start_after_one_refusal(std::size_t stack_bytes, std::string_view name, ThreadEnd end,
                               std::function<void()> body) {
  if (!refused_once.exchange(true)) return error("Resource temporarily unavailable");
  return start_std_thread(stack_bytes, name, end, std::move(body));
}

// Every task waits until all have started: a pool with a fixed number of
// workers below the task count would never let them all start.
void expect_all_run_side_by_side(void (TaskRuntime::*spawn)(std::function<void()>), int count) {
  TaskRuntime runtime{start_std_thread};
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
  TaskRuntime runtime{start_std_thread};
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
  TaskRuntime runtime{start_std_thread};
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
    (void)co_await job;  // the hops are what the test counts
  }
  co_return count;
}

// The poster's thread may still be inside post() when the job it posted has run
// and the pool's owner, having seen that, closes and destroys the pool.
TEST(ElasticPool, MayGoWhileAPostWhoseJobRanStillReturns) {
  for (int round = 0; round < 20; ++round) {
    auto pool = std::make_unique<ElasticPool>(start_std_thread, 256 << 10, 1);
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

// A refused thread gives its place back: with room for one worker, the next
// post still gets one, and it takes the job left waiting too.
TEST(ElasticPool, AThreadTheSystemRefusedLeavesRoomForTheNext) {
  ElasticPool pool(start_after_one_refusal, 256 << 10, 1);
  std::promise<void> first, second;
  pool.post([&] { first.set_value(); });
  pool.post([&] { second.set_value(); });
  // Hang guards only.
  EXPECT_EQ(first.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  pool.close();
}

TEST(TaskRuntime, GoesOnlyOnceItsTasksHaveEndedAndTakesNoWorkAfter) {
  std::atomic<int> hops{0};
  std::atomic<bool> done{false};
  std::atomic<bool> late_ran{false};
  auto runtime = std::make_unique<TaskRuntime>(start_std_thread);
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
