// What the shell hands to the setup hook and the command handler: the
// application-data folder, the task runtime, and the steps the shell runs
// for the program when its window exists and when it goes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/mutex.h"
#include "base/parent_window.h"
#include "base/task_runtime.h"

namespace mv {

class AppHandle {
 public:
  AppHandle(std::optional<std::filesystem::path> app_data_dir, TaskRuntime& runtime)
      : app_data_dir_(std::move(app_data_dir)), runtime_(runtime) {}
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  // The per-user folder named by the application identifier; none when unknown.
  const std::optional<std::filesystem::path>& app_data_dir() const { return app_data_dir_; }
  TaskRuntime& runtime() { return runtime_; }

  // Runs use with the shell's window once both it and the setup are there,
  // so the program's dialogs belong to the window.
  void on_window(std::function<void(const ParentWindow&)> use) {
    MutexLock lock(mu_);
    window_users_.push_back(std::move(use));
  }
  // Called by the shell: hands window to every use registered.
  void hand_window(const ParentWindow& window) {
    std::vector<std::function<void(const ParentWindow&)>> users;
    {
      MutexLock lock(mu_);
      users = window_users_;
    }
    for (auto& use : users) use(window);
  }

  // Runs cancel when the shell goes, before it waits for the calls in flight:
  // it ends what they wait for from outside the runtime (requests, dialogs).
  void on_shut_down(std::function<void()> cancel) {
    MutexLock lock(mu_);
    cancels_.push_back(std::move(cancel));
  }
  // The shell's last step: cancels, then waits for the runtime to go quiet
  // and ends it.
  void shut_down() {
    std::vector<std::function<void()>> cancels;
    {
      MutexLock lock(mu_);
      cancels.swap(cancels_);
    }
    for (auto& cancel : cancels) cancel();
    runtime_.shut_down();
  }

 private:
  std::optional<std::filesystem::path> app_data_dir_;
  TaskRuntime& runtime_;
  mutable Mutex mu_;
  std::vector<std::function<void(const ParentWindow&)>> window_users_ MV_GUARDED_BY(mu_);
  std::vector<std::function<void()>> cancels_ MV_GUARDED_BY(mu_);
};

}  // namespace mv
