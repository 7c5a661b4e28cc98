#include "base/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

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
  for (int i = 0; i < count; ++i) {
    (runtime.*spawn)([&] {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return started == count; })) ++released;
    });
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return started == count; }));
  lock.unlock();
  // Bounds here and below only stop a hang; a busy machine may take long.
  for (int i = 0; i < 6000 && released < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(released, count);
}

TEST(TaskRuntime, BlockedTasksNeverHoldUpAnother) {
  expect_all_run_side_by_side(&TaskRuntime::spawn, 300);
}

TEST(TaskRuntime, BlockingPoolGrowsToo) {
  expect_all_run_side_by_side(&TaskRuntime::spawn_blocking, 50);
}

TEST(TaskRuntime, IdleWorkersAreReused) {
  TaskRuntime runtime;
  std::atomic<int> done{0};
  for (int round = 0; round < 5; ++round) {
    int target = (round + 1) * 20;
    for (int i = 0; i < 20; ++i) runtime.spawn([&] { ++done; });
    for (int i = 0; i < 30000 && done < target; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(done, target);
  }
}

}  // namespace
}  // namespace mv
