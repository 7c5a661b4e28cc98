// What the shell hands to the setup hook and the command handler: the
// application-data folder, the task runtime and the managed state.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>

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

  // Keeps at most one value per type; the first registration wins.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  std::optional<std::filesystem::path> app_data_dir_;
  TaskRuntime& runtime_;
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace mv
