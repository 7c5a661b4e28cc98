// Runs one blocking job (disk work, a dialog) on the blocking pool and waits
// for it, so the task pool that serves the other commands is never held up.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/task_runtime.h"

namespace mv {

// The job's value; none when the job did not finish (it threw, or no worker
// could be started for it).
template <class T>
std::optional<T> run_blocking(TaskRuntime& runtime, std::function<T()> job) {
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> value;
  };
  // Shared, so a job that outlives an abandoned waiter still has its slot.
  auto slot = std::make_shared<Slot>();
  try {
    runtime.spawn_blocking([slot, job = std::move(job)] {
      std::optional<T> value;
      try {
        value.emplace(job());
      } catch (...) {
      }
      std::lock_guard lock(slot->mu);
      slot->value = std::move(value);
      slot->done = true;
      slot->cv.notify_all();
    });
  } catch (...) {
    return std::nullopt;
  }
  std::unique_lock lock(slot->mu);
  slot->cv.wait(lock, [&] { return slot->done; });
  return std::move(slot->value);
}

}  // namespace mv
